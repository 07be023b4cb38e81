#pragma once

#include "core/packet.h"
#include "net/tlssession.h"
#include "session/entrylog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class ListenSocket;
class LogDocument;
class PreviewSink;
class ReceiveLogger;
class TClientSocket;
class UdpSession;
struct ResolvedAddress;

// What a connection or a listening socket speaks.
enum class Transport { Tcp, Udp };

// This machine's self-signed certificate for listening with TLS, made once for its host name and kept in the
// per-user settings folder (the key readable by its owner only). `failure` says why it could not be made.
TlsServerIdentity DefaultServerIdentity(QString &failure);

// The connections and what they log: the outgoing client connection, or a listening socket and the clients
// it accepted; what each receives (through a receive logger of its own), error entries and sends. Each
// connection keeps its endpoints from the moment it is made. The window shows the state; this holds no widget.
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionController(LogDocument &log, QObject *parent = nullptr, EntryLog::Clock clock = {});
    ~ConnectionController() override;

    // The port typed in the connect dialog; raises ESocketError for a number outside 0..65535, which would
    // otherwise reach a different port than the one typed.
    static qint32 PortNumber(const QByteArray &text);

    // The outgoing client connection.
    TClientSocket *client() const;
    EntryLog &log() { return m_log; }

    // With TLS enabled the connection is logged once the handshake is done, followed by "TLS established ...".
    // Over UDP the socket is aimed at the host and port ("UDP socket ready. ..."); TLS does not apply.
    void connectTo(const QString &host, qint32 port, const TlsOptions &tls = {}, Transport transport = Transport::Tcp);
    // Decides on the server's certificate of a TLS connection (asking the user where it failed verification or
    // differs from one trusted before): true goes on with the connection. Without one, only a certificate that
    // passed verification is taken.
    using CertificateJudge = std::function<bool(const PeerCertificate &certificate)>;
    void setCertificateJudge(CertificateJudge judge) { m_certificateJudge = std::move(judge); }
    void closeConnection();
    bool isConnected() const;
    // Connects again to the host and port of the latest connectTo. Offered once that attempt or its
    // connection has ended, while nothing is connected, connecting or listening.
    bool canReconnect() const;
    void reconnect();
    // The status poll: a connection that ended without an error (a close by the peer) logs a frame it left
    // incomplete.
    void poll();

    // NoHeader, or the header rule that splits received data into frames, on every connection.
    void setSplitMode(int mode);
    // The checksum each received frame is checked against while splitting, on every connection.
    void setChecksum(const ChecksumChoice &choice);

    // Listening: an empty address is all addresses. Logs "Listening on ..." or the error entry of the
    // failure (and stays not listening); true when listening.
    // With TLS enabled every client speaks TLS with the given certificate and key, or without them with the
    // machine's own self-signed one (DefaultServerIdentity); the entry ends with its fingerprint.
    // Over UDP every source address and port seen is a client ("Peer seen. ..."); TLS does not apply.
    bool listen(const QString &address, qint32 port, const TlsOptions &tls = {}, Transport transport = Transport::Tcp);
    // What the connection or listening socket speaks; TCP while there is none.
    Transport transport() const;
    // The UDP connection or listening socket, while there is one.
    UdpSession *udp() const { return m_udp.get(); }
    // Closes every client (each logged as it goes), then the listener.
    void stopListening();
    bool isListening() const;
    // "*:7000", "127.0.0.1:7000" or "[::1]:7000"; the port the system chose for port 0.
    QString listenEndpoint() const;
    quint16 listenPort() const;
    // One more client than this is accepted and closed at once.
    void setMaxClients(int count) { m_maxClients = qMax(0, count); }
    int maxClients() const { return m_maxClients; }
    // The clients connected now, "127.0.0.1:50123", in the order they connected.
    QStringList clientNames() const;
    int clientCount() const { return int(clientNames().size()); }
    // Where sends go while listening: -1 to every client, else one of clientNames() by its index. The choice
    // follows its client while others come and go; when the client leaves, sends go to every client.
    void setSendTarget(int client);
    int sendTarget() const;
    // The connection id (as automation knows it) of the client sends go to; 0 while they go to every client.
    quint64 sendTargetId() const;
    // Closes the chosen client, or every client when sends go to all.
    void disconnectClient();
    // A send has somewhere to go: the client connection is up, or a listening socket has clients.
    bool canSend() const;
    // The most bytes any connection a send goes to still holds back.
    qint64 queuedCount() const;

    // One send as the Send button makes it: compose, preview, write, then the SEND entry (one per client
    // when listening, after one preview). True when the packet went out (not declined, not refused).
    bool send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview);

    // The same packet `count` times in a row to where sends go, as one batch: on the first connection as many
    // as the network takes at once without waiting (the rest are not sent), on every other one the same
    // number, queued where it does not take them. Each packet gets its SEND entry; the entries of a batch go
    // to the log in one commit. Returns how many went out (0 while the network takes none), -1 when refused.
    // Over UDP the packet is one datagram, sent with sendmmsg, on an aimed socket only (sendsInBatches).
    qint64 sendRepeated(const QByteArray &packet, qint64 count);
    bool sendsInBatches() const;
    // Packets one after another to where sends go, as one batch, each with its SEND entry: every one is taken,
    // what the network does not take at once queued. Returns how many went out (all unless refused: then
    // those before the refusal), -1 when there is nowhere to send.
    qint64 sendAll(std::span<const QByteArray> packets);

    // Automation's view of the connections: each connection has an id of its own (the client connection a
    // new one for each attempt), told with the bytes of every RECV entry it logs; a send goes back to one.
    // Only while someone listens to received() do the loggers copy the bytes.
    bool isOpen(quint64 connection) const;
    // As send() without a preview; false when the connection is gone or refused the bytes.
    bool sendTo(quint64 connection, const QByteArray &text, const ComposeOptions &options);

