#pragma once

#include "core/endpoints.h"
#include "core/packet.h"
#include "log/logdocument.h"
#include "net/resolver.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

class EntryLog;
class PreviewSink;
class UdpSocket;
struct Datagram;

// The datagrams of one send: the composed packet, or with a length header per line one datagram per line.
QList<QByteArray> ComposeDatagrams(const QByteArray &composeText, const ComposeOptions &options);

// UDP as a connection: a socket aimed at one host and port, or one that listens and learns its peers from
// the datagrams they send. Every datagram is one RECV or SEND entry; drops the system counted get an entry
// where they happened.
class UdpSession : public QObject
{
    Q_OBJECT

public:
    // `nextId` numbers connections for automation, shared with the TCP ones.
    UdpSession(EntryLog &log, std::function<quint64()> nextId, QObject *parent = nullptr);
    ~UdpSession() override;

    // Logs "UDP socket ready. ..." once the host is looked up and the socket aimed, or the error entry.
    void open(const QString &host, qint32 port);
    // Logs "Listening on ... (UDP)" or the error entry; true when listening.
    bool listen(const QString &address, quint16 port);
    // Closes the socket; while listening, logs "Stopped listening on ... (UDP)".
    void close();

    bool isOpen() const;
    bool isOpening() const;
    bool isListening() const;
    QString listenEndpoint() const;
    quint16 listenPort() const;
    UdpSocket *socket() const { return m_socket; }

    // Listening: the peers seen, "127.0.0.1:50123", in the order they first sent; at most `count` are kept.
    void setMaxPeers(int count) { m_maxPeers = qMax(0, count); }
    QStringList peerNames() const;
    // -1: every peer, else one of peerNames() by its index; follows its peer while others are forgotten.
    void setTarget(int peer);
    int target() const;
    // The chosen peer's connection id; 0 for every peer.
    quint64 targetId() const;
    // Forgets the chosen peer, or every peer when sends go to all.
    void forgetTarget();
    bool canSend() const;

    // One send as the Send button makes it: compose, preview once, then each datagram to each target with its
    // SEND entry. True when a datagram went out.
    bool send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview);
    // Automation: the aimed socket or a peer by its id.
    bool hasConnection(quint64 id) const;
    bool sendTo(quint64 id, const QByteArray &text, const ComposeOptions &options);

    // The status poll: drops counted after the last datagram read are reported now.
    void poll();
    // Datagrams the drop entries have told of since the socket opened.
    quint64 droppedReported() const { return m_droppedReported; }

    // Told the bytes of each RECV entry once its batch is in the log; without one, no bytes are copied.
    std::function<void(quint64 id, const QByteArray &bytes)> tap;
    // Opened, failed to open, a peer was seen or forgotten.
    std::function<void()> stateChanged;
    // Told the code of a refusal, a datagram not sent or another error of the socket once its entry is logged.
    std::function<void(int code)> errorLogged;

    void setResolver(Resolver resolver);

private:
    struct Peer;
    void received(std::span<const Datagram> datagrams);
    Peer *peerOf(const Datagram &datagram);
    bool sendDatagrams(const QList<QByteArray> &datagrams, Peer *peer);
    void logDrops(quint32 count);
    std::vector<Peer *> targets() const;
    void changed();

    EntryLog &m_log;
    std::function<quint64()> m_nextId;
    UdpSocket *m_socket;
    quint64 m_id = 0; // the aimed socket's
    std::vector<std::unique_ptr<Peer>> m_peers;
    Peer *m_target = nullptr; // null: every peer
    Peer *m_lastPeer = nullptr;
    int m_maxPeers = 64;
    quint64 m_droppedReported = 0;
    // One batch's heads side by side, where each ends, and the parts that name them; kept for their capacity.
    QByteArray m_heads;
    std::vector<qsizetype> m_headEnds;
    std::vector<LogDocument::DumpPart> m_parts;
    QByteArray m_lastHead;    // the head of the latest datagram up to "Length="
    ResolvedAddress m_lastSource, m_lastDestination; // what it was made for
};

} // namespace velmora
