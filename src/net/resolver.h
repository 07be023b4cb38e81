#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

// Result of a name lookup: the first IPv4 address (host byte order) or the resolver's error code.
struct LookupResult {
    bool ok = false;
    quint32 address = 0;
    int errorCode = 0;
};
// Resolves a host name off the GUI thread; `done` must be called on the GUI thread (queued) exactly once.
// Tests replace it to produce lookup failures without any DNS traffic.
using Resolver = std::function<void(const QString &host, QObject *context, std::function<void(LookupResult)> done)>;
Resolver DefaultResolver();

} // namespace velmora
