#include "net/clientsocket.h"

#include "core/errors.h"
#include "core/hostport.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <optional>
#include <utility>

namespace velmora {

namespace {

// Handshaking: TCP is connected and TLS is being set up (or its certificate judged).
enum class State { Idle, LookingUp, Connecting, Handshaking, Connected, Failed };

ESocketError socketLayerError(int code, const char *api)
{
    return ESocketError(QString::asprintf("Windows socket error: %s (%d), on API '%s'", std::strerror(code), code, api));
}

// getpeername or getsockname: 0, or the errno of the failure.
int queryName(int fd, bool peer, sockaddr_storage &address)
{
    socklen_t length = sizeof address;
    auto *a = reinterpret_cast<sockaddr *>(&address);
    return (peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) < 0 ? errno : 0;
}

// Numeric text of an IPv4 or IPv6 address; a scoped address keeps its zone ("fe80::1%eth0").
QString addressText(sockaddr_storage address)
{
    // A dual-stack listener sees IPv4 clients as IPv4-mapped IPv6 addresses; they are shown as IPv4.
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(address);
    if (address.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_port = a6.sin6_port;
        std::memcpy(&a4.sin_addr, a6.sin6_addr.s6_addr + 12, 4);
        address = {};
        std::memcpy(&address, &a4, sizeof a4);
    }
    char text[NI_MAXHOST] = {};
    const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(text);
}

qint32 portOf(const sockaddr_storage &address)
{
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port)
                                         : ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

void setAddressPort(ResolvedAddress &a, quint16 port)
{
    if (a.family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(a.address).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in &>(a.address).sin_port = htons(port);
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString targetText(const QString &host, qint32 port)
{
    return HostPortText(host, quint16(port));
}

} // namespace

struct TClientSocket::Private {
    explicit Private(TClientSocket *owner) : q(owner) {}

    TClientSocket *q;
    QString host;
    qint32 port = 0;
    Resolver resolver = DefaultResolver();

    State state = State::Idle;
    int fd = -1;
    int family = AF_INET;   // of fd
    // The addresses of the lookup not tried yet, in the resolver's order.
    QList<ResolvedAddress> candidates;
    // Bumped whenever an attempt ends or a new one starts; events of an older attempt carry an
    // older number and are dropped.
    quint64 generation = 0;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // Set by ReadPending; a readable event whose handler read nothing pauses the read notifier,
    // so unread data does not spin the event loop.
    bool readCalled = false;

    // Bytes accepted by SendBytes that the network has not taken yet, in order.
    std::deque<QByteArray> queue;
    qsizetype frontOffset = 0;
    qint64 queued = 0;
    // A write refused after part of a batch was taken; told once the taken packets are logged.
    int deferredSendError = 0;

    SocketErrorDetail detail;
    // The address and port of the connect under way, for its error entry.
    QString tried;
    sockaddr_storage triedAddress{};
    // The endpoints of the connection, kept from the moment it is made: once the peer has reset,
    // the system no longer tells the peer's address, yet bytes taken before still need their entries.
    Endpoints known;

    TlsOptions tlsOptions;
    std::optional<TlsServerIdentity> serverIdentity;
    bool accepted = false;   // the connection came from adoptAccepted
    std::unique_ptr<TlsSession> tls;
    int handshakeTimeout = 30000;
    bool judging = false;    // the certificate is before the user
    bool pumpPosted = false;

    bool connected() const { return state == State::Connected; }

    void notifyStateChange()
    {
        if (auto handler = q->OnStateChange)
            handler();
    }

    // Stops watching the socket and closes it; the rest of the attempt stays.
    void releaseSocket()
    {
        for (QSocketNotifier *n : {readNotifier, writeNotifier}) {
            if (!n)
                continue;
            n->setEnabled(false);   // unregisters before the descriptor number can be reused
            n->disconnect();
            n->deleteLater();       // may be the notifier whose signal is running
        }
        readNotifier = writeNotifier = nullptr;
        tls.reset();
        pumpPosted = false;
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // Ends the current attempt or connection; only OnStateChange hears of it.
    void closeSocket(State next = State::Idle)
    {
        const bool ended = state != State::Idle && state != next;
        ++generation;
        releaseSocket();
        candidates.clear();
        queue.clear();
        frontOffset = 0;
        queued = 0;
        deferredSendError = 0;
        state = next;
        if (ended)
            notifyStateChange();
    }

    // Sends OnError; a code the handler leaves set is reported afterwards.
    // Returns false when the handler destroyed the socket.
    bool notifyError(TErrorEvent event, int code, const QString &unhandledText = {}, SocketErrorDetail about = {})
    {
        QPointer<TClientSocket> self(q);
        if (about.reason.isEmpty())
            about.reason = systemText(code);
        detail = std::move(about);
        int errorCode = code;
        if (auto handler = q->OnError)
            handler(event, errorCode);
        if (self)
            detail = {};
        if (errorCode != 0) {
            const QString text = unhandledText.isEmpty()
                ? QStringLiteral("Asynchronous socket error %1").arg(errorCode)
                : unhandledText;
            RunGuarded([&] { throw ESocketError(text); });
        }
        return !self.isNull();
    }

    // Reports a failure of an established connection with the count of bytes it drops, then closes it
    // unless the handler moved on.
    void failConnection(TErrorEvent event, int code)
    {
        const quint64 gen = generation;
        if (notifyError(event, code, {}, {{}, {}, queued}) && gen == generation)
            closeSocket();
    }

    QSocketNotifier *makeNotifier(QSocketNotifier::Type type, quint64 gen)
    {
        auto *n = new QSocketNotifier(fd, type, q);
        QObject::connect(n, &QSocketNotifier::activated, q, [this, type, gen] {
            if (gen != generation)
                return;
            RunGuarded([&] {
                if (state == State::Connecting)
                    completeConnect();
                else if (state == State::Handshaking)
                    driveHandshake();
                else if (state == State::Connected && type == QSocketNotifier::Read && tls)
                    tlsReadable();
                else if (state == State::Connected && type == QSocketNotifier::Read)
                    onReadable();
                else if (state == State::Connected && type == QSocketNotifier::Write)
                    flushQueue();
            });
        });
        return n;
    }

    void lookupDone(quint64 gen, const LookupResult &result)
    {
        if (gen != generation || state != State::LookingUp)
            return;
        RunGuarded([&] {
            if (!result.ok || result.addresses.isEmpty()) {
                const int code = result.ok ? EAI_NONAME : result.errorCode;
                const QString reason = QString::fromLocal8Bit(::gai_strerror(code));
                if (notifyError(eeLookup, code, {}, {reason, targetText(host, port), 0}) && gen == generation)
                    closeSocket();
                return;
            }
            candidates = result.addresses;
            connectNext();
        });
    }

    // Starts a connect to the next address of the lookup. While others remain, an address whose socket or
    // connect fails at once is passed over; the last one's immediate failure ends the attempt and is raised.
    void connectNext()
    {
        while (!candidates.isEmpty()) {
            ResolvedAddress next = candidates.takeFirst();
            const bool last = candidates.isEmpty();
            if (fd >= 0 && family != next.family())
                releaseSocket();
            if (fd < 0) {
                fd = ::socket(next.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
                if (fd < 0) {
                    if (!last)
                        continue;
                    closeSocket();
                    throw ESocketError(QStringLiteral("Can't create new socket"));
                }
                family = next.family();
            }
            setAddressPort(next, quint16(port));   // only the low 16 bits count
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&next.address), next.length) < 0
                && errno != EINPROGRESS && errno != EINTR) {
                const int code = errno;
                if (!last) {
                    releaseSocket();
                    continue;
                }
                closeSocket();
                throw socketLayerError(code, "connect");
            }
            state = State::Connecting;
            triedAddress = next.address;
            tried = targetText(addressText(next.address), port);
            // Completion shows as writable; a failure may show as readable only.
            readNotifier = makeNotifier(QSocketNotifier::Read, generation);
            writeNotifier = makeNotifier(QSocketNotifier::Write, generation);
            return;
        }
    }

    void completeConnect()
    {
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
            code = errno;
        if (code == 0) {
            sockaddr_storage peer{};
            code = queryName(fd, true, peer);
            if (code == ENOTCONN)
                return;   // woken before the handshake finished
        }
        // A reset during the handshake reads as "refused"; a reset (or a close and a reset) reads so only
        // once the connection was made: the peer may have sent data first, which is delivered before the error.
        const bool madeThenReset = code == ECONNRESET || code == EPIPE;
        if (code != 0 && !madeThenReset && !candidates.isEmpty()) {
            // Refused or unreachable: the lookup's next address gets its turn, and only the last failure is reported.
            ++generation;
            releaseSocket();
            connectNext();
            return;
        }
        if (code != 0 && !madeThenReset) {
            // The failed attempt's socket is released at once; the flag is all that counts.
            closeSocket(State::Failed);
            notifyError(eeConnect, code, {}, {{}, tried, 0});
            return;
        }
        if (tlsOptions.enabled) {
            if (madeThenReset) {
                closeSocket(State::Failed);
                notifyError(eeConnect, code, {}, {{}, tried, 0});
                return;
            }
            startHandshake();
            return;
        }
        becomeConnected(madeThenReset, code);
    }

    void becomeConnected(bool madeThenReset, int code)
    {
        state = State::Connected;
        candidates.clear();
        if (!accepted) {
            known = {};
            known.peerAddress = addressText(triedAddress);
            known.peerPort = portOf(triedAddress);
            sockaddr_storage local{};
            if (queryName(fd, false, local) == 0) {
                known.localAddress = addressText(local);
                known.localPort = portOf(local);
            }
        }
        readNotifier->setEnabled(true);
        writeNotifier->setEnabled(false);
        const quint64 gen = generation;
        QPointer<TClientSocket> self(q);
        notifyStateChange();
        if (!self || gen != generation)
            return;
        if (auto handler = q->OnConnect)
            handler();
        if (!madeThenReset || !self || gen != generation)
            return;
        // Every byte the peer sent before its reset is read (each handler call takes what it can), then the reset.
        for (int guard = 0; guard < 1024 && self && gen == generation && q->PendingCount() > 0; ++guard) {
            if (auto handler = q->OnRead)
                handler();
        }
        if (self && gen == generation)
            failConnection(eeDisconnect, code);
    }

    void startHandshake()
    {
        candidates.clear();
        QString error;
        tls = TlsSession::create(fd, tlsOptions, host, error);
        if (!tls) {
            failHandshake(error);
            return;
        }
        state = State::Handshaking;
        watchHandshake();
        driveHandshake();
    }

    // A peer that never finishes the handshake (a server that waits for its client to speak first, say)
    // fails it after a while instead of holding the attempt open for good.
    void watchHandshake()
    {
        const quint64 gen = generation;
        QTimer::singleShot(handshakeTimeout, q, [this, gen] {
            if (gen == generation && state == State::Handshaking && !judging)
                RunGuarded([&] { failHandshake(QStringLiteral("handshake timed out")); });
        });
    }

    // Every failure before the TLS connection is up is one entry, the system's "Protocol error" with
    // OpenSSL's reason; the socket is closed first.
    void failHandshake(const QString &reason)
    {
        const SocketErrorDetail about {QStringLiteral("TLS: ") + reason, tlsTarget(), 0};
        if (accepted) {
            // An accepted client's error comes first, then its end.
            const quint64 gen = generation;
            if (notifyError(eeConnect, EPROTO, {}, about) && gen == generation)
                closeSocket();
            return;
        }
        closeSocket(State::Failed);
        notifyError(eeConnect, EPROTO, {}, about);
    }

    // The host and port as typed, or an accepted client's address and port.
    QString tlsTarget() const
    {
        return accepted ? targetText(known.peerAddress, known.peerPort) : targetText(host, port);
    }

    void driveHandshake()
    {
        if (!tls)
            return;   // its failure is on its way
        switch (tls->handshake()) {
        case TlsSession::Step::WantRead:
            readNotifier->setEnabled(true);
            writeNotifier->setEnabled(false);
            return;
        case TlsSession::Step::WantWrite:
            writeNotifier->setEnabled(true);
            return;
        case TlsSession::Step::Failed:
            failHandshake(tls->errorText());
            return;
        case TlsSession::Step::Done:
            break;
        }
        // Nothing is read while the user judges the certificate.
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        if (accepted) {
            const quint64 gen = generation;
            QPointer<TClientSocket> self(q);
            state = State::Connected;
            readNotifier->setEnabled(true);
            notifyStateChange();
            if (!self || gen != generation)
                return;
            if (auto handler = q->OnConnect)
                handler();
            if (self && gen == generation && state == State::Connected && tls->hasMore())
                schedulePump();
            return;
        }
        PeerCertificate certificate = tls->peerCertificate();
        certificate.host = host;
        certificate.port = port;
        const quint64 gen = generation;
        QPointer<TClientSocket> self(q);
        bool trusted = certificate.reason.isEmpty();
        if (auto judge = q->OnCertificate) {
            judging = true;
            trusted = judge(certificate);
            if (self)
                judging = false;
        }
        if (!self || gen != generation)
            return;
        if (!trusted) {
            failHandshake(certificate.reason.isEmpty()
                              ? QStringLiteral("certificate not trusted")
                              : QStringLiteral("certificate verify failed: ") + certificate.reason);
            return;
        }
        becomeConnected(false, 0);
        if (self && gen == generation && state == State::Connected && tls->hasMore())
            schedulePump();
    }

    // Decrypted bytes the socket will not announce again are read on a later turn of the event loop.
    void schedulePump()
    {
        if (pumpPosted)
            return;
        pumpPosted = true;
        const quint64 gen = generation;
        QMetaObject::invokeMethod(q, [this, gen] {
            if (gen != generation)
                return;
            pumpPosted = false;
            if (state == State::Connected)
                RunGuarded([&] { tlsReadable(); });
        }, Qt::QueuedConnection);
    }

    // An error of the TLS layer on an established connection, with its reason and the host and port.
    void failTls(TErrorEvent event, const QString &reason)
    {
        const quint64 gen = generation;
        if (notifyError(event, EPROTO, {}, {QStringLiteral("TLS: ") + reason, tlsTarget(), queued})
            && gen == generation)
            closeSocket();
    }

    void tlsReadable()
    {
        const TlsSession::ReadEnd end = tls->fill();
        const quint64 gen = generation;
        QPointer<TClientSocket> self(q);
        if (end == TlsSession::ReadEnd::Open) {
            if (tls->buffered() == 0)
                return;
            readCalled = false;
            if (auto handler = q->OnRead)
                handler();
            if (!self || gen != generation)
                return;
            if (!readCalled)
                readNotifier->setEnabled(false);   // ReadPending turns it back on
            else if (tls->hasMore())
                schedulePump();
            return;
        }
        // Every byte that came before the end is delivered first (each handler call takes what it can).
        for (int guard = 0; guard < 1024 && tls->buffered() > 0; ++guard) {
            if (auto handler = q->OnRead)
                handler();
            if (!self || gen != generation)
                return;
        }
        switch (end) {
        case TlsSession::ReadEnd::Closed:
            if (queued > 0)
                failConnection(eeSend, EPIPE);
            else
                closeSocket();
            return;
        case TlsSession::ReadEnd::Truncated:
            failTls(eeReceive, QStringLiteral("unexpected end of stream"));
            return;
        default:
            if (tls->errorCode() == EPROTO)
                failTls(eeReceive, tls->errorText());
            else
                failConnection(eeDisconnect, tls->errorCode());
        }
    }

    // One write to the connection: ::send, or TLS above it. -1 with `code` on failure.
    ssize_t sendRaw(const char *data, size_t size, int &code)
    {
        if (tls)
            return tls->write(data, qint64(size), code);
        ssize_t n;
        do
            n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            code = errno;
        return n;
    }

    // One gathering write: ::sendmsg, or TLS above it a range at a time. The count taken, or -1 with `code`
    // when nothing was. `sealed`: TLS sealed a record it could not send yet, whose bytes must be offered
    // again, the same and no fewer, so they count as taken.
    ssize_t sendRawv(iovec *iov, int count, int &code, bool &sealed)
    {
        if (tls) {
            // A TLS write takes a record at a time: short is not full, only a record that would block is.
            ssize_t total = 0;
            for (int i = 0; i < count; ++i) {
                for (size_t done = 0; done < iov[i].iov_len;) {
                    const ssize_t n = sendRaw(static_cast<const char *>(iov[i].iov_base) + done, iov[i].iov_len - done, code);
                    if (n < 0) {
                        sealed = wouldBlock(code);
                        return total > 0 || sealed ? total : -1;
                    }
                    done += size_t(n);
                    total += n;
                }
            }
            return total;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = size_t(count);
        ssize_t n;
        do
            n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            code = errno;
        return n;
    }

    qint32 writeBatch(std::span<const QByteArrayView> packets)
    {
        constexpr int IovMax = 1024;
        // The most plaintext one TLS record holds.
        constexpr qint64 TlsRecord = 16384;
        iovec iov[IovMax];
        size_t at = 0;          // the packet being written
        qsizetype offset = 0;   // bytes of it taken
        bool progress = false;
        bool sealed = false;
        while (at < packets.size()) {
            int count = 0;
            size_t gathered = 0;
            for (size_t i = at; i < packets.size() && count < IovMax; ++i) {
                const char *data = packets[i].data() + (i == at ? offset : 0);
                const size_t size = size_t(packets[i].size() - (i == at ? offset : 0));
                if (size == 0)
                    continue;
                gathered += size;
                if (count > 0 && static_cast<const char *>(iov[count - 1].iov_base) + iov[count - 1].iov_len == data)
                    iov[count - 1].iov_len += size;
                else
                    iov[count++] = {const_cast<char *>(data), size};
            }
            ssize_t n = 0;
            if (count > 0) {
                int code = 0;
                n = sendRawv(iov, count, code, sealed);
                if (n < 0) {
                    if (wouldBlock(code))
                        break;
                    if (!progress) {
                        failSend(code);
                        return -1;
                    }
                    deferSendError(code);
                    break;
                }
                progress = progress || n > 0;
            }
            for (qint64 left = n; at < packets.size();) {
                const qsizetype rest = packets[at].size() - offset;
                if (left < rest) {
                    offset += left;
                    break;
                }
                left -= rest;
                ++at;
                offset = 0;
            }
            if (sealed || size_t(n) < gathered)
                break;   // the network is full
        }
        // Queued: the rest of a packet taken in part, and after a sealed record at least the bytes it holds,
        // up to the end of a packet.
        QByteArray rest;
        for (qint64 need = sealed ? TlsRecord : 0; at < packets.size() && (offset > 0 || need > 0); ++at, offset = 0) {
            const QByteArrayView part = packets[at].sliced(offset);
            rest.append(part);
            need -= part.size();
        }
        if (!rest.isEmpty()) {
            queued += rest.size();
            queue.push_back(std::move(rest));
            writeNotifier->setEnabled(true);
        }
        return qint32(at);
    }

    void deferSendError(int code)
    {
        deferredSendError = code;
        const quint64 gen = generation;
        QMetaObject::invokeMethod(q, [this, gen] {
            if (gen == generation && deferredSendError != 0)
                RunGuarded([&] { failSend(std::exchange(deferredSendError, 0)); });
        }, Qt::QueuedConnection);
    }

    void failSend(int code)
    {
        if (tls && code == EPROTO)
            failTls(eeSend, tls->errorText());
        else
            failConnection(eeSend, code);
    }

    void onReadable()
    {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) < 0)
            pending = 0;
        if (pending == 0) {
            // Nothing waiting: the peer closed, the connection broke, or the wake was spurious.
            char probe = 0;
            const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) {
                // The peer's close drops what it never took: one error entry says how much.
                if (queued > 0)
                    failConnection(eeSend, EPIPE);
                else
                    closeSocket();
                return;
            }
            if (n < 0) {
                const int code = errno;
                if (!wouldBlock(code) && code != EINTR)
                    failConnection(eeDisconnect, code);
                return;
            }
        }
        const quint64 gen = generation;
        QPointer<TClientSocket> self(q);
        readCalled = false;
        if (auto handler = q->OnRead)
            handler();
        if (self && gen == generation && !readCalled)
            readNotifier->setEnabled(false);   // ReadPending turns it back on
    }

