/*
 * Runs TClientSocket through connection attempts against local QTcpServer instances and checks
 * what it reports through the Recorder callbacks. Most cases replace the socket's resolver with
 * setResolver, so each test decides what a lookup answers and when: through a queued call, by
 * handing off to DefaultResolver, or by holding the callback until the test calls it. init
 * installs a global error reporter that collects into m_reported, and cleanup removes it and fails
 * the test if anything arrived. A test that expects an unhandled-error report must therefore clear
 * m_reported itself. Rows that need ::1 are skipped when no server can listen there.
 */
#include "socketfixture.h"

#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <netdb.h>

using namespace velmora;

// Connection attempts: lookup, connect, the attempt's failures and the settings rules.
class TestClientSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsAndReportsEndpoints_data();
    void connectsAndReportsEndpoints();
    void refusedConnectReportsOnce_data();
    void refusedConnectReportsOnce();
    void lookUpHost_data();
    void lookUpHost();
    void severalAddresses_data();
    void severalAddresses();
    void localhostReachesIPv4OnlyServer();
    void emptyHostFailsAtOnce();
    void failedLookupThenValidHostConnects();
    void newAttemptFromErrorHandler_data();
    void newAttemptFromErrorHandler();
    void newAttemptIgnoresEarlierLookup_data();
    void newAttemptIgnoresEarlierLookup();
    void hostAndPortRules();
    void unhandledErrorIsReported_data();
    void unhandledErrorIsReported();

private:
    // Messages that reached the global error reporter during the current test function or data
    // row.
    QStringList m_reported;
};

void TestClientSocket::init()
{
    m_reported.clear();
    // The lambda captures this, so cleanup must uninstall it before the next test's init installs
    // a new one.
    SetErrorReporter([this](const QString &message) { m_reported << message; });
}

void TestClientSocket::cleanup()
{
    SetErrorReporter({});
    // Any error that no OnError handler cleared fails the test here, after its own checks have
    // passed.
    QCOMPARE(m_reported, QStringList());
}

void TestClientSocket::connectsAndReportsEndpoints_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");   // the server's, as the socket reports it
    QTest::addColumn<qint32>("portOffset");
    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    QTest::newRow("server port") << v4 << v4 << 0;
    // The socket keeps the given port value but connects on its low 16 bits. For example, server
    // port 40000 plus 65536 is 105536, and 105536 minus 65536 is 40000 again.
    QTest::newRow("port plus 65536 keeps the low 16 bits") << v4 << v4 << 65536;
    // Likewise 40000 minus 65536 is -25536, whose low 16 bits in two's complement are 40000.
    QTest::newRow("port minus 65536 keeps the low 16 bits") << v4 << v4 << -65536;
    QTest::newRow("IPv6 address") << v6 << v6 << 0;
    QTest::newRow("IPv6 address in brackets") << QStringLiteral("[::1]") << v6 << 0;
}

