#include "cli/commandsession.h"

#include "core/errors.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/dumpfile.h"
#include "net/clientsocket.h"
#include "session/sequencerunner.h"
#include "session/udpsession.h"
#include "settings/settingspath.h"
#include "settings/truststore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace velmora {

namespace {

class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

// 0 once all is written, else the reason the output failed; a reader that has gone (EPIPE) is no failure.
int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever started the program: room is waited for, as a blocking
            // one waits, rather than the entries dropped.
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, -1);
            continue;
        }
        if (n < 0 && errno == EPIPE)
            return 0; // nobody reads any more; the session still ends as it would
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= n;
    }
    return 0;
}

// A frame whose length header matches its size: a frame the connection's end cut short is logged as well,
// but it is not one of the frames waited for.
bool isWholeFrame(const QByteArray &bytes, int headerMode)
{
    if (bytes.size() < 2)
        return false;
    const qsizetype length = (uchar(bytes[0]) << 8) | uchar(bytes[1]);
    return headerMode == IncludeHeader ? length == bytes.size() : length + 2 == bytes.size();
}

bool sameFingerprint(const QString &a, const QString &b)
{
    return !a.isEmpty() && NormalizedFingerprint(a) == NormalizedFingerprint(b);
}

} // namespace

CommandSession::CommandSession(CommandRequest request, int output, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_output(output)
    , m_connections(m_document)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &CommandSession::waitEnded);
    connect(&m_document, &LogDocument::appended, this, &CommandSession::writeAppended);
    // Decided once the socket's handlers are done: the state changes before the connection's entry or
    // its error entry is logged.
    connect(&m_connections, &ConnectionController::stateChanged, this, &CommandSession::stateChanged, Qt::QueuedConnection);
    if (m_request.kind == CommandRequest::Run) {
        m_runner = std::make_unique<SequenceRunner>(m_connections, [this](const QByteArray &name) -> std::optional<ComposeDraft> {
            for (const SavedMessage &m : m_request.messages) {
                if (m.name == name)
                    return m.draft;
            }
            return std::nullopt;
        });
        connect(m_runner.get(), &SequenceRunner::finished, this, [this](bool passed) { finish(m_failed ? 1 : passed ? 0 : 3); });
    }
    if (m_request.frames > 0)
        connect(&m_connections, &ConnectionController::received, this, [this](quint64, const QByteArray &bytes) { received(bytes); });
}

CommandSession::~CommandSession() = default;

void CommandSession::start()
{
    if (!m_request.dumpFile.isEmpty()) {
        // The target is checked and its temporary file made before anything is sent.
        try {
            m_dump = std::make_unique<DumpFileWriter>(m_request.dumpFile);
        } catch (const Error &e) {
            std::fprintf(stderr, "velmora: %s\n", qPrintable(e.message()));
            finish(1);
            return;
        }
    }
    m_connections.setSplitMode(m_request.split ? m_request.compose.HeaderMode : int(NoHeader));
    m_connections.setChecksum(m_request.compose.Checksum);

    if (m_request.kind == CommandRequest::Listen) {
        if (!m_connections.listen(m_request.address, m_request.port, {},
                                  m_request.udp ? Transport::Udp : Transport::Tcp)) {
            finish(1);
            return;
        }
        m_wait.start(m_request.waitMs);
        return;
    }

    // The error entry is the controller's; this only notes that the command failed.
    TClientSocket *client = m_connections.client();
    client->OnError = [this, logError = client->OnError](TErrorEvent event, int &code) {
        m_failed = true;
        logError(event, code);
        QMetaObject::invokeMethod(this, [this] { finish(1); }, Qt::QueuedConnection);
    };
    // Never a dialog: a certificate is taken when it passed verification and no other one is trusted for
    // the host and port, or when it is the one trusted (--trust, or the settings file's trust store).
    m_connections.setCertificateJudge([this](const PeerCertificate &c) {
        if (sameFingerprint(m_request.trust, c.fingerprint))
            return true;
        QString trusted;
        RunGuarded([&] { trusted = TrustStore(SettingsFilePath()).fingerprint(c.host, c.port); });
        if (sameFingerprint(trusted, c.fingerprint))
            return true;
        return c.reason.isEmpty() && trusted.isEmpty() && m_request.trust.isEmpty();
    });
    TlsOptions tls;
    tls.enabled = m_request.tls;
    try {
        m_connections.connectTo(m_request.host, m_request.port, tls, m_request.udp ? Transport::Udp : Transport::Tcp);
    } catch (const Error &e) {
        fail(e.message());
        return;
    }
    // A datagram socket stays open after a refusal (the peer's "port unreachable"): the command fails all the same.
    if (UdpSession *udp = m_connections.udp()) {
        udp->errorLogged = [this](int) {
            m_failed = true;
            finish(1);
        };
    }
    m_wait.start(m_request.waitMs);
}