    // The peer's address and port while connected, else empty and 0.
    void peerEndpoint(Endpoints &e) const
    {
        e.peerAddress = endpointsKnown() ? known.peerAddress : QString();
        e.peerPort = endpointsKnown() ? known.peerPort : 0;
    }

    // An accepted client's endpoints are known from the start, during its TLS handshake too.
    bool endpointsKnown() const { return connected() || (accepted && state == State::Handshaking); }

    // The local address and port while a socket exists, else (or when the query fails) empty and -1.
    void localEndpoint(Endpoints &e) const
    {
        e.localAddress.clear();
        e.localPort = -1;
        if (endpointsKnown()) {
            e.localAddress = known.localAddress;
            e.localPort = known.localPort;
            return;
        }
        sockaddr_storage local{};
        if (fd < 0 || queryName(fd, false, local) != 0)
            return;
        e.localAddress = addressText(local);
        e.localPort = portOf(local);
    }

    // Hands queued bytes to the network until it would block.
    void flushQueue()
    {
        while (!queue.empty()) {
            const QByteArray &front = queue.front();
            int code = 0;
            const ssize_t n = sendRaw(front.constData() + frontOffset, size_t(front.size() - frontOffset), code);
            if (n < 0) {
                if (wouldBlock(code))
                    break;
                failSend(code);
                return;
            }
            frontOffset += n;
            queued -= n;
            if (frontOffset == front.size()) {
                queue.pop_front();
                frontOffset = 0;
            }
        }
        writeNotifier->setEnabled(!queue.empty());
    }
};

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