void TestClientSocket::connectsAndReportsEndpoints()
{
    QFETCH(QString, host);
    QFETCH(QString, address);
    QFETCH(qint32, portOffset);
    if (address.contains(QLatin1Char(':')) && !hasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback address (::1)");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(address), 0));
    TClientSocket socket;
    Recorder rec;
    rec.attach(socket);
    socket.setHost(host);
    // This may pass a value outside 0..65535; the rows show it is reduced, not rejected.
    socket.setPort(qint32(server.serverPort()) + portOffset);
    socket.BeginConnect();
    // BeginConnect only starts the attempt; the connection comes later through the event loop.
    QVERIFY(!socket.IsConnected());

    QTRY_COMPARE(rec.connects, 1);
    QVERIFY(socket.IsConnected());
    QVERIFY(rec.connectedInOnConnect);
    QCOMPARE(rec.peerAddressInOnConnect, address);
    QCOMPARE(rec.peerPortInOnConnect, qint32(server.serverPort()));
    // port() returns the value as set, while PeerPort above reports the reduced port actually
    // reached.
    QCOMPARE(socket.port(), qint32(server.serverPort()) + portOffset);
    // Both ends are on the same loopback address, so the local address equals the server's.
    QCOMPARE(socket.BoundAddress(), address);

    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    // The client's bound port is what the server sees as its peer's port, both inside OnConnect
    // and afterwards.
    QCOMPARE(rec.boundPortInOnConnect, qint32(peer->peerPort()));
    QCOMPARE(socket.BoundPort(), qint32(peer->peerPort()));

    // A round trip lets anything still queued for the attempt arrive before counting again.
    peer->write("x");
    QTRY_COMPARE(rec.received, QByteArray("x"));
    QCOMPARE(rec.connects, 1);
    QCOMPARE(rec.errors, QStringList());

    socket.BeginConnect();   // connected: nothing happens
    QVERIFY(socket.IsConnected());
    QCOMPARE(socket.PeerPort(), qint32(server.serverPort()));
}

void TestClientSocket::refusedConnectReportsOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void TestClientSocket::refusedConnectReportsOnce()
{
    QFETCH(QString, host);
    if (host.contains(QLatin1Char(':')) && !hasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback address (::1)");
    // The closed port is taken on the same address family as the host, so the refusal comes from
    // the loopback being tried.
    const quint16 port = closedPort(QHostAddress(host));
    QVERIFY(port != 0);
    TClientSocket socket;
    Recorder rec;
    rec.attach(socket);
    socket.setHost(host);
    socket.setPort(port);
    socket.BeginConnect();
    QTRY_COMPARE(rec.errors, QStringList{errorText(eeConnect, ECONNREFUSED)});
    // The entry text below spells the code out as 111, so this pins the platform value it relies
    // on.
    QCOMPARE(ECONNREFUSED, 111);
    // In the entry text an IPv6 host is bracketed before the port, e.g. "[::1]:40000".
    const QString tried = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    QCOMPARE(rec.entries, QStringList{QStringLiteral("Socket Error. ErrorCode=111 (Connection refused; %1:%2)").arg(tried).arg(port)});
    QVERIFY(!socket.IsConnected());
    // A refused attempt leaves no peer to report.
    QCOMPARE(socket.PeerAddress(), QString());

    // A fresh attempt runs from the start and fails the same way, once.
    socket.BeginConnect();
    QTRY_COMPARE(rec.errors.size(), 2);
    QCOMPARE(rec.errors.last(), errorText(eeConnect, ECONNREFUSED));
    // Neither attempt connected, so OnConnect never ran.
    QCOMPARE(rec.connects, 0);
}

void TestClientSocket::lookUpHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1") << QStringList{QStringLiteral("127.0.0.1")};
    QTest::newRow("IPv6 address") << QStringLiteral("::1") << QStringList{QStringLiteral("::1")};
    QTest::newRow("IPv6 address in brackets") << QStringLiteral("[::1]") << QStringList{QStringLiteral("::1")};
    QTest::newRow("IPv6 address with a zone") << QStringLiteral("fe80::1%lo") << QStringList{QStringLiteral("fe80::1%lo")};
    QTest::newRow("zone in brackets") << QStringLiteral("[fe80::1%lo]") << QStringList{QStringLiteral("fe80::1%lo")};
}

// Address texts only: nothing here asks a name server.
void TestClientSocket::lookUpHost()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    // LookUpHost answers synchronously; ok tells success and addresses holds what was found.
    const LookupResult result = LookUpHost(host);
    QVERIFY(result.ok);
    // The expected texts keep a zone suffix, so a scope given in the host must survive the lookup.
    QCOMPARE(addressTexts(result), addresses);
}

void TestClientSocket::severalAddresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("listenOn");   // empty: nothing listens
    QTest::addColumn<QStringList>("errors");
    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    QTest::newRow("IPv6 refused, IPv4 connects") << QStringList{v6, v4} << v4 << QStringList();
    QTest::newRow("IPv4 refused, IPv6 connects") << QStringList{v4, v6} << v6 << QStringList();
    // A link-local address without a zone cannot be tried at all; the socket moves to the next
    // address with no error reported.
    QTest::newRow("link-local without a zone fails at once, IPv4 connects")
        << QStringList{QStringLiteral("fe80::1"), v4} << v4 << QStringList();
    // When every address refuses, only one error is reported for the whole attempt, not one per
    // address.
    QTest::newRow("all refused: one error") << QStringList{v6, v4} << QString()
                                            << QStringList{errorText(eeConnect, ECONNREFUSED)};
}

