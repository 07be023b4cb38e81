#include "core/send.h"

#include "core/hex.h"

namespace velmora {

void SendPacket(const QByteArray &composeText, const ComposeOptions &options, PreviewSink &preview,
                ConnectionSink &connection, LogSink &log)
{
    const QByteArray packet = ComposePacket(composeText, options);
    if (options.PreviewFirst && preview.Execute(HexDump(packet)) != 1)
        return;

    // A refused write, or none at all without an open connection, has its error entry from the connection;
    // a SEND entry would claim bytes that never left.
    if (connection.SendBytes(packet) < 0)
        return;
    Endpoints endpoints;
    endpoints.peerAddress = connection.PeerAddress();
    endpoints.peerPort = connection.PeerPort();
    endpoints.localAddress = connection.BoundAddress();
    endpoints.localPort = connection.BoundPort();
    log.LogSend(endpoints, qint32(packet.size()), packet);
}

} // namespace velmora
