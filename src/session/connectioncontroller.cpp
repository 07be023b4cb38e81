/*
 * Owns one outgoing TCP client, a TCP listener with its accepted clients, and a UDP session made
 * on first use, and routes connecting, listening, sending and logging among them. Each TCP
 * connection pairs a socket with a ReceiveLogger. wire installs the socket handlers that feed that
 * logger and write log entries, and tap makes the logger re-emit received bytes through the
 * received signal only while something is connected to it. While UDP is open, opening or
 * listening, most calls go to the UdpSession. Otherwise, listening decides whether sends go to the
 * client or to the accepted clients. Every connection gets a fresh id from m_lastId, which isOpen
 * and sendTo take to reach it again.
 */
#include "session/connectioncontroller.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/hostport.h"
#include "core/inttext.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "net/listensocket.h"
#include "net/udpsocket.h"
#include "session/receivelogger.h"
#include "session/udpsession.h"

#include <QMetaMethod>
#include <QPointer>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmora {

// Pairs a socket with the logger of its received data. The socket is deleted by the destructor or,
// for an accepted client that left, by deleteLater.
struct ConnectionController::Connection {
    Connection(TClientSocket *s, EntryLog &log) : socket(s), logger(log) {}
    TClientSocket *socket;
    ReceiveLogger logger;
    bool accepted = false;
    bool ended = false; // an accepted client that left; removed once its handlers are done
    // Renewed by each connectTo of the client, so an id from an earlier connection no longer finds
    // it.
    quint64 id = 0;
};

namespace {

// Adapts a TClientSocket to the ConnectionSink that SendPacket writes to, forwarding each call
// unchanged.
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
    // Read by callers as their result: true once at least one SEND entry was written through this
    // sink.
    bool logged = false;

private:
    EntryLog &m_log;
};

// Used only together with options whose PreviewFirst has been cleared, so a packet sent to several
// targets is previewed once at most.
class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

QByteArray peerText(const Endpoints &e)
{
    return "RemoteIP: " + e.peerAddress.toLatin1() + ", RemotePort: " + QByteArray::number(e.peerPort);
}

} // namespace

// Returns the certificate and key paths in the velmora config folder. When both files exist, it
// returns at once and leaves failure untouched. Otherwise it makes the folder and a self-signed
// pair for this host, with any error text put into failure. The paths are returned even on
// failure, so callers must check failure first.
TlsServerIdentity DefaultServerIdentity(QString &failure)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velmora");
    const TlsServerIdentity identity {folder + QStringLiteral("/tls-server.pem"), folder + QStringLiteral("/tls-server.key")};
    if (QFile::exists(identity.certificateFile) && QFile::exists(identity.keyFile))
        return identity;
    if (!QDir().mkpath(folder)) {
        failure = QStringLiteral("cannot make ") + folder;
        return identity;
    }
    failure = TlsSession::makeSelfSigned(QSysInfo::machineHostName(), identity);
    return identity;
}

ConnectionController::ConnectionController(LogDocument &log, QObject *parent, EntryLog::Clock clock)
    : QObject(parent)
    , m_log(log, std::move(clock))
{
    auto *client = new TClientSocket(this);
    client->setObjectName(QStringLiteral("sockClient"));
    // With no judge set, a peer certificate is accepted only when it carries no reason text.
    client->OnCertificate = [this](const PeerCertificate &certificate) {
        return m_certificateJudge ? m_certificateJudge(certificate) : certificate.reason.isEmpty();
    };
    m_client = std::make_unique<Connection>(client, m_log);
    wire(*m_client);
}

ConnectionController::~ConnectionController()
{
    // The sockets go first, so that no notification reaches a half-destroyed logger.
    m_udp.reset();
    delete m_listener;
    for (const auto &c : m_accepted)
        delete c->socket;
    delete m_client->socket;
}

qint32 ConnectionController::PortNumber(const QByteArray &text)
{
    // The result is range-checked after StrToIntDef, which is given 8080 as its default. A result
    // of 70000 throws ESocketError.
    const qint32 port = StrToIntDef(text, 8080);
    if (port < 0 || port > 65535)
        throw ESocketError(QStringLiteral("Invalid port number %1").arg(port));
    return port;
}

