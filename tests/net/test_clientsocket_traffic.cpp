/*
 * Tests a TClientSocket on an established connection against a local QTcpServer peer. Each test
 * starts from init: it routes the global error reporter into m_reported, listens on a free
 * loopback port and points a fresh socket, watched by m_rec, at that port. connectPair runs
 * BeginConnect until both ends see the connection, then hands the accepted server end to m_peer.
 * The tests use m_peer to write, close or reset the link, and check the result through m_rec's
 * received bytes, reads, errors and entries. cleanup destroys the socket before the server and
 * requires that nothing reached the global reporter.
 */
#include "socketfixture.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/socket.h>

using namespace velmora;

// An established connection: receiving, sending, closing from either side, destruction.
class TestClientSocketTraffic : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void notConnectedQueriesAndSend();
    void burstsArriveAsSeveralReads();
    void serverCloses_data();
    void serverCloses();
    void largeSendToSlowReaderArrivesInOrder();
    void sendFailureClosesConnection();
    void closeConnection();
    void endWithQueuedBytesIsOnRecord_data();
    void endWithQueuedBytesIsOnRecord();
    void destructionCallsNothing_data();
    void destructionCallsNothing();
    void destroyedInsideOwnRead();
    void ipv6ConnectReceiveSendReset();

private:
    // Connects m_socket to m_server and takes the server's end into m_peer.
    bool connectPair();

    // Messages passed to the global error reporter during one test; cleanup requires it to stay
    // empty.
    QStringList m_reported;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<TClientSocket> m_socket;
    Recorder m_rec;
    // QPointer because the accepted socket belongs to m_server; it reads as null once that object
    // is deleted.
    QPointer<QTcpSocket> m_peer;
};

void TestClientSocketTraffic::init()
{
    m_reported.clear();
    // Set before the socket exists, so any report made during the test, up to the socket's
    // destruction in cleanup, lands in m_reported.
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port; serverPort below reads the one it chose.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_socket = std::make_unique<TClientSocket>();
    // A fresh Recorder per test, so counts and entries from the previous test don't carry over.
    m_rec = Recorder();
    m_rec.attach(*m_socket);
    m_socket->setHost(QStringLiteral("127.0.0.1"));
    m_socket->setPort(m_server->serverPort());
}

void TestClientSocketTraffic::cleanup()
{
    // The socket goes first, while the server and the reporter still exist, so anything reported
    // while it closes is still caught by the comparison below.
    m_socket.reset();
    m_server.reset();
    SetErrorReporter({});
    QCOMPARE(m_reported, QStringList());
}

bool TestClientSocketTraffic::connectPair()
{
    m_socket->BeginConnect();
    // Both conditions are needed: the client can report connected before the server has queued the
    // accepted connection. A qWaitFor timeout makes this return false.
    if (!QTest::qWaitFor([&] { return m_socket->IsConnected() && m_server->hasPendingConnections(); }))
        return false;
    m_peer = m_server->nextPendingConnection();
    return m_peer != nullptr;
}

void TestClientSocketTraffic::notConnectedQueriesAndSend()
{
    const QString notConnected = QStringLiteral("Socket Error. ErrorCode=107 (Transport endpoint is not connected)");
    // The failure comes before any connection attempt, and the recorder gets one entry and one
    // eeSend error with ENOTCONN, both checked at the end.
    QCOMPARE(m_socket->SendBytes("abc"), -1);   // nothing written; the error says why
    QCOMPARE(m_rec.entries, QStringList{notConnected});
    QCOMPARE(m_socket->QueuedCount(), 0);
    QCOMPARE(m_socket->PendingCount(), 0);
    QCOMPARE(m_socket->ReadPending(), QByteArray());
    QCOMPARE(m_socket->PeerAddress(), QString());
    QCOMPARE(m_socket->PeerPort(), 0);
    QCOMPARE(m_socket->BoundAddress(), QString());
    // Ports differ when unconnected: PeerPort reads 0, but BoundPort reads -1.
    QCOMPARE(m_socket->BoundPort(), -1);

    m_socket->BeginConnect();   // still looking up: not connected either
    // A second send during the lookup fails the same way and adds a second, identical entry.
    QCOMPARE(m_socket->SendBytes("abc"), -1);
    QTRY_VERIFY(m_socket->IsConnected());
    QTRY_VERIFY(m_server->hasPendingConnections());
    m_peer = m_server->nextPendingConnection();
    m_peer->write("ping");
    QTRY_COMPARE(m_rec.received, QByteArray("ping"));
    // The client sent nothing back, so neither failed send left bytes queued to go out once
    // connected.
    QCOMPARE(m_peer->bytesAvailable(), 0);
    QCOMPARE(m_rec.entries, (QStringList{notConnected, notConnected}));
    QCOMPARE(m_rec.errors, (QStringList{errorText(eeSend, ENOTCONN), errorText(eeSend, ENOTCONN)}));
}

