/*
 * Runs the client connection's TLS path against an openssl s_server process driven by TlsServer,
 * using the certificates TlsFiles makes once per run. outcomes is the main table: for each
 * certificate and server option it checks the log entries and whether and why the judge was asked.
 * When the connection ends up established, it also checks a round trip of application bytes. The
 * other tests cover a peer that never speaks TLS, reconnecting after a close, and length-header
 * splitting of decrypted data.
 */
#include "sessiontools.h"
#include "core/errors.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "net/tlspeer.h"
#include "session/connectioncontroller.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace velmora;

// The client connection over TLS against `openssl s_server`: which certificates pass, which are put to the
// user, and what the log says in each case.
class TestTlsConnect : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests; if making the files fails, the whole run stops with that
    // message.
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void plainServerFailsOnce_data();
    void plainServerFailsOnce();
    void reconnectKeepsTls();
    void framesSplitAboveTls();

private:
    // Certificates, keys and their fingerprints, made once and looked up by name: "ca", "good",
    // "self", "other", "expired" and "client".
    TlsFiles m_files;
    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    QStringList m_reported;
};

void TestTlsConnect::initTestCase()
{
    const QString failure = m_files.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The test CA stands in for the system's store.
    qputenv("SSL_CERT_FILE", m_files.cert("ca").toLocal8Bit());
}

void TestTlsConnect::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_log = std::make_unique<LogDocument>();
    // The controller starts with no judge; outcomes sets one with setCertificateJudge.
    m_connections = std::make_unique<ConnectionController>(*m_log);
}

void TestTlsConnect::cleanup()
{
    // Controller before log, as it was built on the log.
    m_connections.reset();
    m_log.reset();
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

// expected holds patterns, not exact text: {host} and {port} are filled in by outcomes, and *
// stands for any number, used for the local port the system picks.
void TestTlsConnect::outcomes_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("withClientCertificate");
    QTest::addColumn<QString>("asked");   // the reason put to the user; empty: not asked
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QStringList>("expected"); // {host} and {port} as connected to

    const QString established = QStringLiteral("TLS established. Protocol: TLSv1.3, Cipher: TLS_AES_256_GCM_SHA384, Peer: CN=localhost");
    const QString connected = QStringLiteral("Socket connected. RemoteIP: 127.0.0.1, RemotePort: {port}, LocalPort: *");
    const QStringList none;
    // A refusal is one error entry alone: no connected entry is logged for a refused certificate,
    // unlike the trusted rows.
    auto refused = [](const QString &reason) {
        return QStringList {QStringLiteral("Socket Error. ErrorCode=71 (TLS: certificate verify failed: %1; {host}:{port})").arg(reason)};
    };

    QTest::newRow("signed by the CA, by address") << "good" << none << "127.0.0.1" << false << "" << false
                                                  << QStringList {connected, established};
    QTest::newRow("signed by the CA, by name") << "good" << none << "localhost" << false << "" << false
                                               << QStringList {connected, established};
    QTest::newRow("TLS 1.2 server") << "good" << QStringList {QStringLiteral("-tls1_2")} << "127.0.0.1" << false << ""
                                    << false
                                    << QStringList {connected, QStringLiteral("TLS established. Protocol: TLSv1.2, Cipher: "
                                                                              "ECDHE-ECDSA-AES256-GCM-SHA384, Peer: CN=localhost")};
    // The judge answers with the row's trust, false here, and the refusal names the same reason
    // the judge was shown.
    QTest::newRow("self-signed, cancelled") << "self" << none << "127.0.0.1" << false << "self-signed certificate" << false
                                            << refused(QStringLiteral("self-signed certificate"));
    QTest::newRow("self-signed, trusted") << "self" << none << "127.0.0.1" << false << "self-signed certificate" << true
                                          << QStringList {connected, established};
    // The same certificate gives hostname mismatch when reached by name and IP address mismatch
    // when reached by address.
    QTest::newRow("another host's name") << "other" << none << "localhost" << false << "hostname mismatch" << false
                                         << refused(QStringLiteral("hostname mismatch"));
    QTest::newRow("another host's, by address") << "other" << none << "127.0.0.1" << false << "IP address mismatch"
                                                << false << refused(QStringLiteral("IP address mismatch"));
    QTest::newRow("expired") << "expired" << none << "127.0.0.1" << false << "certificate has expired" << false
                             << refused(QStringLiteral("certificate has expired"));
    // An accepted expired certificate ends in the same entries as a good one.
    QTest::newRow("expired, trusted") << "expired" << none << "127.0.0.1" << false << "certificate has expired" << true
                                      << QStringList {connected, established};
    // -Verify 1 makes the server ask for a client certificate checked against the CA; outcomes
    // swaps the word "ca" for the CA file's path.
    const QStringList askClient {QStringLiteral("-Verify"), QStringLiteral("1"), QStringLiteral("-CAfile"),
                                 QStringLiteral("ca")};
    // TLS 1.3 finishes the client's handshake before the server checks it: the server's alert follows.
    QTest::newRow("client certificate asked, none given")
        << "good" << askClient << "127.0.0.1" << false << "" << false
        << QStringList {connected, established,
                        QStringLiteral("Socket Error. ErrorCode=71 (TLS: tlsv13 alert certificate required; 127.0.0.1:{port})")};
    QTest::newRow("client certificate asked and given") << "good" << askClient << "127.0.0.1" << true << "" << false
                                                        << QStringList {connected, established};
}