void ConnectionController::wire(Connection &c)
{
    TClientSocket *socket = c.socket;
    ReceiveLogger *logger = &c.logger;
    // Split mode and checksum are copied in here, so a client accepted later gets the settings
    // made before it came.
    logger->setSplitMode(m_splitMode);
    logger->setChecksum(m_checksum);
    // m_lastId is shared with the UDP session's id source in makeUdp, so ids stay distinct across
    // TCP and UDP connections.
    c.id = ++m_lastId;
    tap(c);
    // Taken by value here: accept sets accepted before calling wire, so accepted clients take the
    // TLS branch of OnConnect.
    const bool accepted = c.accepted;
    socket->OnConnect = [this, socket, logger, accepted] {
        RunGuarded([&] {
            if (accepted) {
                // Only a TLS client is told of again, once its handshake is done.
                const TlsSummary tls = socket->tlsSummary();
                m_log.entry("Client TLS established. " + peerText(logger->endpoints())
                            + TextToBytes(QStringLiteral(", Protocol: %1, Cipher: %2").arg(tls.protocol, tls.cipher)));
                return;
            }
            logger->setEndpoints(socket->endpoints());
            m_log.entry(ConnectedEntryText(logger->endpoints()));
            const TlsSummary tls = socket->tlsSummary();
            if (!tls.protocol.isEmpty())
                m_log.entry(TextToBytes(QStringLiteral("TLS established. Protocol: %1, Cipher: %2, Peer: %3")
                                            .arg(tls.protocol, tls.cipher, tls.peerSubject)));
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
    Connection *connection = &c;
    // The Connection pointer stays valid while the handler runs, because clientEnded only queues
    // its removal. clientEnded ignores repeated calls for the same client.
    socket->OnStateChange = [this, connection] {
        if (connection->accepted && !connection->socket->IsConnected())
            clientEnded(connection);
        emit stateChanged();
    };
}

TClientSocket *ConnectionController::client() const
{
    return m_client->socket;
}

UdpSession *ConnectionController::makeUdp()
{
    if (!m_udp) {
        // Made once and kept. It is given the shared id counter and then tapped, so an existing
        // receiver also sees UDP data.
        m_udp = std::make_unique<UdpSession>(m_log, [this] { return ++m_lastId; });
        m_udp->stateChanged = [this] { emit stateChanged(); };
        tapUdp();
    }
    return m_udp.get();
}

bool ConnectionController::udpActive() const
{
    // A UDP session that has closed counts as inactive, so the TCP paths take over again.
    return m_udp && (m_udp->isOpen() || m_udp->isOpening() || m_udp->isListening());
}

Transport ConnectionController::transport() const
{
    return udpActive() ? Transport::Udp : Transport::Tcp;
}

void ConnectionController::connectTo(const QString &host, qint32 port, const TlsOptions &tls, Transport transport)
{
    if (isListening())
        throw ESocketError(QStringLiteral("Stop listening before connecting"));
    // Remembered for reconnect before anything can throw or fail.
    m_lastHost = host;
    m_lastPort = port;
    m_lastTls = tls;
    m_lastTransport = transport;
    if (transport == Transport::Udp) {
        // Going over UDP closes the TCP client first, and connectionEnded logs any unfinished
        // frame it held.
        m_client->socket->CloseConnection();
        m_client->logger.connectionEnded();
        makeUdp()->open(host, port);
        return;
    }
    if (m_udp)
        m_udp->close();
    Connection &c = *m_client;
    c.logger.connectionEnded();
    c.socket->setHost(host);
    c.socket->setPort(port);
    c.socket->setTls(tls);
    // A fresh id means a reply queued for the previous connection finds no open connection instead
    // of going out on this one.
    c.id = ++m_lastId;
    c.socket->BeginConnect();
}

bool ConnectionController::canReconnect() const
{
    // Needs a remembered port and nothing connected, connecting or listening, over TCP or UDP.
    return m_lastPort >= 0 && !isConnected() && !client()->IsConnecting() && !isListening()
        && !(m_udp && m_udp->isOpening());
}

void ConnectionController::reconnect()
{
    if (canReconnect())
        connectTo(m_lastHost, m_lastPort, m_lastTls, m_lastTransport);
}

void ConnectionController::closeConnection()
{
    // Kept for the next socket: this may run inside one of its own handlers.
    if (m_udp && !m_udp->isListening())
        m_udp->close();
    Connection &c = *m_client;
    c.socket->CloseConnection();
    c.logger.connectionEnded();
}

bool ConnectionController::isConnected() const
{
    return client()->IsConnected() || (m_udp && m_udp->isOpen());
}

void ConnectionController::poll()
{
    // Lets the client's logger flush a frame left unfinished once the socket is no longer
    // connected.
    if (!m_client->socket->IsConnected())
        m_client->logger.connectionEnded();
    if (udpActive())
        m_udp->poll();
}

void ConnectionController::setSplitMode(int mode)
{
    // Kept for connections wired later, as well as applied to the existing ones.
    m_splitMode = mode;
    m_client->logger.setSplitMode(mode);
    for (const auto &c : m_accepted)
        c->logger.setSplitMode(mode);
}

void ConnectionController::setChecksum(const ChecksumChoice &choice)
{
    m_checksum = choice;
    m_client->logger.setChecksum(choice);
    for (const auto &c : m_accepted)
        c->logger.setChecksum(choice);
}

bool ConnectionController::listen(const QString &address, qint32 port, const TlsOptions &tls, Transport transport)
{
    if (isConnected())
        throw ESocketError(QStringLiteral("Disconnect before listening"));
    // Checked here for the UDP path; the same range is enforced by PortNumber for text input.
    if (port < 0 || port > 65535)
        throw ESocketError(QStringLiteral("Invalid port number %1").arg(port));
    // At most one listener exists: any earlier TCP or UDP listener is stopped first.
    stopListening();
    if (transport == Transport::Udp) {
        UdpSession *udp = makeUdp();
        udp->setMaxPeers(m_maxClients);
        return udp->listen(address, quint16(port));
    }
    auto *listener = new ListenSocket(this);
    listener->setObjectName(QStringLiteral("listener"));
    const ListenFailure failure = listener->listen(address, quint16(port));
    // A bind failure is logged as an error entry, and the listener is deleted again.
    if (failure.code != 0) {
        m_log.entry(ErrorEntryText(failure.code, failure.reason, listener->endpointText(), 0));
        delete listener;
        return false;
    }
    QByteArray tlsNote;
    m_listenIdentity.reset();
    if (tls.enabled) {
        TlsServerIdentity identity {tls.certificateFile, tls.keyFile};
        QString failure;
        // Only when both paths are empty is the default identity used. A certificate given without
        // its key, or the reverse, is reported by the checks below.
        if (identity.certificateFile.isEmpty() && identity.keyFile.isEmpty())
            identity = DefaultServerIdentity(failure);
        if (failure.isEmpty() && identity.certificateFile.isEmpty())
            failure = QStringLiteral("a key needs its certificate");
        const QString fingerprint = failure.isEmpty() ? TlsSession::fileFingerprint(identity.certificateFile) : QString();
        if (failure.isEmpty() && fingerprint.isEmpty())
            failure = QStringLiteral("no certificate in ") + identity.certificateFile;
        if (failure.isEmpty() && identity.keyFile.isEmpty())
            failure = QStringLiteral("a certificate needs its key");
        // The key is read for each client: one that cannot be used would fail every handshake.
        if (failure.isEmpty())
            failure = TlsSession::serverIdentityError(identity);
        if (!failure.isEmpty()) {
            m_log.entry(ErrorEntryText(EPROTO, QStringLiteral("TLS: ") + failure, listener->endpointText(), 0));
            delete listener;
            return false;
        }
        m_listenIdentity = identity;
        // The certificate's SHA-256 fingerprint goes into the Listening entry, so the peer's view
        // can be checked against it.
        tlsNote = ", TLS, SHA-256 " + fingerprint.toLatin1();
    }
    // Installed only after the TLS checks passed, so a listener that fails them never hands over a
    // client.
    listener->OnAccept = [this](int fd, const ResolvedAddress &peer) { RunGuarded([&] { accept(fd, peer); }); };
    m_listener = listener;
    m_log.entry("Listening on " + listener->endpointText().toLatin1() + tlsNote);
    emit stateChanged();
    return true;
}

void ConnectionController::stopListening()
{
    if (m_udp && m_udp->isListening())
        m_udp->close();
    if (!m_listener)
        return;
    // Each client's end is logged as it goes, the listener's last.
    for (const auto &c : m_accepted) {
        // Closing a client logs its end through its state handler; clients already ended are
        // skipped.
        if (!c->ended)
            c->socket->CloseConnection();
    }
    // Taken before the delete, since the text comes from the listener.
    const QByteArray endpoint = m_listener->endpointText().toLatin1();
    delete m_listener;
    m_listener = nullptr;
    m_log.entry("Stopped listening on " + endpoint);
    emit stateChanged();
}

bool ConnectionController::isListening() const
{
    return m_listener != nullptr || (m_udp && m_udp->isListening());
}

QString ConnectionController::listenEndpoint() const
{
    if (m_udp && m_udp->isListening())
        return m_udp->listenEndpoint();
    return m_listener ? m_listener->endpointText() : QString();
}

quint16 ConnectionController::listenPort() const
{
    if (m_udp && m_udp->isListening())
        return m_udp->listenPort();
    return m_listener ? m_listener->port() : 0;
}

void ConnectionController::accept(int fd, const ResolvedAddress &peer)
{
    // The socket adopts the descriptor before the limit check, so a refused client's entry can
    // still name its peer.
    auto *socket = new TClientSocket(this);
    socket->setObjectName(QStringLiteral("acceptedClient"));
    if (m_listenIdentity)
        socket->setServerTls(*m_listenIdentity);
    socket->adoptAccepted(fd, peer);
    auto client = std::make_unique<Connection>(socket, m_log);
    client->accepted = true;
    client->logger.setEndpoints(socket->endpoints());
    const Endpoints &ends = client->logger.endpoints();
    // At the limit, the refused socket is deleted at once and never wired.
    if (clientCount() >= m_maxClients) {
        delete socket;
        m_log.entry("Client refused: " + QByteArray::number(m_maxClients) + " clients connected. " + peerText(ends));
        return;
    }
    wire(*client);
    m_accepted.push_back(std::move(client));
    m_log.entry("Client connected. " + peerText(ends) + ", LocalPort: " + QByteArray::number(ends.localPort));
    emit stateChanged();
}

void ConnectionController::clientEnded(Connection *client)
{
    // Only the first call for a client logs its end.
    if (client->ended)
        return;
    client->ended = true;
    client->logger.connectionEnded();
    m_log.entry("Client disconnected. " + peerText(client->logger.endpoints()));
    // Clearing the target means later sends go to every client again.
    if (m_target == client)
        m_target = nullptr;
    // Removed once the socket's own handler, which told of the end, has returned.
    QMetaObject::invokeMethod(this, [this, client] {
        // Looked up by pointer again, because the entry may already have left m_accepted when the
        // queued call runs.
        const auto it = std::find_if(m_accepted.begin(), m_accepted.end(), [&](const auto &c) { return c.get() == client; });
        if (it == m_accepted.end())
            return;
        (*it)->socket->deleteLater();
        m_accepted.erase(it);
    }, Qt::QueuedConnection);
}

QStringList ConnectionController::clientNames() const
{
    if (m_udp && m_udp->isListening())
        return m_udp->peerNames();
    QStringList names;
    // Clients that ended are skipped, so this order matches the indices used by setSendTarget and
    // sendTarget.
    for (const auto &c : m_accepted) {
        if (!c->ended)
            names << HostPortText(c->logger.endpoints().peerAddress, c->logger.endpoints().peerPort);
    }
    return names;
}

void ConnectionController::setSendTarget(int client)
{
    if (m_udp && m_udp->isListening())
        m_udp->setTarget(client);
    m_target = nullptr;
    // The index counts only clients that have not ended. With A ended and B, C open, index 1 picks
    // C. An index matching no client, such as -1, leaves m_target null, which means every client.
    int i = 0;
    for (const auto &c : m_accepted) {
        if (c->ended)
            continue;
        if (i++ == client)
            m_target = c.get();
    }
}

int ConnectionController::sendTarget() const
{
    if (m_udp && m_udp->isListening())
        return m_udp->target();
    // Returns -1 when no single client is chosen, that is, when every client is a target.
    int i = 0;
    for (const auto &c : m_accepted) {
        if (c->ended)
            continue;
        if (c.get() == m_target)
            return i;
        ++i;
    }
    return -1;
}

quint64 ConnectionController::sendTargetId() const
{
    if (m_udp && m_udp->isListening())
        return m_udp->targetId();
    // 0 stands for no single client, the case send checks before treating a vanished chosen client
    // as a reason not to send.
    return m_target ? m_target->id : 0;
}

void ConnectionController::disconnectClient()
{
    if (m_udp && m_udp->isListening()) {
        m_udp->forgetTarget();
        return;
    }
    // Chosen first: a client's end sends the rest to every client. A TLS client still in its handshake, which
    // is not sent to yet, is closed too.
    std::vector<TClientSocket *> chosen;
    for (const auto &c : m_accepted) {
        if (!c->ended && (!m_target || m_target == c.get()))
            chosen.push_back(c->socket);
    }
    for (TClientSocket *socket : chosen)
        socket->CloseConnection();
}

std::vector<ConnectionController::Connection *> ConnectionController::sendTargets() const
{
    // Without a listener the single client is the only target, whether or not it is connected.
    if (!isListening())
        return {m_client.get()};
    std::vector<Connection *> targets;
    for (const auto &c : m_accepted) {
        // A TLS client is sent to once its handshake is done.
        if (!c->ended && (!m_target || m_target == c.get()) && c->socket->IsConnected())
            targets.push_back(c.get());
    }
    return targets;
}

bool ConnectionController::canSend() const
{
    if (udpActive())
        return m_udp->canSend();
    // Listening with no clients, or neither listening nor connected, means nothing can be sent.
    return isListening() ? clientCount() > 0 : isConnected();
}

qint64 ConnectionController::queuedCount() const
{
    // The largest backlog among the targets: queues of 0, 300 and 120 give 300.
    qint64 most = 0;
    for (const Connection *c : sendTargets())
        most = qMax(most, c->socket->QueuedCount());
    return most;
}

bool ConnectionController::send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview)
{
    if (udpActive())
        return m_udp->send(text, options, preview);
    SendLog log(m_log);
    if (!isListening()) {
        SocketSink connection(*m_client->socket);
        SendPacket(text, options, preview, connection, log);
        return log.logged;
    }
    if (sendTargets().empty())
        return false;
    // One preview for the packet, then the same packet to every client, each with its SEND entry. The
    // clients are taken once it is answered, since they come and go while it is open; a chosen client that
    // left gets nothing, and neither do the others.
    const quint64 chosen = sendTargetId();
    if (options.PreviewFirst && preview.Execute(HexDump(ComposePacket(text, options))) != 1)
        return false;
    // Checked again after the preview, which may take a while: the listener may have stopped or
    // the chosen client gone meanwhile.
    if (!isListening() || (chosen != 0 && !connection(chosen)))
        return false;
    const std::vector<Connection *> targets = sendTargets();
    ComposeOptions once = options;
    once.PreviewFirst = false;
    NoPreview none;
    for (Connection *c : targets) {
        if (c->ended)
            continue; // left during an earlier send of this one
        SocketSink connection(*c->socket);
        SendPacket(text, once, none, connection, log);
    }
    // True when at least one client got the packet and its SEND entry.
    return log.logged;
}

bool ConnectionController::sendsInBatches() const
{
    // TCP always sends in batches; UDP does only when opened as a client, not while listening.
    return !udpActive() || (m_udp->isOpen() && !m_udp->isListening());
}

qint64 ConnectionController::sendRepeated(const QByteArray &packet, qint64 count)
{
    // A listening UDP session cannot repeat, so -1 is returned as for having no target.
    if (udpActive())
        return sendsInBatches() ? sendRepeatedUdp(packet, count) : -1;
    const std::vector<Connection *> targets = sendTargets();
    if (targets.empty() || count <= 0)
        return targets.empty() ? -1 : 0;
    const std::span<const QByteArray> one(&packet, 1);
    // The first target decides the count: it gets no queued rest. Every other target then gets
    // that many, with its rest queued. For example, 100 asked and 60 taken leaves each other
    // client 60 too, and 60 is returned.
    const qint64 sent = sendBatch(*targets.front(), one, count, false);
    if (sent <= 0)
        return sent;
    for (size_t i = 1; i < targets.size(); ++i) {
        if (!targets[i]->ended)
            sendBatch(*targets[i], one, sent, true);
    }
    return sent;
}

qint64 ConnectionController::sendRepeatedUdp(const QByteArray &datagram, qint64 count)
{
    // As over TCP the datagrams are laid out in the log's room and sent from there, with sendmmsg.
    const std::span<const QByteArray> one(&datagram, 1);
    UdpSocket *socket = m_udp->socket();
    const Endpoints ends = socket->endpoints();
    int code = 0;
    // beginSends lays out count copies of the datagram. endSends then logs only the went that left
    // and gives back the room of the rest.
    const qint64 went = socket->sendDatagrams(m_log.beginSends(one, count), nullptr, code);
    m_log.endSends(ends, one, went);
    // A full send buffer only holds the rest back; any other refusal ends the repetition, its entry naming
    // the datagram that did not go.
    if (code == 0 || code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS)
        return went;
    m_log.entry(ErrorEntryText(code, QString::fromLocal8Bit(std::strerror(code)),
                               HostPortText(ends.peerAddress, ends.peerPort), datagram.size()));
    return -1;
}

qint64 ConnectionController::sendAll(std::span<const QByteArray> packets)
{
    const std::vector<Connection *> targets = sendTargets();
    if (targets.empty())
        return -1;
    qint64 sent = -1;
    for (Connection *c : targets) {
        // A target that ended during an earlier send is skipped. The result is the most packets
        // any target took, or -1 if none was sent to.
        if (!c->ended)
            sent = qMax(sent, sendBatch(*c, packets, qint64(packets.size()), true));
    }
    return sent;
}

qint64 ConnectionController::sendBatch(Connection &c, std::span<const QByteArray> packets, qint64 count, bool queueRest)
{
    // The packets are laid out in the log's own store and written to the network from there: the bytes
    // are copied once, and those the network does not take are given back with the room.
    const std::span<const QByteArrayView> views = m_log.beginSends(packets, count);
    // QPointer turns null if the socket is destroyed during the write, so it is not used
    // afterwards.
    const QPointer<TClientSocket> socket(c.socket);
    qint64 taken = socket->SendBatch(views);
    if (queueRest && socket && taken >= 0 && taken < count) {
        // The views lie end to end in the log's store, so the untaken ones go as one block. With 5
        // packets and 2 taken, bytes from the start of view 2 to the end of view 4 are queued, and
        // success counts all 5 as taken.
        const char *rest = views[size_t(taken)].data();
        if (socket->SendBytes(QByteArray(rest, views.back().data() + views.back().size() - rest)) >= 0)
            taken = count;
    }
    if (taken <= 0 || !socket) {
        // With nothing taken or the socket gone, no entry is made, and all the room is given back.
        m_log.endSends({}, packets, 0);
        return taken;
    }
    m_log.endSends(socket->endpoints(), packets, taken);
    return taken;
}

void ConnectionController::connectNotify(const QMetaMethod &signal)
{
    // Only the first receiver of the received signal turns the taps on; later connects, and every
    // other signal, change nothing.
    if (signal != QMetaMethod::fromSignal(&ConnectionController::received) || m_receivers++ > 0)
        return;
    tap(*m_client);
    for (const auto &c : m_accepted)
        tap(*c);
    tapUdp();
}

void ConnectionController::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid method: every connection of this object went at once.
    if (signal.isValid() && signal != QMetaMethod::fromSignal(&ConnectionController::received))
        return;
    // Each disconnect lowers the count, floored at 0; the last one turns every tap off.
    m_receivers = signal.isValid() ? qMax(0, m_receivers - 1) : 0;
    if (m_receivers > 0)
        return;
    tap(*m_client);
    for (const auto &c : m_accepted)
        tap(*c);
    tapUdp();
}

void ConnectionController::tap(Connection &c)
{
    if (m_receivers == 0) {
        // An empty tap lets the logger skip handing bytes out when nobody listens to received.
        c.logger.setEntryTap({});
        return;
    }
    Connection *connection = &c;
    // The id is read through the pointer when the signal is emitted, so a client reconnected with
    // a new id reports the new one.
    c.logger.setEntryTap([this, connection](const QByteArray &bytes) { emit received(connection->id, bytes); });
}

void ConnectionController::tapUdp()
{
    if (!m_udp)
        return;
    if (m_receivers == 0)
        m_udp->tap = nullptr;
    else
        m_udp->tap = [this](quint64 id, const QByteArray &bytes) { emit received(id, bytes); };
}

ConnectionController::Connection *ConnectionController::connection(quint64 id) const
{
    if (m_client->id == id)
        return m_client->socket->IsConnected() ? m_client.get() : nullptr;
    for (const auto &c : m_accepted) {
        if (c->id == id)
            return c->ended ? nullptr : c.get();
    }
    return nullptr;
}

bool ConnectionController::isOpen(quint64 id) const
{
    // UDP ids are checked first, then the TCP client and the accepted clients.
    if (m_udp && m_udp->hasConnection(id))
        return true;
    return connection(id) != nullptr;
}

bool ConnectionController::sendTo(quint64 id, const QByteArray &text, const ComposeOptions &options)
{
    if (m_udp && m_udp->hasConnection(id))
        return m_udp->sendTo(id, text, options);
    Connection *c = connection(id);
    if (!c)
        return false;
    ComposeOptions once = options;
    once.PreviewFirst = false;
    NoPreview none;
    SendLog log(m_log);
    SocketSink sink(*c->socket);
    // Sent to this one connection alone with no preview. The result tells whether the SEND entry
    // was logged.
    SendPacket(text, once, none, sink, log);
    return log.logged;
}

} // namespace velmora