void TestClientSocketTraffic::burstsArriveAsSeveralReads()
{
    QVERIFY(connectPair());
    QByteArray expected;
    // Three bursts: plain text, one with a zero byte inside (the explicit size 5 keeps "ta", which
    // would otherwise be cut at the zero byte), and 70000 bytes.
    for (const QByteArray &burst : {QByteArray("alpha"), QByteArray("be\0ta", 5), QByteArray(70000, '\xff')}) {
        m_peer->write(burst);
        expected += burst;
        // Waiting for each burst before writing the next keeps them apart, so there are at least
        // three reads; the large burst may add more.
        QTRY_COMPARE(m_rec.received.size(), expected.size());
    }
    QCOMPARE(m_rec.received, expected);
    QVERIFY(m_rec.reads >= 3);
    QCOMPARE(m_rec.errors, QStringList());
    QVERIFY(m_socket->IsConnected());
}

void TestClientSocketTraffic::serverCloses_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("orderly close after data") << false << QByteArray("bye") << QStringList();
    QTest::newRow("orderly close") << false << QByteArray() << QStringList();
    // Only the reset is reported, as an eeDisconnect error with ECONNRESET; both orderly closes
    // end with no error.
    QTest::newRow("reset") << true << QByteArray() << QStringList{errorText(eeDisconnect, ECONNRESET)};
}

void TestClientSocketTraffic::serverCloses()
{
    QFETCH(bool, reset);
    QFETCH(QByteArray, lastWords);
    QFETCH(QStringList, errors);
    QVERIFY(connectPair());
    if (!lastWords.isEmpty()) {
        m_peer->write(lastWords);
        // Flushed before the close, so these bytes must reach the client in full before it sees
        // the end.
        QVERIFY(m_peer->waitForBytesWritten(5000));
    }
    if (reset) {
        // SO_LINGER on with a zero timeout makes the close send a reset instead of an orderly FIN.
        const linger abortive{1, 0};
        QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        m_peer->abort();
    } else {
        m_peer->disconnectFromHost();
    }
    QTRY_VERIFY(!m_socket->IsConnected());
    QCOMPARE(m_rec.received, lastWords);
    QCOMPARE(m_rec.errors, errors);
    // Once the peer has closed, the socket reports no bound port and refuses sends, as it does
    // before connecting.
    QCOMPARE(m_socket->BoundPort(), -1);
    QCOMPARE(m_socket->SendBytes("late"), -1);
}

void TestClientSocketTraffic::largeSendToSlowReaderArrivesInOrder()
{
    QVERIFY(connectPair());
    QByteArray big(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7 + i / 251) & 0xFF);
    const QByteArray tail("-tail");

    // The reader takes 256 KiB every couple of milliseconds and lets the rest wait in the kernel.
    QByteArray arrived;
    // Capping Qt's read buffer stops the peer from draining the kernel, so the client's send side
    // fills up and the rest must wait in its queue.
    m_peer->setReadBufferSize(256 * 1024);
    QTimer reader;
    connect(&reader, &QTimer::timeout, this, [&] { arrived += m_peer->read(256 * 1024); });
    reader.start(2);

    // SendBytes returns the whole length even though part of it is only queued, as the next check
    // shows.
    QCOMPARE(m_socket->SendBytes(big), qint32(big.size()));
    QVERIFY(m_socket->QueuedCount() > 0);
    QCOMPARE(m_socket->SendBytes(tail), qint32(tail.size()));   // goes behind what is queued
    // At the nominal rate the 16 MiB needs at least 64 reads of 256 KiB, about 128 ms.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), big.size() + tail.size(), 60000);
    QVERIFY(arrived == big + tail);
    QCOMPARE(m_socket->QueuedCount(), 0);
    QCOMPARE(m_rec.errors, QStringList());
    QVERIFY(m_socket->IsConnected());
}

