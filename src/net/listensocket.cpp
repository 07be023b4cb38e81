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

void setPort(sockaddr_storage &a, quint16 port)
{
    if (a.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(a).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in &>(a).sin_port = htons(port);
}

quint16 portOf(int fd)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) < 0)
        return 0;
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(a).sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in &>(a).sin_port);
}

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
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) {
        const int only = dualStack ? 0 : 1;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) < 0 && dualStack) {
            code = errno;
            ::close(fd);
            return -1;
        }
    }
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
    QString host = address.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    m_address = host;
    m_port = port;

    int code = 0;
    if (host.isEmpty()) {
        // All addresses: IPv6 with IPv4 mapped into it where the system allows, else one socket of each.
        sockaddr_storage any6{};
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(any6);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(port);
        int fd = open(any6, sizeof(sockaddr_in6), true, code);
        if (fd >= 0) {
            m_fds.push_back(fd);
        } else if (code != EADDRINUSE && code != EACCES) {
            sockaddr_storage any4{};
            auto &a4 = reinterpret_cast<sockaddr_in &>(any4);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_ANY);
            a4.sin_port = htons(port);
            fd = open(any4, sizeof(sockaddr_in), false, code);
            if (fd >= 0) {
                m_fds.push_back(fd);
                // The same port on IPv6 too, where the system has IPv6 at all.
                setPort(any6, portOf(fd));
                int code6 = 0;
                const int fd6 = open(any6, sizeof(sockaddr_in6), false, code6);
                if (fd6 >= 0)
                    m_fds.push_back(fd6);
            }
        }
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        addrinfo *found = nullptr;
        const int status = ::getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found);
        if (status != 0 || !found)
            return {status == EAI_SYSTEM ? errno : status, QString::fromLocal8Bit(::gai_strerror(status))};
        sockaddr_storage a{};
        std::memcpy(&a, found->ai_addr, found->ai_addrlen);
        const socklen_t length = found->ai_addrlen;
        ::freeaddrinfo(found);
        setPort(a, port);
        const int fd = open(a, length, false, code);
        if (fd >= 0)
            m_fds.push_back(fd);
    }
    if (m_fds.empty())
        return {code, QString::fromLocal8Bit(std::strerror(code))};

    m_port = portOf(m_fds.front());
    for (int fd : m_fds) {
        auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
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
    for (int i = 0; i < AcceptsPerTurn; ++i) {
        ResolvedAddress peer;
        peer.length = sizeof peer.address;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer.address), &peer.length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: none left; an aborted connect or a lack of descriptors is tried again on the next wake
        if (OnAccept)
            OnAccept(fd, peer);
        else
            ::close(fd);
        if (!isListening())
            return;
    }
}

} // namespace velmora
