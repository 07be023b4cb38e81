#pragma once

#include "core/endpoints.h"
#include "core/packet.h"

#include <QByteArray>
#include <QString>

namespace velmora {

// Shows a dump modally; 1 means "send", anything else drops the packet.
class PreviewSink
{
public:
    virtual ~PreviewSink() = default;
    virtual int Execute(const QByteArray &dumpText) = 0;
};

// The open connection: takes every byte of a packet in one call and reports its endpoints. SendBytes returns
// a negative count when nothing was handed over (no open connection, or the network refused); the
// connection reports that failure itself.
class ConnectionSink
{
public:
    virtual ~ConnectionSink() = default;
    virtual qint32 SendBytes(const QByteArray &bytes) = 0;
    virtual QString PeerAddress() = 0;
    virtual qint32 PeerPort() = 0;
    virtual QString BoundAddress() = 0;
    virtual qint32 BoundPort() = 0;
};

// Appends the SEND entry for the packet's bytes (its dump is rendered from them, as the preview's is).
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void LogSend(const Endpoints &endpoints, qint32 length, const QByteArray &bytes) = 0;
};

// Compose, optionally preview, write, then log. Catches nothing: a sink's failure ends the send there.
void SendPacket(const QByteArray &composeText, const ComposeOptions &options, PreviewSink &preview,
                ConnectionSink &connection, LogSink &log);

} // namespace velmora
