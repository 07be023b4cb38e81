/*
 * Turns a listener's requested host and port into bound sockets. The binding itself is done by a
 * caller-supplied BindOne, so this code only chooses which addresses to try and in what order. For
 * all addresses it first tries one dual-stack IPv6 socket. If that fails for a reason other than
 * EADDRINUSE or EACCES, it binds IPv4, then an IPv6-only socket on the port IPv4 got. A non-empty
 * host is parsed as a numeric address and bound once. When nothing binds, the caller's
 * ListenFailure gets the system code and its text.
 */
#include "net/listenaddress.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace velmora {

QString ListeningHost(const QString &address)
{
    QString host = address.trimmed();
    // Brackets come off only when both ends are present: "[::1]" becomes "::1", while "[::1" is
    // passed on unchanged.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

void SetAddressPort(sockaddr_storage &address, quint16 port)
{
    // Any family other than AF_INET6 is written as IPv4, and the port goes in network byte order.
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in &>(address).sin_port = htons(port);
}

quint16 BoundPort(int fd)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    // The port is read back from the system rather than taken from the request, so a request for
    // port 0 yields the port the system picked.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) < 0)
        return 0;
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(a).sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in &>(a).sin_port);
}

std::vector<int> BindListening(const QString &host, quint16 port, int socketType, const BindOne &bind,
                               ListenFailure &failure)
{
    std::vector<int> fds;
    int code = 0;
    if (host.isEmpty()) {
        sockaddr_storage any6{};
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(any6);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(port);
        // The failure code lands in `code`, which both the fallback check below and the final
        // failure report read.
        int fd = bind(any6, sizeof(sockaddr_in6), true, code);
        if (fd >= 0) {
            fds.push_back(fd);
        } else if (code != EADDRINUSE && code != EACCES) {
            sockaddr_storage any4{};
            auto &a4 = reinterpret_cast<sockaddr_in &>(any4);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_ANY);
            a4.sin_port = htons(port);
            fd = bind(any4, sizeof(sockaddr_in), false, code);
            if (fd >= 0) {
                fds.push_back(fd);
                // The same port on IPv6 too, where the system has IPv6 at all.
                SetAddressPort(any6, BoundPort(fd));
                int code6 = 0;
                const int fd6 = bind(any6, sizeof(sockaddr_in6), false, code6);
                // A failed IPv6 bind here is not reported: code6 is dropped, and listening goes on
                // with IPv4 alone.
                if (fd6 >= 0)
                    fds.push_back(fd6);
            }
        }
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = socketType;
        // AI_NUMERICHOST makes getaddrinfo parse the text only, without a name lookup. AI_PASSIVE
        // asks for an address fit for bind.
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        addrinfo *found = nullptr;
        const int status = ::getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found);
        if (status != 0 || !found) {
            // With EAI_SYSTEM the cause is in errno. Any other status is a resolver code, reported
            // with gai_strerror's text.
            failure = {status == EAI_SYSTEM ? errno : status, QString::fromLocal8Bit(::gai_strerror(status))};
            return {};
        }
        sockaddr_storage a{};
        // Only the first result is used, and it is copied out before freeaddrinfo releases it.
        std::memcpy(&a, found->ai_addr, found->ai_addrlen);
        const socklen_t length = found->ai_addrlen;
        ::freeaddrinfo(found);
        SetAddressPort(a, port);
        const int fd = bind(a, length, false, code);
        if (fd >= 0)
            fds.push_back(fd);
    }
    // `code` holds the last failed bind's code, so after a dual-stack EADDRINUSE that is the code
    // reported.
    if (fds.empty())
        failure = {code, QString::fromLocal8Bit(std::strerror(code))};
    return fds;
}

} // namespace velmora
