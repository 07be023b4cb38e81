#include "socketfixture.h"
#include "tlspeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Every byte value, then a stretch that no two positions repeat in step with a TLS record's length.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        if (i < 256) {
            bytes[i] = char(i);
            continue;
        }
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// Runs the event loop until `done`, waking on each event: QTest::qWaitFor sleeps between its looks, which
// would hold a flood to one pipe's worth of bytes per sleep.
bool runUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (elapsed.hasExpired(milliseconds))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

// The socket's TLS layer against `openssl s_server`: the bytes the application sees, byte for byte, and how
// a TLS connection ends.
class TestTlsSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bytesBothWays_data();
    void bytesBothWays();
    void disconnectSendsCloseNotice();
    void serverGoneIsAnOrdinaryClose();
    void recordCutShortIsAnError();
    void unusableClientKeyFailsTheAttempt_data();
    void unusableClientKeyFailsTheAttempt();

private:
    bool connectTls();

    TlsFiles m_files;
    std::unique_ptr<TlsServer> m_server;
    std::unique_ptr<TClientSocket> m_socket;
    Recorder m_rec;
    QStringList m_reported;
};

void TestTlsSocket::initTestCase()
{
    const QString failure = m_files.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qputenv("SSL_CERT_FILE", m_files.cert("ca").toLocal8Bit());
}

void TestTlsSocket::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_server = std::make_unique<TlsServer>();
    QVERIFY(m_server->start({QStringLiteral("-cert"), m_files.cert("good"), QStringLiteral("-key"), m_files.key("good")}));
    m_socket = std::make_unique<TClientSocket>();
    m_rec = Recorder();
    m_rec.attach(*m_socket);
    m_socket->setHost(QStringLiteral("localhost"));
    m_socket->setPort(m_server->port());
    TlsOptions tls;
    tls.enabled = true;
    m_socket->setTls(tls);
}

void TestTlsSocket::cleanup()
{
    m_socket.reset();
    m_server.reset();
    SetErrorReporter({});
    QCOMPARE(m_reported, QStringList());
}

bool TestTlsSocket::connectTls()
{
    m_socket->BeginConnect();
    return QTest::qWaitFor([&] { return m_socket->IsConnected(); }) && m_socket->tlsSummary().protocol == QLatin1String("TLSv1.3");
}

void TestTlsSocket::bytesBothWays_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("every byte value") << qsizetype(256);
    QTest::newRow("a record and one byte") << qsizetype(16385);
    QTest::newRow("64 MiB") << qsizetype(64) * 1024 * 1024;
}

void TestTlsSocket::bytesBothWays()
{
    QFETCH(qsizetype, size);
    QVERIFY(connectTls());
    const QByteArray bytes = pattern(size);

    // To the server: one SendBytes, as much as the network takes at once, the rest queued.
    QCOMPARE(m_socket->SendBytes(bytes), qint32(size));
    QByteArray atServer;
    QProcess &server = m_server->process();
    QVERIFY(runUntil([&] {
        atServer += server.readAllStandardOutput();
        return atServer.size() >= size;
    }, 30000));
    QVERIFY(atServer == bytes);
    QCOMPARE(m_socket->QueuedCount(), qint64(0));

    // From the server, read as the window reads: what is pending, in one go.
    server.write(bytes);
    QVERIFY(runUntil([&] { return m_rec.received.size() >= size; }, 30000));
    QVERIFY(m_rec.received == bytes);
    QCOMPARE(m_rec.errors, QStringList());
}

void TestTlsSocket::disconnectSendsCloseNotice()
{
    // This server traces the TLS messages it receives.
    m_server = std::make_unique<TlsServer>();
    QVERIFY(m_server->start({QStringLiteral("-cert"), m_files.cert("good"), QStringLiteral("-key"), m_files.key("good"),
                             QStringLiteral("-msg")}));
    m_socket->setPort(m_server->port());
    QVERIFY(connectTls());
    m_socket->CloseConnection();
    QVERIFY(!m_socket->IsConnected());
    QByteArray trace;
    QTRY_VERIFY2((trace += m_server->process().readAllStandardOutput()).contains("close_notify"), trace.right(300).constData());
    QCOMPARE(m_rec.errors, QStringList());
}