TClientSocket::~TClientSocket()
{
    OnConnect = nullptr;
    OnRead = nullptr;
    OnError = nullptr;
    OnStateChange = nullptr;
    d->closeSocket();
}

void TClientSocket::setHost(const QString &host)
{
    if (QString::compare(host, d->host, Qt::CaseInsensitive) == 0)
        return;
    if (d->connected())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
    d->host = host;
}

QString TClientSocket::host() const
{
    return d->host;
}

void TClientSocket::setPort(qint32 port)
{
    if (port == d->port)
        return;
    if (d->connected())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
    d->port = port;
}

qint32 TClientSocket::port() const
{
    return d->port;
}

void TClientSocket::BeginConnect()
{
    if (d->connected())
        return;
    d->closeSocket();   // an earlier attempt is abandoned; its late events no longer match
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Can't create new socket"));
    d->fd = fd;
    d->family = AF_INET;
    d->state = State::LookingUp;
    const quint64 gen = d->generation;

    if (d->host.isEmpty()) {
        if (d->notifyError(eeLookup, NoHostErrorCode, QStringLiteral("No address specified"),
                           {QStringLiteral("No host given"), {}, 0})
            && gen == d->generation)
            d->closeSocket();
        return;
    }

    QPointer<TClientSocket> self(this);
    try {
        d->resolver(d->host, this, [self, gen](LookupResult result) {
            if (self)
                self->d->lookupDone(gen, result);
        });
    } catch (...) {
        if (self && gen == d->generation)
            d->closeSocket();
        throw;
    }
}

