/*
 * Keeps the listening descriptors that BindListening opens through open(), with one
 * QSocketNotifier per descriptor that calls acceptFrom when a client waits. listen() first closes
 * any earlier sockets and records the address and port asked for. It then replaces the port with
 * the one the first socket is actually bound to. Accepted descriptors are handed to OnAccept,
 * which owns them, or closed when no handler is set. close() disables each notifier before its
 * descriptor is closed.
 */
#include "net/listensocket.h"

#include "core/hostport.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

// Clients accepted per readable notification; the rest wait for the next turn of the event loop.
constexpr int AcceptsPerTurn = 16;

} // namespace

ListenSocket::ListenSocket(QObject *parent)
    : QObject(parent)
{
}

ListenSocket::~ListenSocket()
{
    OnAccept = nullptr;
    close();
}

int ListenSocket::open(const sockaddr_storage &address, socklen_t length, bool dualStack, int &code)
{
    // Non-blocking, so accept4 in acceptFrom returns EAGAIN instead of waiting. Close-on-exec, so
    // child processes do not inherit the listener.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) {
        const int only = dualStack ? 0 : 1;
        // A failed IPV6_V6ONLY ends the attempt only when dual stack was asked for, since the
        // caller needs that code to decide on an IPv4 fallback. Otherwise the socket keeps the
        // system's default.
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) < 0 && dualStack) {
            code = errno;
            ::close(fd);
            return -1;
        }
    }
    // If either bind or listen fails, the socket is closed and errno is handed back, for example
    // EADDRINUSE, which BindListening checks.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) < 0 || ::listen(fd, SOMAXCONN) < 0) {
        code = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

ListenFailure ListenSocket::listen(const QString &address, quint16 port)
{
    close();
    const QString host = ListeningHost(address);
    // Stored before binding, so endpointText names the request even when listening fails.
    m_address = host;
    m_port = port;

    ListenFailure failure;
    m_fds = BindListening(host, port, SOCK_STREAM,
                          [this](const sockaddr_storage &a, socklen_t length, bool dualStack, int &code) {
                              return open(a, length, dualStack, code);
                          },
                          failure);
    if (m_fds.empty())
        return failure;

    // For port 0 this is the port the system chose. A second socket shares it, because
    // BindListening binds it to the first one's port.
    m_port = BoundPort(m_fds.front());
    for (int fd : m_fds) {
        auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // Each lambda captures its own fd, so a wake on one socket accepts from that socket alone.
        connect(n, &QSocketNotifier::activated, this, [this, fd] { acceptFrom(fd); });
        m_notifiers.push_back(n);
    }
    return {};
}

void ListenSocket::close()
{
    for (QSocketNotifier *n : m_notifiers) {
        n->setEnabled(false); // unregisters before the descriptor number can be reused
        n->disconnect();
        // deleteLater rather than delete, because close can run inside a notifier's activated
        // signal through acceptFrom's OnAccept.
        n->deleteLater();
    }
    m_notifiers.clear();
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

QString ListenSocket::endpointText() const
{
    return m_address.isEmpty() ? QStringLiteral("*:%1").arg(m_port) : HostPortText(m_address, m_port);
}

void ListenSocket::acceptFrom(int listener)
{
    // At most AcceptsPerTurn clients are accepted per wake. The notifier fires again while more
    // are queued.
    for (int i = 0; i < AcceptsPerTurn; ++i) {
        ResolvedAddress peer;
        // accept4 reads the buffer size from length and writes back the size of the peer's
        // address.
        peer.length = sizeof peer.address;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer.address), &peer.length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: none left; an aborted connect or a lack of descriptors is tried again on the next wake
        if (OnAccept)
            OnAccept(fd, peer);
        else
            ::close(fd);
        // OnAccept may have closed this listener, leaving m_fds empty and `listener` closed, so
        // the loop stops.
        if (!isListening())
            return;
    }
}

} // namespace velmora
