#include "core/errors.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"
#include "ui/repeatsender.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace velmora;

namespace {

// Bytes that differ along the packet, so a packet cut, repeated or reordered anywhere shows in the stream.
QByteArray packetOf(int size)
{
    QByteArray p(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        p[i] = char(i * 7 + i / 251);
    return p;
}

// The SEND entries of the log, each with its own timestamp and the given length.
qsizetype sendEntries(const LogDocument &log, int length)
{
    const QRegularExpression entry(QStringLiteral("^\\[\\d{4}.\\d\\d.\\d\\d \\d\\d.\\d\\d.\\d\\d\\.\\d{3}\\] SEND From=\\(127\\.0\\.0\\.1:\\d+\\) "
                                                  "To=\\(127\\.0\\.0\\.1:\\d+\\) Length=%1\\r$").arg(length),
                                   QRegularExpression::MultilineOption);
    const QString text = QString::fromLatin1(log.text());
    qsizetype count = 0;
    for (auto it = entry.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

// A loopback peer with a small receive buffer that reads only when told, so the sender's side fills up.
struct SlowPeer {
    int listener = -1;
    int fd = -1;
    quint16 port = 0;
    QByteArray received;

    SlowPeer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SlowPeer()
    {
        if (fd >= 0)
            ::close(fd);
        ::close(listener);
    }
    bool accept()
    {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
    }
    // Reads what is waiting; false once the stream has ended.
    bool read()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                received.append(buffer, n);
            else
                return n < 0 && errno == EAGAIN;
        }
    }
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        fd = -1;
    }
};

} // namespace

class TestRepeatBatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void batchTakenInPart_data();
    void batchTakenInPart();
    void stopWhileABatchWaits();
    void endedMidRepetition_data();
    void endedMidRepetition();
    void sameCountToEveryClient();
    void udpDatagramsInBatches();
    void tlsBatchesThatFillTheNetwork();

private:
    // Connects the controller to the peer and wires a repeat sender to it as the Messages menu does.
    void connectToPeer(const QByteArray &packet);

    SlowPeer *peer() { return m_peer.get(); }

    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    std::unique_ptr<RepeatSender> m_repeat;
    std::unique_ptr<SlowPeer> m_peer;
    QStringList m_errors;
};

void TestRepeatBatch::init()
{
    m_errors.clear();
    SetErrorReporter([this](const QString &message) { m_errors.append(message); });
    m_log = std::make_unique<LogDocument>();
    m_connections = std::make_unique<ConnectionController>(*m_log);
    m_repeat = std::make_unique<RepeatSender>();
    m_peer = std::make_unique<SlowPeer>();
}

void TestRepeatBatch::cleanup()
{
    m_repeat.reset();
    m_connections.reset();
    m_log.reset();
    m_peer.reset();
}

void TestRepeatBatch::connectToPeer(const QByteArray &packet)
{
    QVERIFY(peer()->port != 0);
    m_connections->connectTo(QStringLiteral("127.0.0.1"), peer()->port);
    QTRY_VERIFY(m_connections->isConnected());
    QVERIFY(peer()->accept());
    m_repeat->connected = [this] { return m_connections->canSend(); };
    m_repeat->backlog = [this] { return m_connections->queuedCount(); };
    m_repeat->sendOnce = [this, packet] { return m_connections->sendRepeated(packet, 1) == 1; };
    m_repeat->packetSize = packet.size();
    m_repeat->sendBatch = [this, packet](qint64 count) { return m_connections->sendRepeated(packet, count); };
}

void TestRepeatBatch::batchTakenInPart_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16 bytes") << 16;
    QTest::newRow("1499 bytes, cut inside a packet") << 1499;
}