signals:
    // A connection was made or ended, an attempt failed, listening began or ended, or a client came or
    // went. Sent from inside the socket's handlers.
    void stateChanged();
    // The bytes of one RECV entry, once it is in the log.
    void received(quint64 connection, const QByteArray &bytes);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    struct Connection;
    void wire(Connection &connection);
    void accept(int fd, const ResolvedAddress &peer);
    void clientEnded(Connection *client);
    std::vector<Connection *> sendTargets() const;
    Connection *connection(quint64 id) const;
    void tap(Connection &connection);
    void tapUdp();
    bool udpActive() const;
    UdpSession *makeUdp();
    // `count` packets taken from `packets` in turn, over and over.
    qint64 sendBatch(Connection &connection, std::span<const QByteArray> packets, qint64 count, bool queueRest);
    qint64 sendRepeatedUdp(const QByteArray &datagram, qint64 count);

    EntryLog m_log;
    int m_splitMode = NoHeader;
    ChecksumChoice m_checksum;
    std::unique_ptr<Connection> m_client; // the outgoing connection
    QString m_lastHost;
    qint32 m_lastPort = -1; // -1: nothing to connect to again
    TlsOptions m_lastTls;
    CertificateJudge m_certificateJudge;
    ListenSocket *m_listener = nullptr;
    std::optional<TlsServerIdentity> m_listenIdentity; // while listening with TLS
    std::vector<std::unique_ptr<Connection>> m_accepted; // in the order they connected
    Connection *m_target = nullptr;                      // null: every client
    int m_maxClients = 64;
    quint64 m_lastId = 0;
    int m_receivers = 0; // connections to received(), counted as they come and go
    Transport m_lastTransport = Transport::Tcp;
    std::unique_ptr<UdpSession> m_udp; // while a UDP socket is open, opening or listening
};

} // namespace velmora
