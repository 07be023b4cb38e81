/*
 * Formats a host and port as one address text, bracketing bare IPv6 hosts.
 */
#include "core/hostport.h"

namespace velmora {

QString HostPortText(const QString &host, qint32 port)
{
    // "::1" gets brackets; "[::1]" and a plain name such as "host" do not.
    const bool bracket = host.contains(QLatin1Char(':')) && !host.contains(QLatin1Char('['))
                         && !host.contains(QLatin1Char(']'));
    const QString shown = bracket ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

} // namespace velmora