// A reset that arrives before the event loop notices it makes the next send fail, without SIGPIPE.
void TestClientSocketTraffic::sendFailureClosesConnection()
{
    QVERIFY(connectPair());
    // Looks up the client's descriptor by its bound port, so poll can watch it directly.
    const int fd = findSocketByLocalPort(m_socket->BoundPort());
    QVERIFY(fd >= 0);
    const linger abortive{1, 0};
    QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    m_peer->abort();
    pollfd watch{fd, 0, 0};   // waits for the error without consuming it
    // poll reports POLLERR and POLLHUP even with no events requested, so it returns 1 once the
    // reset has reached the client's socket, before the event loop has run.
    QCOMPARE(::poll(&watch, 1, 5000), 1);

    // The send runs into the pending error; the test process must survive it, and the error goes
    // to the recorder.
    QCOMPARE(m_socket->SendBytes("after reset"), -1);
    QCOMPARE(m_rec.errors.size(), 1);
    // A send after a reset can fail with either ECONNRESET or EPIPE, so both are accepted.
    QVERIFY2(m_rec.errors[0] == errorText(eeSend, ECONNRESET) || m_rec.errors[0] == errorText(eeSend, EPIPE),
             qPrintable(m_rec.errors[0]));
    QVERIFY(!m_socket->IsConnected());
    QCOMPARE(m_socket->QueuedCount(), 0);
}

void TestClientSocketTraffic::closeConnection()
{
    m_socket->BeginConnect();
    m_socket->CloseConnection();   // an attempt under way goes on
    QTRY_VERIFY(m_socket->IsConnected());
    QTRY_VERIFY(m_server->hasPendingConnections());
    m_peer = m_server->nextPendingConnection();

    m_peer->setReadBufferSize(4096);   // keeps some of the next send queued at our end
    // 32 MiB against a 4096-byte read buffer leaves part of it queued at the client.
    QVERIFY(m_socket->SendBytes(QByteArray(32 * 1024 * 1024, 'q')) > 0);
    // Read before CloseConnection: the entry must carry exactly this count, and QueuedCount reads
    // 0 afterwards.
    const qint64 unsent = m_socket->QueuedCount();
    QVERIFY(unsent > 0);
    m_socket->CloseConnection();
    // The cancelled bytes are on record: one error entry with their count.
    QCOMPARE(m_rec.entries, QStringList{QStringLiteral("Socket Error. ErrorCode=125 (Operation canceled; %1 bytes not sent)")
                                            .arg(unsent)});
    QVERIFY(!m_socket->IsConnected());
    QCOMPARE(m_socket->QueuedCount(), 0);
    QCOMPARE(m_socket->PeerAddress(), QString());
    QCOMPARE(m_socket->PeerPort(), 0);
    QCOMPARE(m_socket->BoundPort(), -1);
    // The server sees the end once it has read what the network had already taken.
    m_peer->setReadBufferSize(0);
    connect(m_peer, &QTcpSocket::readyRead, this, [this] { m_peer->readAll(); });
    m_peer->readAll();
    QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_rec.errors, QStringList{errorText(eeSend, ECANCELED)});
    // One connect in all: the CloseConnection made during the attempt neither cancelled it nor led
    // to another.
    QCOMPARE(m_rec.connects, 1);
}

// A server that reads nothing ends the connection while a 32 MiB packet is still queued: the end's own error
// (or a broken pipe for an orderly close) carries the count of bytes that never left.
void TestClientSocketTraffic::endWithQueuedBytesIsOnRecord_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("reason");
    QTest::newRow("reset") << true << QStringLiteral("ErrorCode=104 (Connection reset by peer; ");
    // An orderly close from the peer is reported as a broken pipe, together with the count of
    // bytes not sent.
    QTest::newRow("orderly close") << false << QStringLiteral("ErrorCode=32 (Broken pipe; ");
}

void TestClientSocketTraffic::endWithQueuedBytesIsOnRecord()
{
    QFETCH(bool, reset);
    QFETCH(QString, reason);
    QVERIFY(connectPair());
    const int small = 4096;
    QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Together with the 4096-byte kernel receive buffer above, this keeps the peer from taking in
    // the 32 MiB, so most of it stays queued at the client.
    m_peer->setReadBufferSize(1);
    QVERIFY(m_socket->SendBytes(QByteArray(32 * 1024 * 1024, 'q')) > 0);
    QVERIFY(m_socket->QueuedCount() > 0);
    if (reset) {
        const linger abortive{1, 0};
        QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        m_peer->abort();
    } else {
        ::shutdown(int(m_peer->socketDescriptor()), SHUT_WR);
    }
    // The longer timeout leaves time for the client to notice the end while it still has queued
    // bytes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_socket->IsConnected(), 10000);
    QCOMPARE(m_rec.entries.size(), 1);
    const QString entry = m_rec.entries.constFirst();
    QVERIFY2(entry.startsWith(QStringLiteral("Socket Error. ") + reason) && entry.endsWith(QStringLiteral(" bytes not sent)")),
             qPrintable(entry));
    // For an entry such as "(Broken pipe; 123 bytes not sent)", section 1 after "; " is "123 bytes
    // not sent)", and its first space-separated word is "123".
    const qint64 unsent = entry.section(QStringLiteral("; "), 1).section(QLatin1Char(' '), 0, 0).toLongLong();
    // At least one byte and no more than the 32 MiB that was sent.
    QVERIFY2(unsent > 0 && unsent <= 32 * 1024 * 1024, qPrintable(entry));
}