void TClientSocket::adoptAccepted(int fd, const ResolvedAddress &peer)
{
    d->closeSocket();
    d->fd = fd;
    d->family = peer.family();
    d->state = State::Connected;
    d->accepted = true;
    d->known = {};
    d->known.peerAddress = addressText(peer.address);
    d->known.peerPort = portOf(peer.address);
    sockaddr_storage local{};
    if (queryName(fd, false, local) == 0) {
        d->known.localAddress = addressText(local);
        d->known.localPort = portOf(local);
    }
    d->readNotifier = d->makeNotifier(QSocketNotifier::Read, d->generation);
    d->writeNotifier = d->makeNotifier(QSocketNotifier::Write, d->generation);
    d->writeNotifier->setEnabled(false);
    if (!d->serverIdentity)
        return;
    // The handshake is driven from the event loop, once the owner has wired its handlers.
    QString error;
    d->tls = TlsSession::createServer(fd, *d->serverIdentity, error);
    d->state = State::Handshaking;
    d->watchHandshake();
    if (!d->tls) {
        const quint64 gen = d->generation;
        QMetaObject::invokeMethod(this, [this, gen, error] {
            if (gen == d->generation)
                RunGuarded([&] { d->failHandshake(error); });
        }, Qt::QueuedConnection);
    }
}

