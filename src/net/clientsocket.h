#pragma once

#include "core/endpoints.h"
#include "net/resolver.h"
#include "net/tlssession.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>

namespace velmora {

// Kinds of failure passed to OnError.
enum TErrorEvent : int { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// The error code when BeginConnect is called without a host.
inline constexpr int NoHostErrorCode = 1110;

// What the error being reported is about; read by OnError's handler while it runs.
struct SocketErrorDetail {
    QString reason;          // the system's or the resolver's text for the code
    QString target;          // host and port of a failed lookup or connection attempt; empty otherwise
    qint64 unsentBytes = 0;  // bytes accepted for sending that the ending connection drops
};

// One outgoing TCP connection, IPv4 or IPv6, on non-blocking POSIX sockets, watched on the GUI thread.
// A host that resolves to several addresses is tried address by address in the resolver's order.
// Notifications are delivered one at a time from the event loop; none arrives after destruction.
class TClientSocket : public QObject
{
    Q_OBJECT

public:
    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    // Setting a different value while connected raises ESocketError "Can't change value while socket is active".
    void setHost(const QString &host);   // compared without regard to letter case
    QString host() const;
    void setPort(qint32 port);
    qint32 port() const;

    void BeginConnect();
    // Takes a client a listening socket accepted as this socket's connection (connected at once, no OnConnect).
    // Not while a connection or an attempt is under way.
    void adoptAccepted(int fd, const ResolvedAddress &peer);
    void CloseConnection();
    bool IsConnected() const;
    // True while a name look-up or a connect is under way.
    bool IsConnecting() const;

    // Queues what the network does not take at once and writes it in order as the socket becomes writable.
    // Without an open connection nothing is written: OnError gets ENOTCONN and the result is -1, as it is
    // for a write the network refuses.
    qint32 SendBytes(const QByteArray &bytes);
    // Hands packets to the network in order, with one system call for as many as it takes at once (views
    // that follow one another in memory go out as one range), until it would block. Returns how many it
    // took, a packet taken in part counted and the rest of it queued as SendBytes queues; the packets after
    // it are not sent. Takes none while bytes are queued. -1 and OnError as for SendBytes when refused; a
    // refusal after some were taken is told at the next send or from the event loop, after their entries.
    qint32 SendBatch(std::span<const QByteArrayView> packets);
    // Bytes waiting to be read. Over TLS it is worked out from the encrypted bytes waiting, so a read may
    // take fewer.
    qint32 PendingCount();
    QByteArray ReadPending();
    // ReadPending into the caller's buffer, at most capacity bytes; returns the count read (0 when none).
    qint64 ReadPendingInto(char *buffer, qint64 capacity);

    QString PeerAddress();
    qint32 PeerPort();
    QString BoundAddress();
    qint32 BoundPort();
    // The four values above. While connected they are the ones kept when the connection was made, so they
    // hold even after the peer has reset.
    Endpoints endpoints();

    // Bytes accepted by SendBytes but not yet handed to the network.
    qint64 QueuedCount() const;

    std::function<void()> OnConnect;
    std::function<void()> OnRead;
    std::function<void(TErrorEvent errorEvent, int &errorCode)> OnError;
    // A connection was established or ended, or an attempt failed.
    std::function<void()> OnStateChange;

    const SocketErrorDetail &ErrorDetail() const;

    void setResolver(Resolver resolver);

    // TLS for the next connection; raises like setHost while connected. The handshake follows the TCP
    // connect, and OnConnect comes once it is done and the server's certificate passed or was trusted.
    void setTls(const TlsOptions &options);
    const TlsOptions &tls() const;
    // Asked about the server's certificate once the handshake is done (its reason empty when it passed
    // verification); true goes on with the connection. Unset, only a certificate that passed is taken.
    std::function<bool(const PeerCertificate &certificate)> OnCertificate;
    // TLS as the server for the next adoptAccepted: the client counts as connected once its handshake is done,
    // which OnConnect tells; a failed handshake is reported (eeConnect) and ends the connection.
    void setServerTls(const TlsServerIdentity &identity);
    // How long a TLS handshake may take before it fails ("handshake timed out"); 30 s unless set. The time
    // the user takes over a certificate does not count.
    void setHandshakeTimeout(int milliseconds);
    // The session of the TLS connection; an empty protocol without one.
    TlsSummary tlsSummary() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora
