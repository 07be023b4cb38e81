/*
 * Sends and receives UDP datagrams for a GUI-thread QObject, either connected to one looked-up
 * host (open, then lookupDone trying each address) or bound for listening (bind through
 * BindListening). Every descriptor then goes through prepare, which sets the receive buffer, the
 * drop counter and packet info, and watch, whose notifier calls readFrom. readFrom fills the
 * shared Buffers with recvmmsg batches, turns each message and its control data into a Datagram
 * and hands a span of them to OnDatagrams, within a per-turn budget. close bumps m_generation, so
 * a lookup answer, or a read loop whose callback closed or reopened the socket, finds itself stale
 * and stops. Drops the system counted are told once each, either with a datagram or through
 * takeUntoldDrops, using per-socket counters in m_dropCounters.
 */
#include "net/udpsocket.h"

#include "core/hostport.h"
#include "net/clientsocket.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sock_diag.h>

#include <algorithm>

namespace velmora {

namespace {

// Datagrams a recvmmsg call asks for; each has a buffer of its own that holds the largest datagram.
constexpr int Batch = 64;
// 65536 bytes a slot, so the 64 slots of Buffers take 4 MiB, allocated once and reused.
constexpr int SlotSize = UdpSocket::MaxDatagram + 1;
// What the receive buffer is raised to: a flood then waits in the system instead of being dropped while the
// window is busy for a moment.
constexpr int WantedReceiveBuffer = 8 << 20;
// Room for every control message one datagram may carry: the 32-bit drop counter plus IPv6 and
// IPv4 packet info, both summed because the family of each datagram is not known before it is
// read.
constexpr size_t ControlSize = CMSG_SPACE(sizeof(quint32)) + CMSG_SPACE(sizeof(in6_pktinfo))
    + CMSG_SPACE(sizeof(in_pktinfo));

// The address the descriptor is bound to; when getsockname fails it is reset to an empty
// ResolvedAddress, which AddressText turns into empty text.
ResolvedAddress localOf(int fd)
{
    ResolvedAddress a;
    // In-out: getsockname shrinks it to the length of the address it wrote.
    a.length = sizeof a.address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a.address), &a.length) < 0)
        a = {};
    return a;
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

QString AddressText(const ResolvedAddress &address)
{
    sockaddr_storage a = address.address;
    // A dual-stack socket sees IPv4 peers as IPv4-mapped IPv6 addresses; they are shown as IPv4.
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(a);
    if (a.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_port = a6.sin6_port;
        // In an IPv4-mapped address the last four of the sixteen bytes are the IPv4 address.
        std::memcpy(&a4.sin_addr, a6.sin6_addr.s6_addr + 12, 4);
        // Cleared first, so no byte of the IPv6 form is left behind the smaller IPv4 struct.
        a = {};
        std::memcpy(&a, &a4, sizeof a4);
    }
    if (a.ss_family != AF_INET && a.ss_family != AF_INET6)
        return {};
    char text[NI_MAXHOST] = {};
    const socklen_t length = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // NI_NUMERICHOST keeps this from doing a reverse lookup; any failure gives empty text, as an
    // unknown family does.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&a), length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(text);
}

// Host byte order; 0 for any family but IPv4 and IPv6.
qint32 AddressPort(const ResolvedAddress &address)
{
    const sockaddr_storage &a = address.address;
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    return 0;
}

// Slot i of each array belongs to message i of the current batch. Buffers are made at the first
// read and reused, so the pointers in a Datagram are only valid until the next read.
struct UdpSocket::Buffers {
    std::unique_ptr<char[]> data {new char[size_t(Batch) * SlotSize]};
    mmsghdr messages[Batch] {};
    iovec vectors[Batch] {};
    ResolvedAddress sources[Batch] {};
    ResolvedAddress destinations[Batch] {};
    // Aligned so the CMSG macros can walk each message's control area in place.
    alignas(cmsghdr) char control[Batch][ControlSize] {};
    Datagram datagrams[Batch] {};
};

UdpSocket::UdpSocket(QObject *parent)
    : QObject(parent)
    , m_resolver(DefaultResolver())
{
}

UdpSocket::~UdpSocket()
{
    OnDatagrams = nullptr;
    OnError = nullptr;
    close();
}

void UdpSocket::close()
{
    // A lookup still under way, and any readFrom loop whose callback called this, compare against
    // the generation and give up.
    ++m_generation;
    for (QSocketNotifier *n : m_notifiers) {
        n->setEnabled(false); // unregisters before the descriptor number can be reused
        n->disconnect();
        n->deleteLater();     // may be the notifier whose signal is running
    }
    m_notifiers.clear();
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    // Indexed like m_fds, so both are emptied together.
    m_dropCounters.clear();
    m_listening = m_opening = m_aimed = false;
    m_endpoints = {};
}

bool UdpSocket::isOpen() const
{
    return m_aimed;
}

bool UdpSocket::isOpening() const
{
    return m_opening;
}

bool UdpSocket::isListening() const
{
    return m_listening;
}

QString UdpSocket::endpointText() const
{
    return m_host.isEmpty() ? QStringLiteral("*:%1").arg(m_port) : HostPortText(m_host, m_port);
}

quint16 UdpSocket::localPort() const
{
    // A negative port, meaning none is known, reads as 0.
    return m_endpoints.localPort < 0 ? 0 : quint16(m_endpoints.localPort);
}

QString UdpSocket::targetText() const
{
    return HostPortText(m_host, m_port);
}

int UdpSocket::prepare(int fd)
{
    // The largest buffer the system allows an unprivileged user is tried after the forced one.
    int size = WantedReceiveBuffer;
    // SO_RCVBUFFORCE needs privilege; without it SO_RCVBUF is used, which the kernel caps at its
    // own limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // SO_RXQ_OVFL makes each datagram carry the socket's drop counter, which readFrom passes to
    // noteDrops.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // Where each datagram was sent to, for the log's "To" on a socket bound to all addresses; elsewhere the
    // bound address says it.
    if (m_listening && m_host.isEmpty()) {
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        // An IPv6 socket reports destinations only with IPV6_RECVPKTINFO; IP_PKTINFO is set on
        // every socket, so IPv4 datagrams on a dual-stack socket are covered too.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0 && a.ss_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    }
    return fd;
}

int UdpSocket::receiveBufferSize() const
{
    if (m_fds.empty())
        return 0;
    // On Linux the size read back is double the one set, the kernel's bookkeeping included.
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(m_fds.front(), SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

void UdpSocket::open(const QString &host, qint32 port)
{
    // Closing first discards the old sockets and bumps the generation, so a lookup from an earlier
    // open is ignored.
    close();
    m_host = host;
    m_port = port;
    m_opening = true;
    const quint64 generation = m_generation;
    if (host.isEmpty()) {
        // An empty host fails at once, inside this call, without a lookup.
        m_opening = false;
        if (OnOpenFailed)
            OnOpenFailed(NoHostErrorCode, QStringLiteral("No host given"), QString());
        return;
    }
    // If the socket is destroyed before the resolver answers, the callback does nothing.
    QPointer<UdpSocket> self(this);
    m_resolver(host, this, [self, generation](LookupResult result) {
        if (self)
            self->lookupDone(generation, result);
    });
}

void UdpSocket::lookupDone(quint64 generation, const LookupResult &result)
{
    // Stale when close or another open has run since, or when nothing is opening any more.
    if (generation != m_generation || !m_opening)
        return;
    m_opening = false;
    if (!result.ok || result.addresses.isEmpty()) {
        // A successful lookup with no addresses is reported as EAI_NONAME, so gai_strerror still
        // gives a reason.
        const int code = result.ok ? EAI_NONAME : result.errorCode;
        if (OnOpenFailed)
            OnOpenFailed(code, QString::fromLocal8Bit(::gai_strerror(code)), targetText());
        return;
    }
    // Only the last failure is kept: if both of two addresses fail, the second one's errno and its
    // "address:port" text go to OnOpenFailed.
    int code = 0;
    QString tried;
    for (ResolvedAddress next : result.addresses) {
        // The port is written into each resolved address before it is used.
        SetAddressPort(next.address, quint16(m_port));
        tried = HostPortText(AddressText(next), quint16(m_port));
        const int fd = ::socket(next.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            code = errno;
            continue;
        }
        // connect binds an ephemeral port and fixes the peer, so only its datagrams are read.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&next.address), next.length) < 0) {
            code = errno;
            ::close(fd);
            continue;
        }
        // m_listening is false here, so no packet info is asked for: the connected peer fixes both
        // ends.
        prepare(fd);
        m_fds.push_back(fd);
        m_dropCounters.push_back(0);
        const ResolvedAddress local = localOf(fd);
        m_endpoints.localAddress = AddressText(local);
        m_endpoints.localPort = AddressPort(local);
        m_endpoints.peerAddress = AddressText(next);
        m_endpoints.peerPort = AddressPort(next);
        m_aimed = true;
        watch(fd);
        if (OnOpen)
            OnOpen();
        return;
    }
    if (OnOpenFailed)
        OnOpenFailed(code, systemText(code), tried);
}

ListenFailure UdpSocket::bind(const QString &address, quint16 port)
{
    close();
    const QString host = ListeningHost(address);
    m_host = host;
    m_port = port;

    // Handed to BindListening as the opener for each address; it returns -1 with `code` set to the
    // errno.
    auto open = [](const sockaddr_storage &a, socklen_t length, bool dualStack, int &code) {
        const int v6only = dualStack ? 0 : 1;
        const int fd = ::socket(a.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            code = errno;
            return -1;
        }
        // A failed IPV6_V6ONLY only counts when dual-stack was asked for; when asking for v6-only
        // fails, binding goes on.
        if (a.ss_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) < 0
            && v6only == 0) {
            code = errno;
            ::close(fd);
            return -1;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), length) < 0) {
            code = errno;
            ::close(fd);
            return -1;
        }
        return fd;
    };

    ListenFailure failure;
    m_fds = BindListening(host, port, SOCK_DGRAM, open, failure);
    if (m_fds.empty())
        return failure;

    // The bound port of the first socket replaces the requested one, so endpoints and endpointText
    // show the port actually in use.
    m_port = BoundPort(m_fds.front());
    m_endpoints.localAddress = m_host;
    m_endpoints.localPort = m_port;
    // Set before prepare, which only turns on packet info for a listening socket bound to all
    // addresses.
    m_listening = true;
    for (int fd : m_fds) {
        prepare(fd);
        m_dropCounters.push_back(0);
        watch(fd);
    }
    return {};
}

void UdpSocket::watch(int fd)
{
    auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // The descriptor is captured, so readFrom can find the index of its drop counter.
    connect(n, &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    m_notifiers.push_back(n);
}

// Wraps modulo 2^32: told 4294967290 and counter 5 give 11 fresh drops. A difference above
// 0x7FFFFFFF is taken as an older count (told 10, counter 8) and gives 0, leaving the stored count
// as it was.
quint32 UdpSocket::noteDrops(size_t index, quint32 counter)
{
    // The system's counter only grows (modulo 2^32); a datagram may carry a count already told by a poll.
    const quint32 told = m_dropCounters[index];
    const quint32 fresh = counter - told;
    if (fresh == 0 || fresh > 0x7FFFFFFFu)
        return 0;
    m_dropCounters[index] = counter;
    return fresh;
}

quint32 UdpSocket::takeUntoldDrops()
{
    quint32 untold = 0;
    for (size_t i = 0; i < m_fds.size(); ++i) {
        quint32 info[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof info;
        // Only once the queue is empty: drops behind datagrams still waiting belong after them, and the next
        // datagram queued after the drops tells of them itself.
        if (::getsockopt(m_fds[i], SOL_SOCKET, SO_MEMINFO, info, &length) == 0
            && length > SK_MEMINFO_DROPS * sizeof(quint32) && info[SK_MEMINFO_RMEM_ALLOC] == 0)
            untold += noteDrops(i, info[SK_MEMINFO_DROPS]);
    }
    return untold;
}

void UdpSocket::readFrom(int fd)
{
    const size_t index = size_t(std::find(m_fds.begin(), m_fds.end(), fd) - m_fds.begin());
    // A descriptor no longer in m_fds is ignored.
    if (index >= m_fds.size())
        return;
    if (!m_buffers)
        m_buffers = std::make_unique<Buffers>();
    Buffers &b = *m_buffers;
    const quint64 generation = m_generation;
    QPointer<UdpSocket> self(this);
    int budget = m_turnBudget;
    while (budget > 0) {
        const int asked = qMin(budget, Batch);
        // Every header is set again because recvmmsg overwrites the name length, control length,
        // flags and length of the last batch.
        for (int i = 0; i < asked; ++i) {
            b.vectors[i] = {b.data.get() + size_t(i) * SlotSize, size_t(SlotSize)};
            msghdr &h = b.messages[i].msg_hdr;
            h.msg_name = &b.sources[i].address;
            h.msg_namelen = sizeof b.sources[i].address;
            h.msg_iov = &b.vectors[i];
            h.msg_iovlen = 1;
            h.msg_control = b.control[i];
            h.msg_controllen = ControlSize;
            h.msg_flags = 0;
            b.messages[i].msg_len = 0;
        }
        const int got = ::recvmmsg(fd, b.messages, unsigned(asked), MSG_DONTWAIT, nullptr);
        if (got < 0) {
            const int code = errno;
            // Nothing more to read; the notifier fires again when data arrives.
            if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR)
                return;
            // A pending error (an ICMP message about an earlier datagram); reading it clears it.
            if (OnError)
                OnError(code);
            // OnError may have closed, reopened or deleted the socket.
            if (!self || generation != m_generation)
                return;
            // Each error uses up one unit of the budget, so a run of errors cannot keep the loop
            // going forever.
            --budget;
            continue;
        }
        for (int i = 0; i < got; ++i) {
            msghdr &h = b.messages[i].msg_hdr;
            b.sources[i].length = h.msg_namelen;
            // Reset, so the destination has family 0 when no packet info came with the datagram.
            b.destinations[i] = {};
            Datagram &d = b.datagrams[i];
            d = {b.data.get() + size_t(i) * SlotSize, qint64(b.messages[i].msg_len), &b.sources[i], &b.destinations[i], 0};
            for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    quint32 counter = 0;
                    std::memcpy(&counter, CMSG_DATA(c), sizeof counter);
                    d.droppedBefore = noteDrops(index, counter);
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    auto &a4 = reinterpret_cast<sockaddr_in &>(b.destinations[i].address);
                    a4.sin_family = AF_INET;
                    a4.sin_addr = info.ipi_addr;
                    // Packet info carries only the address; the port is this socket's own, taken
                    // from the bound endpoints.
                    a4.sin_port = htons(quint16(localPort()));
                    b.destinations[i].length = sizeof a4;
                } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    auto &a6 = reinterpret_cast<sockaddr_in6 &>(b.destinations[i].address);
                    a6.sin6_family = AF_INET6;
                    a6.sin6_addr = info.ipi6_addr;
                    a6.sin6_port = htons(quint16(localPort()));
                    // Link-local addresses keep the interface index as their scope.
                    if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr))
                        a6.sin6_scope_id = info.ipi6_ifindex;
                    b.destinations[i].length = sizeof a6;
                }
            }
        }
        if (OnDatagrams)
            OnDatagrams(std::span<const Datagram>(b.datagrams, size_t(got)));
        // OnDatagrams may have closed, reopened or deleted the socket; the loop must not touch it
        // further.
        if (!self || generation != m_generation)
            return;
        budget -= got;
        // A short batch means the queue is empty.
        if (got < asked)
            return; // drained; the notifier tells of the next
    }
}

int UdpSocket::sendDatagram(QByteArrayView bytes, const ResolvedAddress *to)
{
    int code = 0;
    sendDatagrams(std::span<const QByteArrayView>(&bytes, 1), to, code);
    return code;
}

qsizetype UdpSocket::sendDatagrams(std::span<const QByteArrayView> datagrams, const ResolvedAddress *to, int &code)
{
    code = 0;
    // A listening socket has no peer, so it needs `to`; on an aimed socket `to` is not used for
    // addressing.
    if (m_fds.empty() || (m_listening && !to)) {
        code = ENOTCONN;
        return 0;
    }
    int fd = m_fds.front();
    // With one socket per family, the last whose family matches `to` is used: an IPv4 target goes
    // out through the IPv4 socket.
    if (to && m_fds.size() > 1) {
        for (int candidate : m_fds) {
            if (localOf(candidate).family() == to->family())
                fd = candidate;
        }
    }
    // Sent in chunks of 256, so the headers fit on the stack.
    constexpr size_t Chunk = 256;
    mmsghdr messages[Chunk];
    iovec vectors[Chunk];
    qsizetype sent = 0;
    while (size_t(sent) < datagrams.size()) {
        const size_t count = qMin(Chunk, datagrams.size() - size_t(sent));
        for (size_t i = 0; i < count; ++i) {
            const QByteArrayView bytes = datagrams[size_t(sent) + i];
            vectors[i] = {const_cast<char *>(bytes.data()), size_t(bytes.size())};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (to && m_listening) {
                messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage *>(&to->address);
                messages[i].msg_hdr.msg_namelen = to->length;
            }
        }
        // MSG_NOSIGNAL keeps a send error from raising SIGPIPE; MSG_DONTWAIT turns a full buffer
        // into EAGAIN.
        const int went = ::sendmmsg(fd, messages, unsigned(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (went < 0) {
            code = errno;
            return sent;
        }
        sent += went;
        // sendmmsg reports a short count without an errno. If the lone resend succeeds, it is
        // counted and the loop goes on with the rest.
        if (size_t(went) < count) {
            // The next one failed; sending it alone tells why.
            const QByteArrayView bytes = datagrams[size_t(sent)];
            const ssize_t one = to && m_listening
                ? ::sendto(fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&to->address), to->length)
                : ::send(fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (one < 0) {
                code = errno;
                return sent;
            }
            ++sent;
        }
    }
    return sent;
}

} // namespace velmora
