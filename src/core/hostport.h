#pragma once

#include <QString>

namespace velmora {

// host ":" port, with a bare IPv6 address in brackets so that its colons stay apart from the port's.
// A host that holds a bracket already is shown as it is, never bracketed twice.
QString HostPortText(const QString &host, qint32 port);

} // namespace velmora