void TestTlsSocket::serverGoneIsAnOrdinaryClose()
{
    QVERIFY(connectTls());
    m_server->process().write("last words");
    QTRY_COMPARE(m_rec.received, QByteArray("last words"));
    m_server->stop();
    QTRY_VERIFY(!m_socket->IsConnected());
    QCOMPARE(m_rec.errors, QStringList());
}

// A relay between the socket and the server passes the handshake, then only part of the first record of data,
// and closes: the bytes of that record are lost, and the log says so.
void TestTlsSocket::recordCutShortIsAnError()
{
    m_server = std::make_unique<TlsServer>();
    QVERIFY(m_server->start({QStringLiteral("-cert"), m_files.cert("good"), QStringLiteral("-key"), m_files.key("good"),
                             QStringLiteral("-num_tickets"), QStringLiteral("0")}));
    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    QTcpSocket toServer;
    QPointer<QTcpSocket> toClient;
    bool cut = false;
    connect(&relay, &QTcpServer::newConnection, &relay, [&] {
        toClient = relay.nextPendingConnection();
        toServer.connectToHost(QHostAddress::LocalHost, m_server->port());
        connect(toClient, &QTcpSocket::readyRead, &relay, [&] { toServer.write(toClient->readAll()); });
    });
    connect(&toServer, &QTcpSocket::connected, &relay, [&] { toServer.write(toClient->readAll()); });
    connect(&toServer, &QTcpSocket::readyRead, &relay, [&] {
        const QByteArray bytes = toServer.readAll();
        if (!cut) {
            toClient->write(bytes);
            return;
        }
        toClient->write(bytes.chopped(5));
        toClient->disconnectFromHost();
    });
    m_socket->setPort(relay.serverPort());
    QVERIFY(connectTls());
    cut = true;
    m_server->process().write("never whole");
    QTRY_VERIFY(!m_socket->IsConnected());
    QCOMPARE(m_rec.entries, QStringList {QStringLiteral("Socket Error. ErrorCode=71 (TLS: unexpected end of stream; localhost:%1)")
                                             .arg(relay.serverPort())});
    QCOMPARE(m_rec.received, QByteArray());
}

void TestTlsSocket::unusableClientKeyFailsTheAttempt_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another certificate's key") << QByteArray("good") << QString();
    QTest::newRow("key under a pass phrase") << QByteArray("locked") << QStringLiteral("key protected by a pass phrase");
    // Named before OpenSSL opens them: a missing file would be only "system lib", and a pipe would wait for a writer.
    QTest::newRow("no such file") << QByteArray("none") << m_files.key("none") + QStringLiteral(": No such file or directory");
    const QString pipe = m_files.key("pipe");
    QVERIFY(QFile::exists(pipe) || ::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("named pipe") << QByteArray("pipe") << pipe + QStringLiteral(": not a regular file");
}

void TestTlsSocket::unusableClientKeyFailsTheAttempt()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, reason);
    TlsOptions tls;
    tls.enabled = true;
    tls.certificateFile = m_files.cert("client");
    tls.keyFile = m_files.key(key.constData());
    m_socket->setTls(tls);
    // The pass phrase waits on standard input, where a prompt without a terminal would read it.
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    QCOMPARE(::write(pipeEnds[1], "secret\n", 7), ssize_t(7));
    const int savedInput = ::dup(STDIN_FILENO);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    ::close(pipeEnds[0]);
    m_socket->BeginConnect();
    QTRY_COMPARE(m_rec.entries.size(), 1);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(pipeEnds[1]);
    const QString prefix = QStringLiteral("Socket Error. ErrorCode=71 (TLS: client certificate: ");
    QVERIFY2(m_rec.entries.front().startsWith(prefix + reason), qPrintable(m_rec.entries.front()));
    QVERIFY(!m_socket->IsConnected() && !m_socket->IsConnecting());
}

QTEST_GUILESS_MAIN(TestTlsSocket)
#include "test_tlssocket.moc"
