#pragma once

#include "core/packet.h"
#include "session/entrylog.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace velmora {

class LogDocument;
class PreviewSink;
class ReceiveLogger;
class TClientSocket;

// The connections and what they log: connect, disconnect, what each receives (through a receive logger of
// its own), error entries and sends. Each connection keeps its endpoints from the moment it is made.
// The window shows the state; this holds no widget.
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionController(LogDocument &log, QObject *parent = nullptr, EntryLog::Clock clock = {});
    ~ConnectionController() override;

    // The port typed in the connect dialog; raises ESocketError for a number outside 0..65535, which would
    // otherwise reach a different port than the one typed.
    static qint32 PortNumber(const QByteArray &text);

    // The outgoing client connection.
    TClientSocket *client() const;
    EntryLog &log() { return m_log; }

    void connectTo(const QString &host, qint32 port);
    void closeConnection();
    bool isConnected() const;
    // The status poll: a connection that ended without an error (a close by the peer) logs a frame it left
    // incomplete.
    void poll();

    // NoHeader, or the header rule that splits received data into frames, on every connection.
    void setSplitMode(int mode);

    // One send as the Send button makes it: compose, preview, write, then the SEND entry. True when the
    // packet went out (not declined at the preview, not refused).
    bool send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview);

signals:
    // A connection was made or ended, or an attempt failed. Sent from inside the socket's handlers.
    void stateChanged();

private:
    struct Connection;
    void wire(Connection &connection);

    EntryLog m_log;
    int m_splitMode = NoHeader;
    std::vector<std::unique_ptr<Connection>> m_connections; // the client first
};

} // namespace velmora
