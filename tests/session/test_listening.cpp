/*
 * Runs ConnectionController as a server against real QTcpSocket clients on loopback. Through the
 * log's entries and the bytes clients read, it checks how the controller accepts, serves, refuses
 * and drops clients. init builds a fresh log and a controller writing to it; cleanup destroys them
 * in reverse order and fails if anything reached the error reporter. Every error checked here must
 * therefore appear as a log entry. Sends use NoPreview, or WaitingPreview where a client must
 * leave while the preview is open.
 */
#include "sessiontools.h"
#include "core/errors.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

#include <functional>
#include <memory>

using namespace velmora;

namespace {

// The preview dialog runs an event loop of its own: `during` stands for what happens while it is open.
class WaitingPreview : public PreviewSink
{
public:
    // Runs inside Execute in place of the dialog's event loop; set it before the send.
    std::function<void()> during;
    int Execute(const QByteArray &) override
    {
        during();
        // Returning 1 lets the send go on to the clients still connected, as
        // clientLeavingDuringThePreview shows.
        return 1;
    }
};

bool hasIPv6Loopback()
{
    QTcpServer probe;
    // Binding ::1 succeeds only where the host has an IPv6 loopback; the probe closes when it goes
    // out of scope.
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// Velmora as the server: real clients over 127.0.0.1 and ::1 connect to the controller's listener.
class TestListening : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void entriesOfAClientsLife_data();
    void entriesOfAClientsLife();
    void portInUseStaysNotListening();
    void clientThatResetsLosesNothing();
    void beyondMaxClientsIsRefused();
    void sendsGoToAllOrTheChosenClient();
    void clientThatNeverReads();
    void clientLeavingDuringThePreview_data();
    void clientLeavingDuringThePreview();

private:
    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    QStringList m_reported;
};

void TestListening::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_log = std::make_unique<LogDocument>();
    m_connections = std::make_unique<ConnectionController>(*m_log);
}

void TestListening::cleanup()
{
    // The controller was built on *m_log, so it is destroyed before the log it writes to.
    m_connections.reset();
    m_log.reset();
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

void TestListening::entriesOfAClientsLife_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("clientAddress");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IPv4 loopback") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1:%1");
    // An empty address listens on all addresses and is shown as "*".
    QTest::newRow("all addresses, IPv4 client") << QString() << QStringLiteral("127.0.0.1") << QStringLiteral("*:%1");
    // IPv6 rows are added only where ::1 can be bound.
    if (hasIPv6Loopback()) {
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("::1") << QStringLiteral("[::1]:%1");
        QTest::newRow("all addresses, IPv6 client") << QString() << QStringLiteral("::1") << QStringLiteral("*:%1");
    }
}

void TestListening::entriesOfAClientsLife()
{
    QFETCH(QString, address);
    QFETCH(QString, clientAddress);
    QFETCH(QString, shown);

    // Port 0 lets the system choose; listenPort reports the result.
    QVERIFY(m_connections->listen(address, 0));
    const quint16 port = m_connections->listenPort();
    QVERIFY(port != 0);
    const QString listening = shown.arg(port);
    QCOMPARE(m_connections->listenEndpoint(), listening);

    QTcpSocket client;
    client.connectToHost(QHostAddress(clientAddress), port);
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(m_connections->clientCount(), 1);
    const quint16 clientPort = client.localPort();
    // An IPv6 address is bracketed before its port.
    const QString bracketed = clientAddress.contains(QLatin1Char(':')) ? QLatin1Char('[') + clientAddress + QLatin1Char(']') : clientAddress;
    const QString peer = QStringLiteral("%1:%2").arg(bracketed).arg(clientPort);
    QCOMPARE(m_connections->clientNames(), QStringList{peer});

    client.write("abc");
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(3));
    NoPreview preview;
    // Default options read the text as hex: six digits become three bytes.
    QVERIFY(m_connections->send("414243", ComposeOptions(), preview));
    QTRY_COMPARE(client.bytesAvailable(), qint64(3));
    client.disconnectFromHost();
    QTRY_COMPARE(m_connections->clientCount(), 0);
    m_connections->stopListening();
    QVERIFY(!m_connections->isListening());

    // RECV and SEND name the address the client reached, not "*", even when listening on all
    // addresses.
    const QString server = QStringLiteral("%1:%2").arg(clientAddress.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(clientAddress) : clientAddress).arg(port);
    // RemoteIP is never bracketed.
    const QString remote = QStringLiteral("RemoteIP: %1, RemotePort: %2").arg(clientAddress).arg(clientPort);
    const QStringList got = entries(*m_log);
    const QStringList expected{
        QStringLiteral("Listening on ") + listening,
        QStringLiteral("Client connected. %1, LocalPort: %2").arg(remote).arg(port),
        QStringLiteral("RECV From=(%1) To=(%2) Length=3").arg(peer, server),
        QStringLiteral("SEND From=(%1) To=(%2) Length=3").arg(server, peer),
        QStringLiteral("Client disconnected. ") + remote,
        QStringLiteral("Stopped listening on ") + listening,
    };
    QCOMPARE(got, expected);
}