void TestClientSocketTraffic::destructionCallsNothing_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("real lookup under way") << QStringLiteral("lookup");
    QTest::newRow("lookup answer already queued") << QStringLiteral("queued answer");
    QTest::newRow("data and close waiting") << QStringLiteral("connected");
}

void TestClientSocketTraffic::destructionCallsNothing()
{
    QFETCH(QString, moment);
    int calls = 0;
    m_socket->OnConnect = [&] { ++calls; };
    m_socket->OnRead = [&] { ++calls; };
    // Each callback bumps calls, so any callback made after destruction shows in the final
    // comparison.
    m_socket->OnError = [&](TErrorEvent, int &code) { ++calls; code = 0; };
    bool answered = false;
    if (moment == QStringLiteral("queued answer")) {
        // A resolver that posts its answer regardless of the context it was given.
        m_socket->setResolver([&](const QString &, QObject *, std::function<void(LookupResult)> done) {
            // The context is the test object, not the socket, so the timer still fires after
            // m_socket is reset and calls done with a real lookup result.
            QTimer::singleShot(0, this, [&answered, done] {
                answered = true;
                done(LookUpHost(QStringLiteral("127.0.0.1")));
            });
        });
    }
    if (moment == QStringLiteral("connected")) {
        QVERIFY(connectPair());
        m_peer->write("unread");
        QVERIFY(m_peer->waitForBytesWritten(5000));
        // The client is destroyed with unread data and a close both waiting.
        m_peer->disconnectFromHost();
    } else {
        m_socket->BeginConnect();
    }
    // Callbacks made before destruction, such as the connect in the "connected" case, are left out
    // of the count.
    const int before = calls;
    m_socket.reset();

    if (moment == QStringLiteral("lookup")) {
        // Waits for work on the global thread pool, then delivers posted events, so a late lookup
        // answer is handled before calls is checked.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::sendPostedEvents();
    } else if (moment == QStringLiteral("queued answer")) {
        QTRY_VERIFY(answered);
    } else {
        // The peer sees the connection end, which the client's destruction causes.
        QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(calls, before);
}

void TestClientSocketTraffic::destroyedInsideOwnRead()
{
    QVERIFY(connectPair());
    m_socket->OnRead = [this] {
        m_socket->ReadPending();
        // The socket is destroyed inside its own OnRead; the test needs the event loop to carry on
        // and the peer to see the end.
        m_socket.reset();
    };
    m_peer->write("last");
    QTRY_VERIFY(!m_socket);
    QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
}

// The same life over ::1: endpoints, a read, a send and a reset.
void TestClientSocketTraffic::ipv6ConnectReceiveSendReset()
{
    if (!hasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback address (::1)");
    // Replaces the IPv4 server made by init, which is destroyed here; the socket made by init is
    // pointed at the new one.
    m_server = std::make_unique<QTcpServer>();
    QVERIFY(m_server->listen(QHostAddress::LocalHostIPv6, 0));
    m_socket->setHost(QStringLiteral("::1"));
    m_socket->setPort(m_server->serverPort());
    QVERIFY(connectPair());
    const Endpoints e = m_socket->endpoints();
    QCOMPARE(e.peerAddress, QStringLiteral("::1"));
    QCOMPARE(e.peerPort, qint32(m_server->serverPort()));
    QCOMPARE(e.localAddress, QStringLiteral("::1"));
    // The client's local port is the port the server end sees as its peer's.
    QCOMPARE(e.localPort, qint32(m_peer->peerPort()));

    m_peer->write("ping");
    QTRY_COMPARE(m_rec.received, QByteArray("ping"));
    QCOMPARE(m_socket->SendBytes("pong"), 4);
    QByteArray arrived;
    // Each try adds readAll's result to arrived, so bytes that come in pieces still add up to
    // "pong".
    QTRY_COMPARE(arrived += m_peer->readAll(), QByteArray("pong"));

    const linger abortive{1, 0};
    // The same abortive close as above, so the client records one eeDisconnect error with
    // ECONNRESET.
    QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    m_peer->abort();
    QTRY_COMPARE(m_rec.errors, QStringList{errorText(eeDisconnect, ECONNRESET)});
}

QTEST_GUILESS_MAIN(TestClientSocketTraffic)
#include "test_clientsocket_traffic.moc"
