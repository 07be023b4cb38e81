#include "core/errors.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

const QByteArray Stamp = "2026/01/02 03:04:05.678";

class NoPreviewForTest : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

QByteArray frame(const QByteArray &payload)
{
    const quint16 n = quint16(payload.size());
    return QByteArray(1, char(n >> 8)) + char(n & 0xFF) + payload;
}

// A peer that accepts one connection, sends `bytes`, reads until it has `readFirst` bytes, then resets the
// connection at once (SO_LINGER 0): the worst moment for the side that reads.
class ResettingPeer
{
public:
    explicit ResettingPeer(QByteArray bytes, int readFirst = 0)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this, bytes, readFirst] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            if (!bytes.isEmpty())
                ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            char buffer[4096];
            while (received.size() < readFirst) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
            done = true;
        });
    }
    ~ResettingPeer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port = 0;
    QByteArray received;
    std::atomic<bool> done = false;

private:
    int m_listener = -1;
    std::thread m_thread;
};

} // namespace

class TestReceiveLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsBecomeEntries_data();
    void readsBecomeEntries();
    void resetRightAfterData_data();
    void resetRightAfterData();
    void sendsIntoReset();
    void smallFramesTakenInTurns();

private:
    QStringList m_reported;
};

void TestReceiveLogger::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
}

void TestReceiveLogger::cleanup()
{
    SetErrorReporter({});
}

// What a loopback server sends, in pieces that TCP may join or cut, is logged as the mode says; the log
// matches one made by appending the expected entries directly.
void TestReceiveLogger::readsBecomeEntries_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("entries");

    const QByteArray a = frame("first"), b = frame(QByteArray(70000 % 65536, 'x')), c = frame(QByteArray());
    QTest::newRow("block mode, one piece") << int(NoHeader) << QList<QByteArray>{"hello"} << QList<QByteArray>{"hello"};
    QTest::newRow("frames cut mid-header and joined")
        << int(ExcludeHeader) << QList<QByteArray>{a.left(1), a.mid(1) + b.left(3), b.mid(3) + c}
        << QList<QByteArray>{a, b, c};
    QByteArray included = a;
    included[1] = char(included[1] + 2);
    QTest::newRow("include header, one byte at a time")
        << int(IncludeHeader) << [&] {
               QList<QByteArray> bytes;
               for (char ch : included)
                   bytes << QByteArray(1, ch);
               return bytes;
           }()
        << QList<QByteArray>{included};
}

void TestReceiveLogger::readsBecomeEntries()
{
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, entries);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.setSplitMode(mode);
    connections.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(connections.isConnected());

    for (const QByteArray &piece : pieces) {
        peer->write(piece);
        QVERIFY(peer->waitForBytesWritten(5000));
        // On loopback a written piece is in the reader's queue at once: it is read before the next is sent,
        // so the frames really come in these cuts.
        QTRY_COMPARE(connections.client()->PendingCount(), 0);
    }
    qint64 expectedBytes = 0;
    for (const QByteArray &e : entries)
        expectedBytes += e.size();
    QTRY_COMPARE(log.dumpByteCount(), expectedBytes);

    const Endpoints ends = connections.client()->endpoints();
    LogDocument expected;
    expected.appendEntry(LogLine(Stamp, ConnectedEntryText(ends)));
    for (const QByteArray &e : entries)
        expected.appendDumpEntry(LogLine(Stamp, RecvEntryHead(ends, qint32(e.size()))), e);
    QCOMPARE(log.text(), expected.text());
    QVERIFY(m_reported.isEmpty());
}

// A server that sends and resets at once: every byte it sent is logged, then the reset; a frame cut short
// by it is logged with its "Incomplete frame" entry. Run several times, as the reset may be seen before or
// after the connection's completion is.
void TestReceiveLogger::resetRightAfterData_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("tail");

    QByteArray thousand(1000, Qt::Uninitialized);
    for (int i = 0; i < thousand.size(); ++i)
        thousand[i] = char(i * 7);
    QTest::newRow("block mode") << int(NoHeader) << thousand << QByteArray();
    const QByteArray whole = frame(thousand.left(600));
    const QByteArray partial = frame(thousand.left(300)).left(100);
    QTest::newRow("frame mode, a whole frame and part of one")
        << int(ExcludeHeader) << whole + partial
        << QByteArray("Incomplete frame: 100 of 302 bytes");
}