void TestTlsConnect::outcomes()
{
    QFETCH(QString, certificate);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, host);
    QFETCH(bool, withClientCertificate);
    QFETCH(QString, asked);
    QFETCH(bool, trust);
    QFETCH(QStringList, expected);

    for (QString &a : serverArguments) {
        if (a == QLatin1String("ca"))
            a = m_files.cert("ca");
    }
    const QByteArray name = certificate.toLatin1();
    TlsServer server;
    QVERIFY(server.start(QStringList {QStringLiteral("-cert"), m_files.cert(name), QStringLiteral("-key"), m_files.key(name)}
                         + serverArguments));

    QList<PeerCertificate> questions;
    // Certificates with no reason pass without a question; each one with a reason is recorded and
    // answered with the row's trust, so a row with empty asked must record none.
    m_connections->setCertificateJudge([&](const PeerCertificate &c) {
        if (c.reason.isEmpty())
            return true;
        questions << c;
        return trust;
    });
    TlsOptions tls;
    tls.enabled = true;
    if (withClientCertificate) {
        tls.certificateFile = m_files.cert("client");
        tls.keyFile = m_files.key("client");
    }
    m_connections->connectTo(host, server.port(), tls);

    const int port = server.port();
    for (QString &e : expected)
        e.replace(QStringLiteral("{host}"), host).replace(QStringLiteral("{port}"), QString::number(port));
    // Waits until the expected number of entries exists, then checks each in turn.
    QTRY_COMPARE(entries(*m_log).size(), expected.size());
    const QStringList got = entries(*m_log);
    for (int i = 0; i < expected.size(); ++i) {
        // Each expected line is escaped into a literal pattern, its escaped * becomes \d+, and
        // anchoring makes the whole entry match.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(expected[i]).replace(QStringLiteral("\\*"), QStringLiteral("\\d+"))));
        QVERIFY2(pattern.match(got[i]).hasMatch(), qPrintable(got[i] + QStringLiteral(" / ") + expected[i]));
    }
    QCOMPARE(questions.size(), asked.isEmpty() ? 0 : 1);
    // Whether the link should end usable is read from the last expected entry; the
    // client-certificate-required row ends on an error, so up is false there.
    const bool up = expected.last().startsWith(QLatin1String("TLS established"));
    if (!asked.isEmpty()) {
        const PeerCertificate &c = questions.front();
        QCOMPARE(c.reason, asked);
        QCOMPARE(c.host, host);
        QCOMPARE(c.port, port);
        // The "other" certificate names another host; every other one names localhost.
        QCOMPARE(c.subject, certificate == QLatin1String("other") ? QStringLiteral("CN=other.example") : QStringLiteral("CN=localhost"));
        QCOMPARE(c.fingerprint, m_files.fingerprint(name));
        QVERIFY(!c.notBefore.isEmpty() && !c.notAfter.isEmpty() && !c.issuer.isEmpty());
    }
    QCOMPARE(m_connections->isConnected(), up);
    QCOMPARE(m_connections->canSend(), up);
    if (!up)
        return;
    // The application's bytes, above TLS, in both directions and in the entries.
    NoPreview preview;
    // s_server prints what it decrypts on standard output and sends what it reads on standard
    // input, so the process's pipes show the application's bytes without TLS.
    QVERIFY(m_connections->send(QByteArrayLiteral("686900FF"), ComposeOptions {}, preview));
    QByteArray atServer;
    // Appended on each retry as the bytes may arrive in parts; the explicit length keeps the zero
    // byte in the literal.
    QTRY_COMPARE(atServer += server.process().readAllStandardOutput(), QByteArray("hi\x00\xFF", 4));
    server.process().write(QByteArray("ok\x00\x80", 4));
    // Eight dumped bytes: four sent plus four received.
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(8));
    const QStringList after = entries(*m_log);
    // Exactly two new entries, so each direction's four bytes are one entry.
    QCOMPARE(after.size(), expected.size() + 2);
    QVERIFY(after[after.size() - 2].startsWith(QLatin1String("SEND From=(127.0.0.1:")));
    QVERIFY(after[after.size() - 2].endsWith(QStringLiteral("To=(127.0.0.1:%1) Length=4").arg(port)));
    QVERIFY(after.last().startsWith(QStringLiteral("RECV From=(127.0.0.1:%1)").arg(port)));
    QVERIFY(after.last().endsWith(QLatin1String("Length=4")));
}

