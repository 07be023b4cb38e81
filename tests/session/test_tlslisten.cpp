/*
 * Drives a ConnectionController through TLS listening, with `openssl s_client`, a plain TCP socket
 * and a silent socket as clients, and checks the log entries, certificate files and client counts.
 * `init` builds a fresh LogDocument and controller for each test and routes reported errors into
 * `m_reported`. `cleanup` fails any test that reported one. The certificate files from `TlsFiles`
 * are made once for the whole run in `initTestCase`. Most steps wait with QTRY macros, which keep
 * the event loop running so the controller can accept, handshake and log.
 */
#include "sessiontools.h"
#include "core/errors.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/tlspeer.h"
#include "session/connectioncontroller.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace velmora;

namespace {

// The SHA-256 fingerprint of a certificate file as the openssl command prints it.
QString fingerprintOf(const QString &file)
{
    // If openssl cannot start or fails, the output is empty and the function returns an empty
    // string, which callers check for.
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                        QStringLiteral("-sha256"), QStringLiteral("-in"), file});
    p.waitForFinished();
    const QByteArray out = p.readAllStandardOutput().trimmed();
    // The text after the first '=' is kept, so "X Fingerprint=AA:BB" gives "AA:BB". With no '=' at
    // all, indexOf gives -1, mid(0) is used, and the whole output comes back.
    return QString::fromLatin1(out.mid(out.indexOf('=') + 1));
}

} // namespace

// Listening with TLS: `openssl s_client` as the client, checking the certificate Velmora shows.
class TestTlsListen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ownCertificateMadeOnceAndChecked();
    void givenCertificate();
    void unusableKeyIsNoListening_data();
    void unusableKeyIsNoListening();
    void clientThatFailsTheHandshakeLeaves();
    void disconnectClientDuringTheHandshake_data();
    void disconnectClientDuringTheHandshake();

private:
    TlsFiles m_files;
    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    QStringList m_reported;
};

void TestTlsListen::initTestCase()
{
    // `make` returns an empty string on success and a message otherwise. The files it writes are
    // shared by every test in this class.
    const QString failure = m_files.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTlsListen::init()
{
    m_reported.clear();
    // Any error reported during a test is collected here and turned into a failure in cleanup.
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_log = std::make_unique<LogDocument>();
    m_connections = std::make_unique<ConnectionController>(*m_log);
}

void TestTlsListen::cleanup()
{
    // The controller is built on a reference to the log, so it must be destroyed before the log.
    m_connections.reset();
    m_log.reset();
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

void TestTlsListen::ownCertificateMadeOnceAndChecked()
{
    TlsOptions tls;
    tls.enabled = true;
    // Port 0 lets the system pick a free port. `listenPort()` reads it back, and TLS enabled with
    // no files makes the controller use its own identity.
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    QString failure;
    const TlsServerIdentity own = DefaultServerIdentity(failure);
    QVERIFY(failure.isEmpty());
    struct stat keyStatus {};
    QCOMPARE(::stat(QFile::encodeName(own.keyFile).constData(), &keyStatus), 0);
    // The generated private key must be readable and writable by its owner only.
    QCOMPARE(keyStatus.st_mode & 0777, mode_t(0600));
    const QString fingerprint = fingerprintOf(own.certificateFile);
    QVERIFY(!fingerprint.isEmpty());
    const quint16 port = m_connections->listenPort();
    // The listening entry shows the real port and the same fingerprint that openssl computes from
    // the certificate file.
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Listening on 127.0.0.1:%1, TLS, SHA-256 %2").arg(port).arg(fingerprint));

    // A client that trusts exactly this certificate, for this machine's name, and accepts nothing less.
    QProcess client;
    // `-verify_return_error` aborts the handshake on any verification failure. `-verify_hostname`
    // requires the generated certificate to name this machine's host name.
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-quiet"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-CAfile"), own.certificateFile,
                  QStringLiteral("-verify_return_error"), QStringLiteral("-verify_hostname"), QSysInfo::machineHostName()});
    QTRY_COMPARE(m_connections->clientCount(), 1);
    QTRY_VERIFY(entries(*m_log).last().startsWith(QLatin1String("Client TLS established.")));
    // The server must negotiate TLS 1.3 with this exact cipher suite. Anything weaker fails the
    // match.
    const QRegularExpression established(QStringLiteral(
        "^Client TLS established\\. RemoteIP: 127\\.0\\.0\\.1, RemotePort: \\d+, Protocol: TLSv1\\.3, Cipher: TLS_AES_256_GCM_SHA384$"));
    QVERIFY2(established.match(entries(*m_log).last()).hasMatch(), qPrintable(entries(*m_log).last()));

    // Six raw bytes, including 0x00 and 0xFF, go through the TLS channel. The dump counter must
    // show all six.
    client.write(QByteArray("ping\x00\xFF", 6));
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(6));
    NoPreview preview;
    // With default ComposeOptions, this hex text reaches the client as the five bytes compared
    // below.
    QVERIFY(m_connections->send(QByteArrayLiteral("706F6E6700"), ComposeOptions {}, preview));
    QByteArray got;
    // `got` keeps collecting across QTRY retries, because stdout may arrive in several reads.
    QTRY_COMPARE(got += client.readAllStandardOutput(), QByteArray("pong\x00", 5));
    m_connections->stopListening();
    client.kill();
    client.waitForFinished();

    // Made once: listening again shows the same certificate.
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    // Same fingerprint as before, so the existing certificate was reused, not regenerated.
    QVERIFY(entries(*m_log).last().endsWith(fingerprint));
}