// A name with several addresses, as `localhost` often has: each is tried in the resolver's order.
void TestClientSocket::severalAddresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, listenOn);
    QFETCH(QStringList, errors);
    if (listenOn.contains(QLatin1Char(':')) && !hasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback address (::1)");
    QTcpServer server;
    if (!listenOn.isEmpty())
        QVERIFY(server.listen(QHostAddress(listenOn), 0));
    // The found addresses are built by looking up each literal address and appending them in row
    // order.
    LookupResult found{true, {}, 0};
    for (const QString &address : addresses)
        found.addresses += LookUpHost(address).addresses;
    // Each address text must yield exactly one address, or the order tried would not match the
    // row.
    QCOMPARE(found.addresses.size(), addresses.size());
    TClientSocket socket;
    // Stands in for a name that resolves to these addresses in this order.
    socket.setResolver([found](const QString &, QObject *context, std::function<void(LookupResult)> done) {
        // The answer arrives through the event loop, after BeginConnect has returned, as an
        // asynchronous lookup would.
        QMetaObject::invokeMethod(context, [found, done] { done(found); }, Qt::QueuedConnection);
    });
    Recorder rec;
    rec.attach(socket);
    socket.setHost(QStringLiteral("several.test"));
    socket.setPort(listenOn.isEmpty() ? closedPort() : server.serverPort());
    socket.BeginConnect();
    if (listenOn.isEmpty()) {
        QTRY_COMPARE(rec.errors, errors);
        QVERIFY(!socket.IsConnected());
        QCOMPARE(rec.connects, 0);
    } else {
        QTRY_COMPARE(rec.connects, 1);
        QCOMPARE(rec.peerAddressInOnConnect, listenOn);
        QTRY_VERIFY(server.hasPendingConnections());
        // Failures of earlier addresses are not reported once a later address connects.
        QCOMPARE(rec.errors, errors);
    }
}

// Wherever `localhost` also names ::1, a server on 127.0.0.1 alone is still reached without an error.
void TestClientSocket::localhostReachesIPv4OnlyServer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TClientSocket socket;
    Recorder rec;
    rec.attach(socket);
    // No resolver is set, so "localhost" goes through the socket's default lookup.
    socket.setHost(QStringLiteral("localhost"));
    socket.setPort(server.serverPort());
    socket.BeginConnect();
    QTRY_COMPARE(rec.connects, 1);
    QCOMPARE(rec.peerAddressInOnConnect, QStringLiteral("127.0.0.1"));
    QCOMPARE(rec.errors, QStringList());
}

void TestClientSocket::emptyHostFailsAtOnce()
{
    TClientSocket socket;
    Recorder rec;
    rec.attach(socket);
    socket.setPort(8080);
    socket.BeginConnect();
    // Reported before BeginConnect returns, and the attempt is over.
    QCOMPARE(rec.errors, QStringList{errorText(eeLookup, NoHostErrorCode)});
    // The entry text below spells the code out as 1110, so this pins the constant.
    QCOMPARE(NoHostErrorCode, 1110);
    QCOMPARE(rec.entries, QStringList{QStringLiteral("Socket Error. ErrorCode=1110 (No host given)")});
    QVERIFY(!socket.IsConnected());
    // No connection was ever opened, so there is no local endpoint: port -1 and an empty address.
    QCOMPARE(socket.BoundPort(), -1);
    QCOMPARE(socket.BoundAddress(), QString());
}

void TestClientSocket::failedLookupThenValidHostConnects()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QStringList looked;
    // Only names under .invalid fail, without asking any name server; the rest take the real lookup.
    const Resolver real = DefaultResolver();
    TClientSocket socket;
    // The lambda captures looked and real by reference; socket is declared after them and so is
    // destroyed first.
    socket.setResolver([&](const QString &host, QObject *context, std::function<void(LookupResult)> done) {
        looked << host;
        if (host.endsWith(QStringLiteral(".invalid")))
            QMetaObject::invokeMethod(context, [done] { done({false, {}, EAI_NONAME}); }, Qt::QueuedConnection);
        else
            real(host, context, std::move(done));
    });
    Recorder rec;
    rec.attach(socket);
    socket.setHost(QStringLiteral("no-such-host.invalid"));
    socket.setPort(server.serverPort());
    socket.BeginConnect();
    QTRY_COMPARE(rec.errors, QStringList{errorText(eeLookup, EAI_NONAME)});
    // The entry names the resolver's message and the host and port that were tried.
    QCOMPARE(rec.entries, QStringList{QStringLiteral("Socket Error. ErrorCode=%1 (Name or service not known; no-such-host.invalid:%2)")
                                          .arg(EAI_NONAME)
                                          .arg(server.serverPort())});
    QVERIFY(!socket.IsConnected());
    QCOMPARE(socket.BoundPort(), -1);

    // The failed attempt left the socket inactive, so host may be changed without an exception.
    socket.setHost(QStringLiteral("127.0.0.1"));
    socket.BeginConnect();
    QTRY_COMPARE(rec.connects, 1);
    QCOMPARE(socket.PeerAddress(), QStringLiteral("127.0.0.1"));
    // The dotted-decimal host went through the lookup too.
    QCOMPARE(looked, (QStringList{QStringLiteral("no-such-host.invalid"), QStringLiteral("127.0.0.1")}));
    // The successful second attempt added no error.
    QCOMPARE(rec.errors.size(), 1);
}