// A batch the network takes only in part: what it took is logged, a packet cut short has its rest queued,
// the rest of the batch is neither sent nor logged, and the peer gets exactly the logged packets in order.
void TestRepeatBatch::batchTakenInPart()
{
    QFETCH(int, size);
    const QByteArray packet = packetOf(size);
    connectToPeer(packet);
    if (QTest::currentTestFailed())
        return;
    constexpr qint64 Batch = 4096;
    qint64 taken = 0;
    qint64 last = Batch;
    for (int i = 0; i < 10000 && last == Batch; ++i) {
        last = m_connections->sendRepeated(packet, Batch);
        QVERIFY(last >= 0);
        taken += last;
    }
    QVERIFY2(last < Batch, "the network never filled up");
    QCOMPARE(sendEntries(*m_log, size), taken);
    QCOMPARE(m_log->dumpByteCount(), taken * size);
    const qint64 queued = m_connections->queuedCount();
    QVERIFY(queued < size);
    // Behind a queued remainder nothing more is taken.
    if (queued > 0)
        QCOMPARE(m_connections->sendRepeated(packet, Batch), 0);
    QCOMPARE(sendEntries(*m_log, size), taken);

    QTRY_VERIFY_WITH_TIMEOUT(!peer()->read() || peer()->received.size() >= taken * size, 10000);
    QCOMPARE(peer()->received.size(), taken * size);
    QVERIFY(peer()->received == packet.repeated(taken));
    QCOMPARE(m_connections->queuedCount(), 0);
    QVERIFY(m_errors.isEmpty());
}

// Stop while a batch waits for the network: nothing more goes out or is logged, and what was logged arrives.
void TestRepeatBatch::stopWhileABatchWaits()
{
    const QByteArray packet = packetOf(1499);
    connectToPeer(packet);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(m_repeat.get(), &RepeatSender::finished);
    m_repeat->start(0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_repeat->isWaitingForNetwork(), 10000);
    const qint64 sent = m_repeat->sentCount();
    QVERIFY(sent > 1);
    m_repeat->stop();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<RepeatSender::Outcome>(), RepeatSender::Outcome::Stopped);
    QCOMPARE(finished.at(0).at(1).toLongLong(), sent);
    QVERIFY(!m_repeat->isTicking());
    QCOMPARE(sendEntries(*m_log, packet.size()), sent);

    QTRY_VERIFY_WITH_TIMEOUT(!peer()->read() || peer()->received.size() >= sent * packet.size(), 10000);
    QCOMPARE(peer()->received.size(), sent * packet.size());
    QVERIFY(peer()->received == packet.repeated(sent));
    QCOMPARE(sendEntries(*m_log, packet.size()), sent);
    QVERIFY(m_connections->isConnected());
    QVERIFY(m_errors.isEmpty());
}

void TestRepeatBatch::endedMidRepetition_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code");
    QTest::newRow("Disconnect") << QStringLiteral("disconnect") << int(ECANCELED);
    QTest::newRow("peer resets") << QStringLiteral("reset") << int(ECONNRESET);
    QTest::newRow("peer ends its side") << QStringLiteral("shutdown") << int(EPIPE);
}

// A repetition ended by the user's Disconnect, a reset or the peer's close stops at once; the error entry
// counts the bytes taken for sending that never left, and no packet after it is logged.
void TestRepeatBatch::endedMidRepetition()
{
    QFETCH(QString, how);
    QFETCH(int, code);
    const QByteArray packet = packetOf(1499);
    connectToPeer(packet);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(m_repeat.get(), &RepeatSender::finished);
    m_repeat->start(0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_repeat->isWaitingForNetwork(), 10000);
    const qint64 queued = m_connections->queuedCount();
    if (how == QLatin1String("disconnect"))
        m_connections->closeConnection();
    else if (how == QLatin1String("reset"))
        peer()->reset();
    else
        ::shutdown(peer()->fd, SHUT_WR);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).value<RepeatSender::Outcome>(), RepeatSender::Outcome::Disconnected);
    const qint64 sent = m_repeat->sentCount();
    QCOMPARE(sendEntries(*m_log, packet.size()), sent);

    // Without bytes waiting, a close (ours or the peer's) is no error; a reset always is.
    const QByteArray text = m_log->text();
    const qsizetype at = text.indexOf("] Socket Error. ErrorCode=" + QByteArray::number(code) + " (");
    if (queued == 0 && code != ECONNRESET) {
        QVERIFY2(!text.contains("Socket Error."), text.right(300).constData());
    } else {
        QVERIFY2(at > 0, text.right(300).constData());
        const QByteArray entry = text.mid(at, text.indexOf("\r\n", at) - at);
        if (queued > 0)
            QVERIFY2(entry.endsWith("; " + QByteArray::number(queued) + " bytes not sent)"), entry.constData());
        // No SEND entry follows the error.
        QVERIFY(!text.mid(at).contains(" SEND From="));
    }
    QVERIFY(!m_repeat->isTicking());
    QVERIFY(m_errors.isEmpty());
}

