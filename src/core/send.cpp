#include "core/send.h"

#include "core/hex.h"

namespace velmora {

void SendPacket(const QByteArray &composeText, const ComposeOptions &options, PreviewSink &preview,
                ConnectionSink &connection, LogSink &log)
{
    const QByteArray packet = ComposePacket(composeText, options);
    if (options.PreviewFirst && preview.Execute(HexDump(packet)) != 1)
        return;

    connection.SendBytes(packet);
    const QString peerAddress = connection.PeerAddress();
    const qint32 peerPort = connection.PeerPort();
    const QString localAddress = connection.BoundAddress();
    const qint32 localPort = connection.BoundPort();
    log.LogSend(localAddress, localPort, peerAddress, peerPort, qint32(packet.size()), HexDump(packet));
}

} // namespace velmora
