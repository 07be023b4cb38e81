#include "session/connectioncontroller.h"

#include "core/errors.h"
#include "core/inttext.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/receivelogger.h"

namespace velmora {

struct ConnectionController::Connection {
    Connection(TClientSocket *s, EntryLog &log) : socket(s), logger(log) {}
    TClientSocket *socket;
    ReceiveLogger logger;
};

namespace {

class SocketSink : public ConnectionSink
{
public:
    explicit SocketSink(TClientSocket &s) : m_socket(s) {}
    qint32 SendBytes(const QByteArray &bytes) override { return m_socket.SendBytes(bytes); }
    QString PeerAddress() override { return m_socket.PeerAddress(); }
    qint32 PeerPort() override { return m_socket.PeerPort(); }
    QString BoundAddress() override { return m_socket.BoundAddress(); }
    qint32 BoundPort() override { return m_socket.BoundPort(); }

private:
    TClientSocket &m_socket;
};

// Logs the SEND entry and notes that the packet went out: an entry is made only for bytes handed over.
class SendLog : public LogSink
{
public:
    explicit SendLog(EntryLog &log) : m_log(log) {}
    void LogSend(const Endpoints &endpoints, qint32 length, const QByteArray &bytes) override
    {
        m_log.dumpEntry(SendEntryHead(endpoints, length), bytes);
        logged = true;
    }
    bool logged = false;

private:
    EntryLog &m_log;
};

} // namespace

ConnectionController::ConnectionController(LogDocument &log, QObject *parent, EntryLog::Clock clock)
    : QObject(parent)
    , m_log(log, std::move(clock))
{
    auto *client = new TClientSocket(this);
    client->setObjectName(QStringLiteral("sockClient"));
    m_connections.push_back(std::make_unique<Connection>(client, m_log));
    wire(*m_connections.front());
}

ConnectionController::~ConnectionController()
{
    // The sockets go first, so that no notification reaches a half-destroyed logger.
    for (const auto &c : m_connections)
        delete c->socket;
}

qint32 ConnectionController::PortNumber(const QByteArray &text)
{
    const qint32 port = StrToIntDef(text, 8080);
    if (port < 0 || port > 65535)
        throw ESocketError(QStringLiteral("Invalid port number %1").arg(port));
    return port;
}

void ConnectionController::wire(Connection &c)
{
    TClientSocket *socket = c.socket;
    ReceiveLogger *logger = &c.logger;
    logger->setSplitMode(m_splitMode);
    socket->OnConnect = [this, socket, logger] {
        RunGuarded([&] {
            logger->setEndpoints(socket->endpoints());
            m_log.entry(ConnectedEntryText(logger->endpoints()));
        });
    };
    socket->OnRead = [socket, logger] { RunGuarded([&] { logger->read(*socket); }); };
    socket->OnError = [this, socket, logger](TErrorEvent, int &errorCode) {
        RunGuarded([&] {
            // An error ends the connection; the bytes of a frame that cannot complete now are logged before it.
            logger->connectionEnded();
            const SocketErrorDetail &about = socket->ErrorDetail();
            m_log.entry(ErrorEntryText(errorCode, about.reason, about.target, about.unsentBytes));
            errorCode = 0;
        });
    };
    socket->OnStateChange = [this] { emit stateChanged(); };
}

TClientSocket *ConnectionController::client() const
{
    return m_connections.front()->socket;
}

void ConnectionController::connectTo(const QString &host, qint32 port)
{
    Connection &c = *m_connections.front();
    c.logger.connectionEnded();
    c.socket->setHost(host);
    c.socket->setPort(port);
    c.socket->BeginConnect();
}

void ConnectionController::closeConnection()
{
    Connection &c = *m_connections.front();
    c.socket->CloseConnection();
    c.logger.connectionEnded();
}

bool ConnectionController::isConnected() const
{
    return client()->IsConnected();
}

void ConnectionController::poll()
{
    for (const auto &c : m_connections) {
        if (!c->socket->IsConnected())
            c->logger.connectionEnded();
    }
}

void ConnectionController::setSplitMode(int mode)
{
    m_splitMode = mode;
    for (const auto &c : m_connections)
        c->logger.setSplitMode(mode);
}

bool ConnectionController::send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview)
{
    SocketSink connection(*client());
    SendLog log(m_log);
    SendPacket(text, options, preview, connection, log);
    return log.logged;
}

} // namespace velmora