// Listening with two clients: each batch goes to both, the second client queuing what it does not take.
void TestRepeatBatch::sameCountToEveryClient()
{
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    const quint16 port = m_connections->listenPort();
    int clients[2];
    for (int &c : clients) {
        c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    QTRY_COMPARE(m_connections->clientCount(), 2);
    const QByteArray packet = packetOf(100);
    QCOMPARE(m_connections->sendRepeated(packet, 50), 50);
    QCOMPARE(sendEntries(*m_log, packet.size()), 100);
    for (int c : clients) {
        QByteArray got;
        QTRY_VERIFY([&] {
            char buffer[8192];
            for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;)
                got.append(buffer, n);
            return got.size() >= 50 * packet.size();
        }());
        QVERIFY(got == packet.repeated(50));
        ::close(c);
    }
}

// Over UDP a batch is datagrams handed over with sendmmsg, each its own SEND entry and its own datagram.
void TestRepeatBatch::udpDatagramsInBatches()
{
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    QVERIFY(::bind(peer, reinterpret_cast<sockaddr *>(&a), len) == 0);
    QVERIFY(::getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len) == 0);
    m_connections->connectTo(QStringLiteral("127.0.0.1"), ntohs(a.sin_port), {}, Transport::Udp);
    QTRY_VERIFY(m_connections->canSend());
    QVERIFY(m_connections->sendsInBatches());
    const QByteArray packet = packetOf(16);
    // Few enough that the peer's receive buffer holds them all.
    constexpr int Count = 100;
    QCOMPARE(m_connections->sendRepeated(packet, Count), qint64(Count));
    QCOMPARE(sendEntries(*m_log, packet.size()), Count);
    int datagrams = 0;
    bool whole = true;
    QTRY_VERIFY([&] {
        char buffer[64];
        for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) >= 0; ++datagrams)
            whole = whole && QByteArrayView(buffer, n) == packet;
        return datagrams >= Count;
    }());
    QCOMPARE(datagrams, Count);
    QVERIFY(whole);
    ::close(peer);
}

// Over TLS a batch that fills the network leaves a sealed record behind: its bytes are offered again as
// they were, so every logged packet arrives whole and in order at a TLS server in the same process.
void TestRepeatBatch::tlsBatchesThatFillTheNetwork()
{
    QTemporaryDir folder;
    const TlsServerIdentity identity{folder.filePath(QStringLiteral("server.pem")), folder.filePath(QStringLiteral("server.key"))};
    const QString failure = TlsSession::makeSelfSigned(QStringLiteral("localhost"), identity);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    LogDocument serverLog;
    ConnectionController server(serverLog);
    QByteArray received;
    connect(&server, &ConnectionController::received, this, [&](quint64, const QByteArray &bytes) { received += bytes; });
    QVERIFY(server.listen(QStringLiteral("127.0.0.1"), 0, {true, identity.certificateFile, identity.keyFile}));
    m_connections->setCertificateJudge([](const PeerCertificate &) { return true; });
    m_connections->connectTo(QStringLiteral("127.0.0.1"), server.listenPort(), {true, {}, {}});
    QTRY_VERIFY(m_connections->isConnected());
    QTRY_COMPARE(server.clientCount(), 1);

    // Records end on packet boundaries, so nothing but a sealed record is ever queued.
    const QByteArray packet = packetOf(1024);
    QByteArray other = packetOf(100);
    std::reverse(other.begin(), other.end());
    QByteArray expected;
    int sealed = 0;
    for (int round = 0; round < 4; ++round) {
        for (int twice = 0; twice < 2; ++twice) {
            const qint64 taken = m_connections->sendRepeated(packet, 8192);
            QVERIFY(taken >= 0);
            expected += packet.repeated(taken);
            // Whole records hold whole packets: what is queued is a sealed record's.
            sealed += taken < 8192 && m_connections->queuedCount() > 0 ? 1 : 0;
        }
        // A different packet after it: the sealed record must go out as it was, not in its place.
        bool went = false;
        QTRY_VERIFY_WITH_TIMEOUT(went || (went = m_connections->sendRepeated(other, 1) == 1), 20000);
        expected += other;
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= expected.size() && m_connections->queuedCount() == 0, 20000);
        QVERIFY(received == expected);
    }
    QVERIFY(sealed > 0);
    QCOMPARE(sendEntries(*m_log, packet.size()) + sendEntries(*m_log, other.size()), expected.size() / packet.size() + 4);
    QVERIFY(m_connections->isConnected());
}

QTEST_MAIN(TestRepeatBatch)
#include "test_repeatbatch.moc"