void TClientSocket::setHandshakeTimeout(int milliseconds)
{
    d->handshakeTimeout = milliseconds;
}

void TClientSocket::setServerTls(const TlsServerIdentity &identity)
{
    d->serverIdentity = identity;
}

void TClientSocket::CloseConnection()
{
    if (d->state == State::Handshaking) {
        d->closeSocket();
        return;
    }
    if (!d->connected())
        return;
    // Bytes still queued are cancelled; the log hears how many.
    if (d->queued > 0)
        d->failConnection(eeSend, ECANCELED);
    if (d->connected()) {
        if (d->tls)
            d->tls->shutdown();
        d->closeSocket();
    }
}

bool TClientSocket::IsConnected() const
{
    return d->connected();
}

bool TClientSocket::IsConnecting() const
{
    return d->state == State::LookingUp || d->state == State::Connecting || d->state == State::Handshaking;
}

qint32 TClientSocket::SendBytes(const QByteArray &bytes)
{
    if (!d->connected()) {
        d->notifyError(eeSend, ENOTCONN);
        return -1;
    }
    if (d->deferredSendError != 0) {
        d->failSend(std::exchange(d->deferredSendError, 0));
        return -1;
    }
    if (bytes.isEmpty())
        return 0;
    const qint32 accepted = qint32(qMin<qsizetype>(bytes.size(), INT_MAX));
    if (!d->queue.empty()) {
        // Behind bytes still waiting: keep the order.
        d->queue.push_back(bytes);
        d->queued += bytes.size();
        return accepted;
    }
    int code = 0;
    ssize_t n = d->sendRaw(bytes.constData(), size_t(bytes.size()), code);
    if (n < 0) {
        if (!wouldBlock(code)) {
            d->failSend(code);
            return -1;
        }
        n = 0;
    }
    if (n < bytes.size()) {
        d->queue.push_back(bytes);   // shares the caller's buffer, no copy
        d->frontOffset = n;
        d->queued = bytes.size() - n;
        d->writeNotifier->setEnabled(true);
    }
    return accepted;
}