void TestTlsConnect::plainServerFailsOnce_data()
{
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<bool>("closes");
    // With reason empty, the formatted prefix ends at "TLS: ", so any reason passes.
    QTest::addColumn<QString>("reason"); // empty: OpenSSL's, whatever it is
    QTest::newRow("answers in plain text") << QByteArray("HTTP/1.0 400 Bad Request\r\n\r\n") << true << QString();
    QTest::newRow("closes at once") << QByteArray() << true << QString();
    // A peer that says nothing leaves the handshake waiting; only the handshake timeout ends it.
    QTest::newRow("waits for its client to speak") << QByteArray() << false << QStringLiteral("handshake timed out");
}

// A server that does not speak TLS: one error entry, nothing to send to.
void TestTlsConnect::plainServerFailsOnce()
{
    QFETCH(QByteArray, says);
    QFETCH(bool, closes);
    QFETCH(QString, reason);
    // Shortened so the silent-peer row fails well within QTRY's wait.
    m_connections->client()->setHandshakeTimeout(300);
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    // Each accepted socket writes the row's bytes and, if closes is set, disconnects once they are
    // written.
    connect(&plain, &QTcpServer::newConnection, &plain, [&] {
        QTcpSocket *peer = plain.nextPendingConnection();
        peer->write(says);
        if (closes)
            peer->disconnectFromHost();
    });
    TlsOptions tls;
    tls.enabled = true;
    m_connections->connectTo(QStringLiteral("127.0.0.1"), plain.serverPort(), tls);
    // Exactly one entry: no connected line comes before the error, as with a refused certificate.
    QTRY_COMPARE(entries(*m_log).size(), 1);
    const QString entry = entries(*m_log).front();
    QVERIFY2(entry.startsWith(QStringLiteral("Socket Error. ErrorCode=71 (TLS: %1").arg(reason)), qPrintable(entry));
    QVERIFY2(entry.endsWith(QStringLiteral("; 127.0.0.1:%1)").arg(plain.serverPort())), qPrintable(entry));
    QVERIFY(!m_connections->canSend());
    // Neither connected nor still connecting once the error is logged.
    QVERIFY(!m_connections->client()->IsConnecting());
}

void TestTlsConnect::reconnectKeepsTls()
{
    TlsServer server;
    QVERIFY(server.start({QStringLiteral("-cert"), m_files.cert("good"), QStringLiteral("-key"), m_files.key("good")}));
    TlsOptions tls;
    tls.enabled = true;
    m_connections->connectTo(QStringLiteral("localhost"), server.port(), tls);
    // Two entries, connected and established, before closing.
    QTRY_VERIFY(entries(*m_log).size() == 2);
    m_connections->closeConnection();
    QVERIFY(!m_connections->isConnected());
    m_connections->reconnect();
    // Going from two entries to four, the last a TLS entry, shows the second connection also did
    // the handshake.
    QTRY_COMPARE(entries(*m_log).size(), 4);
    QVERIFY(entries(*m_log).last().startsWith(QLatin1String("TLS established.")));
}

// Splitting by the length header sees the application's bytes: two frames in one TLS record, and one frame
// across two, are two entries.
void TestTlsConnect::framesSplitAboveTls()
{
    TlsServer server;
    QVERIFY(server.start({QStringLiteral("-cert"), m_files.cert("good"), QStringLiteral("-key"), m_files.key("good")}));
    m_connections->setSplitMode(ExcludeHeader);
    TlsOptions tls;
    tls.enabled = true;
    m_connections->connectTo(QStringLiteral("localhost"), server.port(), tls);
    QTRY_COMPARE(entries(*m_log).size(), 2);
    // The first write carries a whole frame plus one byte of the next frame's header, so only four
    // bytes are logged until the second write completes that frame.
    server.process().write(QByteArray::fromHex("0002414200"));
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(4));
    server.process().write(QByteArray::fromHex("0143"));
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(7));
    const QStringList got = entries(*m_log);
    QCOMPARE(got.size(), 4);
    // The logged lengths, 4 and 3, count each frame whole, header included.
    QVERIFY(got[2].startsWith(QLatin1String("RECV")) && got[2].endsWith(QLatin1String("Length=4")));
    QVERIFY(got[3].startsWith(QLatin1String("RECV")) && got[3].endsWith(QLatin1String("Length=3")));
}

QTEST_GUILESS_MAIN(TestTlsConnect)
#include "test_tlsconnect.moc"