void TestClientSocket::newAttemptFromErrorHandler_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<QString>("error");
    // An empty host fails inside BeginConnect, so the new attempt starts while the first is still
    // being reported.
    QTest::newRow("empty host") << QString() << false << errorText(eeLookup, NoHostErrorCode);
    QTest::newRow("failed lookup") << QStringLiteral("bad.invalid") << false << errorText(eeLookup, EAI_NONAME);
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << true << errorText(eeConnect, ECONNREFUSED);
}

// The clean-up after a failed attempt must not end the attempt its error handler started.
void TestClientSocket::newAttemptFromErrorHandler()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(QString, error);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TClientSocket socket;
    const Resolver real = DefaultResolver();
    socket.setResolver([&](const QString &name, QObject *context, std::function<void(LookupResult)> done) {
        if (name.endsWith(QStringLiteral(".invalid")))
            QMetaObject::invokeMethod(context, [done] { done({false, {}, EAI_NONAME}); }, Qt::QueuedConnection);
        else
            real(name, context, std::move(done));
    });
    Recorder rec;
    rec.attach(socket);
    // This runs inside OnError. It clears itself first so that an error from the new attempt
    // cannot start a third one. Recorder calls a copy, so the assignment is allowed while it runs.
    rec.afterError = [&] {
        rec.afterError = nullptr;
        socket.setHost(QStringLiteral("127.0.0.1"));
        socket.setPort(server.serverPort());
        socket.BeginConnect();
    };
    socket.setHost(host);
    // Only the refused row uses a closed port; the other rows fail before any connect.
    socket.setPort(refusedPort ? closedPort() : server.serverPort());
    socket.BeginConnect();
    QTRY_COMPARE(rec.connects, 1);
    QVERIFY(socket.IsConnected());
    // Exactly one error: the new attempt's connection survived the clean-up of the failed one.
    QCOMPARE(rec.errors, QStringList{error});
}

void TestClientSocket::newAttemptIgnoresEarlierLookup_data()
{
    QTest::addColumn<bool>("earlierSucceeds");
    QTest::newRow("earlier lookup answers an address late") << true;
    QTest::newRow("earlier lookup answers a failure late") << false;
}

// Both lookups are held; the earlier one answers first, while the new attempt still waits.
void TestClientSocket::newAttemptIgnoresEarlierLookup()
{
    QFETCH(bool, earlierSucceeds);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<std::function<void(LookupResult)>> held;
    TClientSocket socket;
    // The resolver never answers by itself; it stores each callback so the test chooses when and
    // in which order lookups complete.
    socket.setResolver([&](const QString &, QObject *, std::function<void(LookupResult)> done) { held << done; });
    Recorder rec;
    rec.attach(socket);
    socket.setHost(QStringLiteral("127.0.0.1"));
    socket.setPort(server.serverPort());
    socket.BeginConnect();
    // A second BeginConnect while the first lookup is pending starts a new attempt with its own
    // lookup, as the count of two shows.
    socket.BeginConnect();
    QCOMPARE(held.size(), 2);

    const LookupResult loopback = LookUpHost(QStringLiteral("127.0.0.1"));
    const LookupResult failure{false, {}, EAI_AGAIN};
    // The earlier attempt's lookup answers first, then the current one's.
    held[0](earlierSucceeds ? loopback : failure);
    held[1](earlierSucceeds ? failure : loopback);
    if (earlierSucceeds) {
        // Only the current lookup's failure is reported.
        QTRY_COMPARE(rec.errors, QStringList{errorText(eeLookup, EAI_AGAIN)});
        // Had the earlier answer been taken, a connection would reach the server.
        QVERIFY(!server.waitForNewConnection(200));
        QCOMPARE(rec.connects, 0);
        QVERIFY(!socket.IsConnected());
    } else {
        // The earlier failure is dropped without an error, and the current address connects.
        QTRY_COMPARE(rec.connects, 1);
        QCOMPARE(rec.errors, QStringList());
    }
}

