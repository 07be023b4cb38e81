// tls flood: a local TLS 1.3 sender sends 256 MiB into the main window over an outgoing TLS connection.
// Every byte must be logged in order, the event loop must keep turning (worst stall), and the rate is set
// beside a minimal OpenSSL reader that discards the same stream from the same sender, in the same run.
#include "floodtools.h"

#include "log/logdocument.h"
#include "log/logsegment.h"
#include "log/logview.h"
#include "session/connectioncontroller.h"
#include "ui/UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

constexpr qint64 TimeoutMs = 120000;
constexpr size_t ChunkSize = 1 << 20;

char pattern(qint64 i)
{
    i %= qint64(ChunkSize);
    return char(i * 7 + i / 251);
}

// A TLS 1.3 server on a thread of its own: accepts one client, sends it `total` bytes, then the close notice.
class TlsSender
{
public:
    TlsSender(SSL_CTX *context, qint64 total)
    {
        m_listener = ListenLoopback(m_port, "tls flood");
        m_thread = std::thread([this, context, total] {
            const int s = ::accept(m_listener, nullptr, nullptr);
            if (s < 0)
                return;
            SSL *ssl = SSL_new(context);
            SSL_set_fd(ssl, s);
            if (SSL_accept(ssl) == 1) {
                std::vector<char> chunk(ChunkSize);
                for (size_t i = 0; i < chunk.size(); ++i)
                    chunk[i] = pattern(qint64(i));
                qint64 sent = 0;
                while (sent < total) {
                    const int n = SSL_write(ssl, chunk.data(), int(qMin<qint64>(qint64(ChunkSize), total - sent)));
                    if (n <= 0)
                        break;
                    sent += n;
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(s);
        });
    }
    ~TlsSender()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1 << 20) / (double(ms) / 1000) : 0;
}

// The reference: a blocking OpenSSL client that reads the stream into one buffer and drops it. MiB/s.
double minimalReader(SSL_CTX *server, qint64 total)
{
    TlsSender sender(server, total);
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    const int s = ConnectLoopback(sender.port());
    // ConnectLoopback makes it non-blocking; the reference reads blocking.
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, s);
    QElapsedTimer clock;
    clock.start();
    qint64 got = 0;
    if (SSL_connect(ssl) == 1) {
        std::vector<char> buffer(ChunkSize);
        for (;;) {
            const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
            if (n <= 0)
                break;
            got += n;
        }
    }
    const qint64 ms = clock.elapsed();
    SSL_free(ssl);
    ::close(s);
    SSL_CTX_free(context);
    return got == total ? mibPerSecond(got, ms) : 0;
}

bool everyByteInOrder(const LogDocument &log, qint64 total)
{
    qint64 at = 0;
    for (qsizetype i = 0; i < log.segmentCount(); ++i) {
        if (!log.segmentIsDump(i))
            continue;
        const LogSegment &s = log.segment(i);
        for (qint64 j = 0; j < s.byteCount(); ++j) {
            if (s.bytes()[j] != pattern(at + j))
                return false;
        }
        at += s.byteCount();
    }
    return at == total;
}

struct WindowResult {
    double rate = 0;
    qint64 worstStall = 0;
    bool inOrder = false;
};

WindowResult intoTheWindow(SSL_CTX *server, qint64 total)
{
    TfrmVelmoraMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    TlsSender sender(server, total);
    ConnectionController &connections = *window.connections();
    // The sender's certificate is made for this run; nobody is asked about it.
    connections.setCertificateJudge([](const PeerCertificate &) { return true; });
    TlsOptions tls;
    tls.enabled = true;
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    connections.connectTo(QStringLiteral("127.0.0.1"), sender.port(), tls);
    stalls.reset();
    const LogDocument &log = window.log()->document();
    while (log.dumpByteCount() < total && clock.elapsed() < TimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    WindowResult result;
    result.worstStall = stalls.worstMs();
    result.rate = mibPerSecond(log.dumpByteCount(), clock.elapsed());
    result.inOrder = everyByteInOrder(log, total);
    connections.closeConnection();
    return result;
}

// The sender's certificate and key, made by the openssl command.
SSL_CTX *serverContext(const QTemporaryDir &dir)
{
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess::execute(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, cert.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        qFatal("tls flood: no certificate for the sender (is the openssl command installed?)");
    return context;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // --mib N: the stream's size (256 by default); --runs N: how many runs (3).
    const auto option = [args = app.arguments()](const char *name, qint64 fallback) {
        return NumberOption(args, name, fallback);
    };
    const qint64 total = option("--mib", 256) << 20;
    const int runs = int(option("--runs", 3));
    QTemporaryDir dir;
    SSL_CTX *server = serverContext(dir);

    bool met = true;
    std::printf("tls flood: %lld MiB over TLS 1.3\n", total >> 20);
    for (int run = 1; run <= runs; ++run) {
        // Each figure the better of two, alternated: on a machine of two cores, one short flood can lose
        // its core to anything else for a while.
        double reference = minimalReader(server, total);
        WindowResult window = intoTheWindow(server, total);
        reference = qMax(reference, minimalReader(server, total));
        const WindowResult second = intoTheWindow(server, total);
        window.rate = qMax(window.rate, second.rate);
        window.worstStall = qMax(window.worstStall, second.worstStall);
        window.inOrder = window.inOrder && second.inOrder;
        const double ratio = reference > 0 ? window.rate / reference : 0;
        const bool ok = window.inOrder && window.worstStall <= 50 && ratio >= 0.5;
        met = met && ok;
        std::printf("run %d: window %8.1f MiB/s, minimal reader %8.1f MiB/s, ratio %.2f (goal 0.5), worst stall %lld ms "
                    "(goal 50), every byte in order: %s  %s\n",
                    run, window.rate, reference, ratio, window.worstStall, window.inOrder ? "yes" : "NO",
                    ok ? "met" : "MISSED");
    }
    SSL_CTX_free(server);
    return met ? 0 : 1;
}