void TestReceiveLogger::resetRightAfterData()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, tail);

    for (int run = 0; run < 5; ++run) {
        ResettingPeer peer(sent);
        LogDocument log;
        ConnectionController connections(log, nullptr, [] { return Stamp; });
        connections.setSplitMode(mode);
        connections.connectTo(QStringLiteral("127.0.0.1"), peer.port);
        QTRY_VERIFY(log.text().contains("ErrorCode=104"));
        QCOMPARE(log.dumpByteCount(), qint64(sent.size()));
        const QByteArray text = log.text();
        QVERIFY2(text.contains("Socket connected. RemoteIP: 127.0.0.1"), text.left(300).constData());
        QVERIFY(text.contains("RECV From=(127.0.0.1:" + QByteArray::number(peer.port) + ")"));
        if (!tail.isEmpty())
            QVERIFY(text.indexOf(tail) < text.indexOf("ErrorCode=104"));
        QVERIFY(text.indexOf("Socket connected") < text.indexOf("RECV"));
        QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    }
}

// Sends into a server that resets after its first bytes: every byte the server took has its SEND entry,
// and the reset is an error entry, not an error box.
void TestReceiveLogger::sendsIntoReset()
{
    ResettingPeer peer({}, 50);
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.connectTo(QStringLiteral("127.0.0.1"), peer.port);
    QTRY_VERIFY(connections.isConnected());
    NoPreviewForTest preview;
    ComposeOptions options;
    QElapsedTimer clock;
    clock.start();
    qint64 logged = 0;
    while (connections.isConnected() && clock.elapsed() < 10000) {
        if (connections.send("00010203040506070809", options, preview))
            logged += 10;
        QCoreApplication::processEvents();
    }
    QVERIFY(!connections.isConnected());
    QTRY_VERIFY(peer.done);
    QVERIFY(peer.received.size() >= 50);
    QCOMPARE(log.dumpByteCount(), logged);
    QVERIFY(logged >= peer.received.size());
    QVERIFY(log.text().contains("Socket Error. ErrorCode="));
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
}

// Twenty thousand frames waiting at once are taken a few thousand a turn of the event loop, not in one turn
// that holds it, and still all of them, whole and in order.
void TestReceiveLogger::smallFramesTakenInTurns()
{
    constexpr int Frames = 20000;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.setSplitMode(ExcludeHeader);
    connections.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(connections.isConnected());

    QList<QByteArray> frames;
    QByteArray sent;
    for (int i = 0; i < Frames; ++i) {
        frames << frame(QByteArray(1, char(i)));
        sent += frames.back();
    }
    qint64 mostInOneAppend = 0;
    qint64 before = log.dumpByteCount();
    connect(&log, &LogDocument::appended, this, [&] {
        mostInOneAppend = qMax(mostInOneAppend, log.dumpByteCount() - before);
        before = log.dumpByteCount();
    });
    peer->write(sent);
    while (peer->bytesToWrite() > 0)
        QVERIFY(peer->waitForBytesWritten(5000));
    // Everything waits in the reader's queue before its first read: no event is handled meanwhile.
    QDeadlineTimer deadline(5000);
    while (connections.client()->PendingCount() < sent.size() && !deadline.hasExpired())
        std::this_thread::yield();
    QCOMPARE(connections.client()->PendingCount(), qint32(sent.size()));

    QTRY_COMPARE(log.dumpByteCount(), qint64(sent.size()));
    QVERIFY2(mostInOneAppend <= 3 * 4096, QByteArray::number(mostInOneAppend / 3) + " frames in one append");
    const Endpoints ends = connections.client()->endpoints();
    LogDocument expected;
    expected.appendEntry(LogLine(Stamp, ConnectedEntryText(ends)));
    for (const QByteArray &f : frames)
        expected.appendDumpEntry(LogLine(Stamp, RecvEntryHead(ends, qint32(f.size()))), f);
    QCOMPARE(log.text(), expected.text());
}

QTEST_GUILESS_MAIN(TestReceiveLogger)
#include "test_receivelogger.moc"
