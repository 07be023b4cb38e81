#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <sys/socket.h>

#include <functional>

namespace velmora {

// One address of a lookup as the socket layer takes it: a sockaddr_in or a sockaddr_in6 (with its scope).
// Its port is set when connecting.
struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family() const { return address.ss_family; }
};

// Result of a name lookup: every address in the resolver's order, or the resolver's error code.
struct LookupResult {
    bool ok = false;
    QList<ResolvedAddress> addresses;
    int errorCode = 0;
};

// Looks a host up for IPv4 and IPv6 addresses alike; an address text resolves to itself, and an IPv6 address
// in brackets as URLs write it ("[::1]") is taken without them. Blocks: runs off the GUI thread.
LookupResult LookUpHost(const QString &host);

// Resolves a host name off the GUI thread; `done` must be called on the GUI thread (queued) exactly once.
// Tests replace it to produce lookup failures without any DNS traffic.
using Resolver = std::function<void(const QString &host, QObject *context, std::function<void(LookupResult)> done)>;
Resolver DefaultResolver();

} // namespace velmora