void CommandSession::writeAppended()
{
    // In slices, so a flood of received data is never copied whole.
    constexpr qint64 Slice = 1 << 20;
    const qint64 size = m_document.size();
    while (m_written < size) {
        const qint64 n = qMin(Slice, size - m_written);
        const QByteArray text = m_document.mid(m_written, n);
        // After a failure (a full disk) the rest is not tried: the command ends with that error.
        if (!m_outputError)
            m_outputError = writeAll(m_output, text.constData(), text.size());
        m_written += n;
    }
}

void CommandSession::stateChanged()
{
    if (m_finishing || m_request.kind == CommandRequest::Listen)
        return;
    if (m_failed) {
        finish(1);
        return;
    }
    if (m_connections.isConnected()) {
        if (!m_sent)
            sent();
        return;
    }
    if (m_connections.client()->IsConnecting() || (m_connections.udp() && m_connections.udp()->isOpening()))
        return;
    if (m_request.udp) {
        // The socket could not be opened; its error entry says why. A datagram socket has no peer to close it.
        finish(1);
        return;
    }
    if (m_request.kind == CommandRequest::Run) {
        // Once it runs, the sequence tells how the connection's end went.
        if (!m_sent)
            finish(1);
        return;
    }
    // The peer closed the connection: nothing more can arrive.
    m_connections.poll();
    finish(m_sent && m_frames >= m_request.frames ? 0 : 3);
}

void CommandSession::sent()
{
    m_sent = true;
    if (m_runner) {
        m_wait.stop();
        m_runner->start(m_request.sequenceName, m_request.sequence);
        return;
    }
    NoPreview none;
    ComposeOptions options = m_request.compose;
    options.PreviewFirst = false;
    bool ok = false;
    RunGuarded([&] { ok = m_connections.send(m_request.text, options, none); });
    if (!ok) {
        finish(1);
        return;
    }
    if (m_request.frames == 0)
        finish(0);
    else
        m_wait.start(m_request.waitMs);
}

void CommandSession::received(const QByteArray &bytes)
{
    if (m_request.split && !isWholeFrame(bytes, m_request.compose.HeaderMode))
        return;
    if (++m_frames >= m_request.frames)
        finish(0);
}

void CommandSession::waitEnded()
{
    if (m_request.kind != CommandRequest::Listen && !m_sent) {
        // No answer from the connect: as the system would end it, only sooner.
        m_connections.log().entry(ErrorEntryText(ETIMEDOUT, QString::fromLocal8Bit(std::strerror(ETIMEDOUT)),
                                                 m_request.host + QLatin1Char(':') + QString::number(m_request.port), 0));
        finish(1);
        return;
    }
    finish(m_request.frames > 0 && m_frames < m_request.frames ? 3 : 0);
}

void CommandSession::fail(const QString &message)
{
    std::fprintf(stderr, "velmora: %s\n", qPrintable(message));
    finish(1);
}

void CommandSession::finish(int code)
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_wait.stop();
    // Out of the socket's handler that decided it, so the connection closes from the event loop.
    QMetaObject::invokeMethod(this, [this, code] { end(code); }, Qt::QueuedConnection);
}

void CommandSession::end(int code)
{
    // Closing logs a frame left incomplete, and listening logs each client's end and its own.
    if (m_runner)
        m_runner->stop();
    if (m_request.kind == CommandRequest::Listen)
        m_connections.stopListening();
    else
        m_connections.closeConnection();
    // Closing cancels bytes not sent yet, with an error entry that counts them: the packet did not go out.
    if (m_failed && (code == 0 || code == 3))
        code = 1;
    // The entries printed are the command's record: output that lost them is a file error.
    if (m_outputError && (code == 0 || code == 3)) {
        std::fprintf(stderr, "velmora: standard output: %s\n", std::strerror(m_outputError));
        code = 1;
    }
    if (m_dump) {
        try {
            m_dump->write(m_document.snapshot());
        } catch (const Error &e) {
            std::fprintf(stderr, "velmora: %s\n", qPrintable(e.message()));
            if (code == 0 || code == 3)
                code = 1;
        }
    }
    emit finished(code);
}

} // namespace velmora