qint32 TClientSocket::SendBatch(std::span<const QByteArrayView> packets)
{
    if (!d->connected()) {
        d->notifyError(eeSend, ENOTCONN);
        return -1;
    }
    if (d->deferredSendError != 0) {
        d->failSend(std::exchange(d->deferredSendError, 0));
        return -1;
    }
    if (!d->queue.empty() || packets.empty())
        return 0;
    return d->writeBatch(packets.first(qMin<size_t>(packets.size(), INT_MAX)));
}

qint32 TClientSocket::PendingCount()
{
    if (!d->connected())
        return 0;
    if (d->tls)
        return qint32(qMin<qint64>(d->tls->available(), INT_MAX));
    int pending = 0;
    if (::ioctl(d->fd, FIONREAD, &pending) < 0)
        return 0;
    return pending;
}

QByteArray TClientSocket::ReadPending()
{
    const qint32 count = PendingCount();
    QByteArray bytes(qMax(count, 0), Qt::Uninitialized);
    bytes.truncate(ReadPendingInto(bytes.data(), count));
    return bytes;
}

qint64 TClientSocket::ReadPendingInto(char *buffer, qint64 capacity)
{
    d->readCalled = true;
    if (d->connected())
        d->readNotifier->setEnabled(true);
    if (d->tls && d->connected()) {
        const qint64 count = d->tls->take(buffer, capacity);
        if (d->tls->hasMore())
            d->schedulePump();
        return count;
    }
    const qint64 count = qMin<qint64>(PendingCount(), capacity);
    if (count <= 0)
        return 0;
    ssize_t n;
    do
        n = ::recv(d->fd, buffer, size_t(count), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int code = errno;
        if (!wouldBlock(code))
            d->failConnection(eeReceive, code);
        return 0;
    }
    return n;
}

QString TClientSocket::PeerAddress()
{
    return endpoints().peerAddress;
}

qint32 TClientSocket::PeerPort()
{
    return endpoints().peerPort;
}

QString TClientSocket::BoundAddress()
{
    return endpoints().localAddress;
}

qint32 TClientSocket::BoundPort()
{
    return endpoints().localPort;
}

Endpoints TClientSocket::endpoints()
{
    Endpoints e;
    d->peerEndpoint(e);
    d->localEndpoint(e);
    return e;
}

const SocketErrorDetail &TClientSocket::ErrorDetail() const
{
    return d->detail;
}

qint64 TClientSocket::QueuedCount() const
{
    return d->queued;
}

void TClientSocket::setTls(const TlsOptions &options)
{
    if (options == d->tlsOptions)
        return;
    if (d->connected())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
    d->tlsOptions = options;
}

const TlsOptions &TClientSocket::tls() const
{
    return d->tlsOptions;
}

TlsSummary TClientSocket::tlsSummary() const
{
    return d->tls && d->connected() ? d->tls->summary() : TlsSummary();
}

void TClientSocket::setResolver(Resolver resolver)
{
    d->resolver = resolver ? std::move(resolver) : DefaultResolver();
}

} // namespace velmora