void TestTlsListen::givenCertificate()
{
    TlsOptions tls {true, m_files.cert("good"), m_files.key("good")};
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    QVERIFY(entries(*m_log).last().endsWith(QStringLiteral(", TLS, SHA-256 ") + m_files.fingerprint("good")));
    QProcess client;
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-quiet"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(m_connections->listenPort()), QStringLiteral("-CAfile"),
                  m_files.cert("ca"), QStringLiteral("-verify_return_error"), QStringLiteral("-verify_hostname"),
                  QStringLiteral("localhost")});
    QTRY_VERIFY(entries(*m_log).last().startsWith(QLatin1String("Client TLS established.")));
    client.kill();
    client.waitForFinished();

    // A certificate that cannot be read: an error entry, and no listening.
    const TlsOptions missing {true, m_files.path(QStringLiteral("none.pem")), m_files.key("good")};
    // Listening must be stopped first, so that the failed listen below is what leaves the
    // controller not listening.
    m_connections->stopListening();
    QVERIFY(!m_connections->listen(QStringLiteral("127.0.0.1"), 0, missing));
    QVERIFY2(entries(*m_log).last().startsWith(QLatin1String("Socket Error. ErrorCode=71 (TLS: no certificate in ")),
             qPrintable(entries(*m_log).last()));
    QVERIFY(!m_connections->isListening());
    // A named pipe is not opened (that would wait for a writer).
    const QString pipe = m_files.path(QStringLiteral("pipe.pem"));
    // The FIFO has no writer. Opening it for reading would block, so a returning listen shows the
    // controller did not open it.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(!m_connections->listen(QStringLiteral("127.0.0.1"), 0, TlsOptions {true, pipe, m_files.key("good")}));
    QVERIFY2(entries(*m_log).last().startsWith(QLatin1String("Socket Error. ErrorCode=71 (TLS: no certificate in ")),
             qPrintable(entries(*m_log).last()));
    // A key alone says what is missing, not an empty file name.
    QVERIFY(!m_connections->listen(QStringLiteral("127.0.0.1"), 0, TlsOptions {true, QString(), m_files.key("good")}));
    QVERIFY2(entries(*m_log).last().startsWith(QLatin1String("Socket Error. ErrorCode=71 (TLS: a key needs its certificate; ")),
             qPrintable(entries(*m_log).last()));
    QVERIFY(!m_connections->isListening());
}

void TestTlsListen::unusableKeyIsNoListening_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reason");
    // An empty reason means only the common prefix of the error entry is checked.
    QTest::newRow("no such file") << QStringLiteral("none.key") << QString();
    QTest::newRow("another certificate's key") << QStringLiteral("client.key") << QString();
    QTest::newRow("key under a pass phrase") << QStringLiteral("locked.key") << QStringLiteral("key protected by a pass phrase");
}

// Each client would fail its handshake on such a key: the listening socket is refused at once instead.
void TestTlsListen::unusableKeyIsNoListening()
{
    QFETCH(QString, key);
    QFETCH(QString, reason);
    const TlsOptions tls {true, m_files.cert("good"), m_files.path(key)};
    QVERIFY(!m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    const QString entry = entries(*m_log).last();
    // Appending an empty reason leaves just the prefix, so the first two rows accept any detail
    // after it.
    QVERIFY2(entry.startsWith(QStringLiteral("Socket Error. ErrorCode=71 (TLS: server certificate: ") + reason), qPrintable(entry));
    QVERIFY(!m_connections->isListening());
}

void TestTlsListen::clientThatFailsTheHandshakeLeaves()
{
    TlsOptions tls {true, m_files.cert("good"), m_files.key("good")};
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QVERIFY(plain.waitForConnected());
    const QString where = QStringLiteral("127.0.0.1:%1").arg(plain.localPort());
    // Plain HTTP text is not a TLS ClientHello, so the server-side handshake fails.
    plain.write("GET / HTTP/1.0\r\n\r\n");
    QTRY_VERIFY(entries(*m_log).last().startsWith(QLatin1String("Client disconnected.")));
    const QStringList got = entries(*m_log);
    // The handshake error comes just before the disconnect entry and ends with the client's
    // address and port.
    QVERIFY2(got[got.size() - 2].startsWith(QLatin1String("Socket Error. ErrorCode=71 (TLS: ")), qPrintable(got[got.size() - 2]));
    QVERIFY2(got[got.size() - 2].endsWith(QStringLiteral("; %1)").arg(where)), qPrintable(got[got.size() - 2]));
    QCOMPARE(m_connections->clientCount(), 0);
    // The server closes its end, which the plain socket sees as the connection dropping.
    QTRY_COMPARE(plain.state(), QAbstractSocket::UnconnectedState);
}

void TestTlsListen::disconnectClientDuringTheHandshake_data()
{
    QTest::addColumn<int>("target");
    // -1 targets every client; 0 targets the first client in the list.
    QTest::newRow("all clients") << -1;
    QTest::newRow("the client chosen") << 0;
}

// Disconnect Client closes a client that has not begun its handshake, as it closes every other.
void TestTlsListen::disconnectClientDuringTheHandshake()
{
    QFETCH(int, target);
    TlsOptions tls {true, m_files.cert("good"), m_files.key("good")};
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, tls));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QVERIFY(silent.waitForConnected());
    QTRY_COMPARE(m_connections->clientCount(), 1);
    m_connections->setSendTarget(target);
    m_connections->disconnectClient();
    // The disconnect takes effect at once: no QTRY is needed for the count or the log entry.
    QCOMPARE(m_connections->clientCount(), 0);
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Client disconnected. RemoteIP: 127.0.0.1, RemotePort: %1").arg(silent.localPort()));
    QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
}

// The main runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTlsListen)
#include "test_tlslisten.moc"