void TestListening::portInUseStaysNotListening()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!m_connections->listen(QStringLiteral("127.0.0.1"), other.serverPort()));
    QVERIFY(!m_connections->isListening());
    // The failure is logged, not reported, and the controller stays not listening.
    QCOMPARE(entries(*m_log), QStringList(QStringLiteral("Socket Error. ErrorCode=98 (Address already in use; 127.0.0.1:%1)")
                                              .arg(other.serverPort())));
}

// A client that sends and resets at once: its bytes, its incomplete frame and the reset are logged, in
// that order, then the client's end; the listener goes on.
void TestListening::clientThatResetsLosesNothing()
{
    m_connections->setSplitMode(ExcludeHeader);
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QVERIFY(client.waitForConnected(5000));
    const quint16 port = client.localPort();
    // A whole 5-byte frame, then a header promising 10 bytes, of which only one arrives.
    client.write(QByteArray::fromHex("0003414243") + QByteArray::fromHex("000A01"));
    QVERIFY(client.waitForBytesWritten(5000));
    // Linger on with a zero timeout makes abort reset the connection instead of closing it
    // normally.
    const linger reset{1, 0};
    ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    client.abort();
    QTRY_VERIFY(entries(*m_log).last().startsWith(QStringLiteral("Client disconnected.")));
    const QStringList got = entries(*m_log);
    QCOMPARE(m_log->dumpByteCount(), qint64(8));
    // 3 of 12: the two header bytes plus one payload byte, of 2 + 10 expected.
    QCOMPARE(got.mid(got.size() - 3), (QStringList{QStringLiteral("Incomplete frame: 3 of 12 bytes"),
                                                   QStringLiteral("Socket Error. ErrorCode=104 (Connection reset by peer)"),
                                                   QStringLiteral("Client disconnected. RemoteIP: 127.0.0.1, RemotePort: %1").arg(port)}));
    // A client's reset never stops the listener.
    QVERIFY(m_connections->isListening());
}

void TestListening::beyondMaxClientsIsRefused()
{
    m_connections->setMaxClients(2);
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket clients[3];
    for (QTcpSocket &c : clients) {
        c.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
        // The kernel completes the handshake before the controller sees the client, so even the
        // third connects.
        QVERIFY(c.waitForConnected(5000));
    }
    const quint16 refusedPort = clients[2].localPort();
    QTRY_VERIFY(entries(*m_log).last().startsWith(QStringLiteral("Client refused")));
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Client refused: 2 clients connected. RemoteIP: 127.0.0.1, RemotePort: %1")
                                         .arg(refusedPort));
    // The refused client is then closed, leaving two.
    QTRY_COMPARE(clients[2].state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_connections->clientCount(), 2);
}

void TestListening::sendsGoToAllOrTheChosenClient()
{
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket clients[3];
    for (QTcpSocket &c : clients) {
        c.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
        QVERIFY(c.waitForConnected(5000));
    }
    QTRY_COMPARE(m_connections->clientCount(), 3);
    NoPreview preview;
    // Target -1 sends to every client; each copy is logged, so one byte to three clients dumps 3.
    QVERIFY(m_connections->send("01", ComposeOptions(), preview));
    QByteArray got[3];
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(got[i] += clients[i].readAll(), QByteArray("\x01"));
    QCOMPARE(m_log->dumpByteCount(), qint64(3));

    m_connections->setSendTarget(1);
    QVERIFY(m_connections->send("02", ComposeOptions(), preview));
    QTRY_COMPARE(got[1] += clients[1].readAll(), QByteArray("\x01\x02"));
    QCOMPARE(m_log->dumpByteCount(), qint64(4));

    // The chosen client leaves: sends go to every client again.
    m_connections->disconnectClient();
    QTRY_COMPARE(m_connections->clientCount(), 2);
    // Losing the chosen client resets the target to every client.
    QCOMPARE(m_connections->sendTarget(), -1);
    QTRY_COMPARE(clients[1].state(), QAbstractSocket::UnconnectedState);
    QVERIFY(m_connections->send("03", ComposeOptions(), preview));
    QTRY_COMPARE(got[0] += clients[0].readAll(), QByteArray("\x01\x03"));
    QTRY_COMPARE(got[2] += clients[2].readAll(), QByteArray("\x01\x03"));
}