void TestClientSocket::hostAndPortRules()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TClientSocket socket;
    // Stands in for a hosts file: every name is the loopback address, so no name server is asked.
    socket.setResolver([](const QString &, QObject *context, std::function<void(LookupResult)> done) {
        QMetaObject::invokeMethod(context, [done] { done(LookUpHost(QStringLiteral("127.0.0.1"))); },
                                  Qt::QueuedConnection);
    });
    Recorder rec;
    rec.attach(socket);
    socket.setHost(QStringLiteral("Velmora.Test"));
    socket.setHost(QStringLiteral("VELMORA.test"));
    // Host names are compared without regard to case, so the second call counts as the same value
    // and keeps the first spelling.
    QCOMPARE(socket.host(), QStringLiteral("Velmora.Test"));
    socket.setPort(server.serverPort());
    socket.BeginConnect();
    QTRY_VERIFY(socket.IsConnected());

    // While connected, setting the same host in another case and the same port is accepted without
    // an exception.
    socket.setHost(QStringLiteral("velmora.TEST"));
    socket.setPort(server.serverPort());
    QCOMPARE(socket.host(), QStringLiteral("Velmora.Test"));

    // Any real change to host or port while the socket is active throws ESocketError with this
    // message.
    const QString refused = QStringLiteral("Can't change value while socket is active");
    QString message;
    try {
        socket.setHost(QStringLiteral("other.test"));
    } catch (const ESocketError &e) {
        message = e.message();
    }
    QCOMPARE(message, refused);
    message.clear();
    try {
        socket.setPort(server.serverPort() + 1);
    } catch (const ESocketError &e) {
        message = e.message();
    }
    QCOMPARE(message, refused);
    // The rejected changes left both values and the connection as they were.
    QCOMPARE(socket.host(), QStringLiteral("Velmora.Test"));
    QCOMPARE(socket.port(), qint32(server.serverPort()));
    QVERIFY(socket.IsConnected());

    // Once closed, the socket accepts new values again, even port 1.
    socket.CloseConnection();
    socket.setHost(QStringLiteral("other.test"));
    socket.setPort(1);
    QCOMPARE(socket.host(), QStringLiteral("other.test"));
    QCOMPARE(socket.port(), 1);
    // None of these calls raised OnError.
    QCOMPARE(rec.errors, QStringList());
}

void TestClientSocket::unhandledErrorIsReported_data()
{
    QTest::addColumn<bool>("emptyHost");
    QTest::addColumn<QString>("report");
    QTest::newRow("empty host") << true << QStringLiteral("No address specified");
    // With the code left set, the refused attempt reaches the global reporter as "Asynchronous
    // socket error 111".
    QTest::newRow("refused") << false << QStringLiteral("Asynchronous socket error %1").arg(ECONNREFUSED);
}

void TestClientSocket::unhandledErrorIsReported()
{
    QFETCH(bool, emptyHost);
    QFETCH(QString, report);
    TClientSocket socket;
    int notified = 0;
    // Without setting the code to 0, the error counts as unhandled and also goes to the global
    // reporter.
    socket.OnError = [&](TErrorEvent, int &) { ++notified; };   // leaves the code set
    socket.setHost(emptyHost ? QString() : QStringLiteral("127.0.0.1"));
    socket.setPort(closedPort());
    socket.BeginConnect();
    // QTRY is needed because the refused case is reported asynchronously.
    QTRY_COMPARE(m_reported, QStringList{report});
    QCOMPARE(notified, 1);
    // The expected report is cleared so cleanup's check for unexpected reports passes.
    m_reported.clear();
}

// This provides a QCoreApplication, whose event loop runs the queued lookups and socket events
// that the QTRY macros wait for.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "test_clientsocket.moc"
