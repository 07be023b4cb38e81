#pragma once

#include "core/endpoints.h"
#include "net/listensocket.h"
#include "net/resolver.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class QSocketNotifier;

namespace velmora {

// Numeric text of an address (an IPv4-mapped IPv6 one as IPv4) and its port.
QString AddressText(const ResolvedAddress &address);
qint32 AddressPort(const ResolvedAddress &address);

// One received datagram as OnDatagrams hands it over; the bytes and addresses hold only during the call.
struct Datagram {
    const char *data = nullptr;
    qint64 length = 0;
    const ResolvedAddress *source = nullptr;
    // The address it was sent to (the interface's, also on a socket bound to all addresses); family 0 when
    // the system did not say.
    const ResolvedAddress *destination = nullptr;
    // Datagrams the system dropped (receive buffer full) since the one before this one was read.
    quint32 droppedBefore = 0;
};

// A UDP socket on the GUI thread: aimed at one host and port (open), or bound to listen for any peer (bind).
// Datagrams are read in batches (recvmmsg) into buffers that hold the largest one, so none is ever cut,
// and only a bounded number a turn, so a flood never freezes the event loop.
class UdpSocket : public QObject
{
    Q_OBJECT

public:
    explicit UdpSocket(QObject *parent = nullptr);
    ~UdpSocket() override;

    // Looks the host up, then binds an ephemeral port and connects to the first address whose socket and
    // connect succeed at once, the others tried in turn. OnOpen tells when it is ready; OnOpenFailed when no
    // address could be used (lookup failure or the last address's error).
    void open(const QString &host, qint32 port);
    // Listens on a numeric address or, empty, on all addresses (one dual-stack socket where the system allows
    // it, else one of each family). Port 0 lets the system choose. Code 0 when listening.
    ListenFailure bind(const QString &address, quint16 port);
    void close();

    bool isOpen() const;      // aimed at a peer and ready
    bool isOpening() const;   // the lookup of open() is under way
    bool isListening() const;
    // Aimed: local and peer as they were when it opened. Listening: the local port.
    Endpoints endpoints() const { return m_endpoints; }
    // "*:7000", "127.0.0.1:7000" or "[::1]:7000" while listening.
    QString endpointText() const;
    quint16 localPort() const;
    // The target of open() as the user gave it, "127.0.0.1:7000".
    QString targetText() const;

    // One datagram to the peer of open(), or to `to` while listening. 0 when the system took it, else errno.
    int sendDatagram(QByteArrayView bytes, const ResolvedAddress *to = nullptr);
    // Several datagrams, as few system calls as the system allows (sendmmsg). Returns how many went, in order;
    // when fewer than all, `code` is the errno of the first that did not.
    qsizetype sendDatagrams(std::span<const QByteArrayView> datagrams, const ResolvedAddress *to, int &code);

    // Datagrams read this turn, in order, each with the drops the system counted before it.
    std::function<void(std::span<const Datagram> datagrams)> OnDatagrams;
    // An error the system reported on the socket (an ICMP port unreachable gives ECONNREFUSED); the socket
    // stays open.
    std::function<void(int code)> OnError;
    std::function<void()> OnOpen;
    std::function<void(int code, const QString &reason, const QString &target)> OnOpenFailed;

    // Drops the system counted after the last datagram read, once nothing waits to be read (so they are told
    // in their place); each drop is told once, here or with a datagram.
    quint32 takeUntoldDrops();

    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    // The most datagrams read in one turn of the event loop (default 256: about a millisecond of work).
    void setTurnBudget(int datagrams) { m_turnBudget = qMax(1, datagrams); }
    // The receive buffer the system granted, in bytes.
    int receiveBufferSize() const;

    static constexpr int MaxDatagram = 65535;

private:
    struct Buffers;
    void lookupDone(quint64 generation, const LookupResult &result);
    int prepare(int fd);
    void watch(int fd);
    void readFrom(int fd);
    quint32 noteDrops(size_t index, quint32 counter);

    Resolver m_resolver;
    std::vector<int> m_fds;
    std::vector<QSocketNotifier *> m_notifiers;
    std::unique_ptr<Buffers> m_buffers;
    bool m_listening = false;
    bool m_opening = false;
    bool m_aimed = false;
    QString m_host;   // open(): as given; bind(): the numeric address, empty for all
    qint32 m_port = 0;
    quint64 m_generation = 0;
    Endpoints m_endpoints;
    int m_turnBudget = 256;
    std::vector<quint32> m_dropCounters; // per socket: the system's count of drops as last told
};

} // namespace velmora