// A client that never reads holds back what is sent to it; the others are served, and its end says how
// many bytes it never took.
void TestListening::clientThatNeverReads()
{
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket stalled, reader;
    // A one-byte read buffer makes this socket stop taking data from the kernel, so the server's
    // writes back up.
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QVERIFY(stalled.waitForConnected(5000));
    const quint16 stalledPort = stalled.localPort();
    QTRY_COMPARE(m_connections->clientCount(), 1);
    reader.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QVERIFY(reader.waitForConnected(5000));
    QTRY_COMPARE(m_connections->clientCount(), 2);

    m_connections->setSendTarget(0);
    // 8 MiB of 'A' as 16 Mi hex digits, sent as 8 MiB.
    const QByteArray big = QByteArray(8 << 20, 'A').toHex();
    NoPreview preview;
    QVERIFY(m_connections->send(big, ComposeOptions(), preview));
    // A queued count above zero shows the controller holds bytes it could not yet write.
    QTRY_VERIFY(m_connections->queuedCount() > 0);
    m_connections->setSendTarget(1);
    // The stalled client's backlog does not hold up the reader.
    QVERIFY(m_connections->send("05", ComposeOptions(), preview));
    QByteArray read;
    QTRY_COMPARE(read += reader.readAll(), QByteArray("\x05"));

    // Stopping closes the stalled client while its bytes are still pending.
    m_connections->stopListening();
    const QStringList got = entries(*m_log);
    // The unsent-bytes error must come after at least the listening entry.
    const qsizetype unsent = got.indexOf(QRegularExpression(QStringLiteral("^Socket Error\\. ErrorCode=125 \\(.*bytes not sent\\)$")));
    QVERIFY2(unsent > 0, qPrintable(got.join(u'\n')));
    QVERIFY(got.at(unsent + 1).startsWith(QStringLiteral("Client disconnected. RemoteIP: 127.0.0.1, RemotePort: %1").arg(stalledPort)));
    // The reader's peer port is the listening port.
    QCOMPARE(got.last(), QStringLiteral("Stopped listening on 127.0.0.1:%1").arg(reader.peerPort()));
}

void TestListening::clientLeavingDuringThePreview_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("target");
    QTest::addColumn<QByteArray>("othersGet");
    // othersGet is what peers[1] must receive; an empty value means the send goes nowhere.
    QTest::newRow("the only client") << 1 << -1 << QByteArray();
    QTest::newRow("one of two") << 2 << -1 << QByteArray("\x01\x02");
    QTest::newRow("the chosen one of two") << 2 << 0 << QByteArray();
}

// A client that leaves while the preview is open is not sent to once it is confirmed; the others are, unless
// the send was for the one that left.
void TestListening::clientLeavingDuringThePreview()
{
    QFETCH(int, clients);
    QFETCH(int, target);
    QFETCH(QByteArray, othersGet);
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket peers[2];
    for (int i = 0; i < clients; ++i) {
        peers[i].connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
        QVERIFY(peers[i].waitForConnected(5000));
        QTRY_COMPARE(m_connections->clientCount(), i + 1);
    }
    m_connections->setSendTarget(target);
    WaitingPreview preview;
    preview.during = [&] {
        peers[0].abort();
        // Gone from the controller, its socket deleted, before the preview is answered.
        QTRY_VERIFY(m_connections->findChildren<TClientSocket *>(QStringLiteral("acceptedClient")).size() == clients - 1);
    };
    ComposeOptions options;
    options.PreviewFirst = true;
    // send returns whether any client was sent to.
    QCOMPARE(m_connections->send("0102", options, preview), !othersGet.isEmpty());
    // Only bytes actually sent are logged: 2 when peers[1] got the packet, else 0.
    QCOMPARE(m_log->dumpByteCount(), othersGet.size());
    if (clients > 1) {
        // A byte sent after the packet shows that nothing came before it where nothing was due.
        QVERIFY(m_connections->send("FF", ComposeOptions(), preview));
        QByteArray got;
        QTRY_COMPARE(got += peers[1].readAll(), othersGet + QByteArray("\xFF"));
    }
    // Losing a client during the preview leaves the listener running.
    QVERIFY(m_connections->isListening());
}

QTEST_GUILESS_MAIN(TestListening)
#include "test_listening.moc"
