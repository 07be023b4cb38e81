/*
 * Exercises ConnectionController over UDP, with real QUdpSocket peers on the loopback addresses.
 * It covers connecting to one peer, listening for many peers, datagram size limits, error entries,
 * drop counting under load, and replies from the `received` signal. Each test gets a fresh
 * LogDocument and controller from `init`, and the controller's line prefix is fixed to "T" so full
 * log text can be compared byte for byte. Errors reported during a test are collected and fail it
 * in `cleanup`. Most checks wait with QTRY macros so the event loop can deliver datagrams.
 */
#include "sessiontools.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "session/connectioncontroller.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

using namespace velmora;

namespace {

bool hasIPv6Loopback()
{
    // Binding to ::1 succeeds only when the IPv6 loopback exists. The IPv6 rows are added only
    // then.
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

// A port nobody listens on: bound for a moment, then given back.
quint16 closedPort(const QHostAddress &address)
{
    // The probe socket is destroyed on return, so the port it got is unbound again when the caller
    // uses it.
    QUdpSocket probe;
    probe.bind(address, 0);
    return probe.localPort();
}

QByteArray allByteValues()
{
    // Every byte is overwritten below, so uninitialized storage is fine; element i holds the value
    // i.
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

ComposeOptions hexText()
{
    ComposeOptions options;
    // With HexString, the text passed to send is parsed as hex digits, not sent as written.
    options.MsgType = HexString;
    return options;
}

} // namespace

// UDP through the controller: a real peer on 127.0.0.1 or ::1, every datagram one entry.
class TestUdpSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void datagramsBothWays_data();
    void datagramsBothWays();
    void oneDatagramPerLine();
    void tooLargeIsNotSent();
    void portUnreachableKeepsTheSocket();
    void listeningLearnsPeersFromTheirPorts();
    void floodIsLoggedInOrderWithDropsCounted();
    void automationAnswersThePeerThatSent();
    void unknownHostFailsWithTheLookupError();

private:
    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    QStringList m_reported;
};

void TestUdpSession::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_log = std::make_unique<LogDocument>();
    // The lambda supplies the fixed "T" that LogLine takes below, so the expected log text does
    // not vary between runs.
    m_connections = std::make_unique<ConnectionController>(*m_log, nullptr, [] { return QByteArray("T"); });
}

void TestUdpSession::cleanup()
{
    m_connections.reset();
    m_log.reset();
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

void TestUdpSession::datagramsBothWays_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QStringLiteral("127.0.0.1") << QByteArray();
    QTest::newRow("one byte") << QStringLiteral("127.0.0.1") << QByteArray("\x00", 1);
    QTest::newRow("all 256 byte values") << QStringLiteral("127.0.0.1") << allByteValues();
    // 65507 is the largest IPv4 UDP payload: 65535 minus 20 bytes of IP header and 8 of UDP
    // header. The IPv6 limit below drops only the 8-byte UDP header.
    QTest::newRow("largest IPv4 datagram") << QStringLiteral("127.0.0.1") << QByteArray(65507, 'x');
    if (hasIPv6Loopback()) {
        QTest::newRow("empty, IPv6") << QStringLiteral("::1") << QByteArray();
        QTest::newRow("largest IPv6 datagram") << QStringLiteral("::1") << QByteArray(65527, 'y');
    }
}

void TestUdpSession::datagramsBothWays()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, bytes);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(address), 0));
    m_connections->connectTo(address, peer.localPort(), {}, Transport::Udp);
    QTRY_VERIFY(m_connections->isConnected());
    QCOMPARE(m_connections->transport(), Transport::Udp);
    const QStringList opened = entries(*m_log);
    // Connecting over UDP writes exactly one entry, the ready line; no other entry appears before
    // data flows.
    QCOMPARE(opened.size(), 1);
    static const QRegularExpression ready(QStringLiteral("^UDP socket ready\\. RemoteIP: (.+), RemotePort: (\\d+), LocalPort: (\\d+)$"));
    const QRegularExpressionMatch m = ready.match(opened.front());
    QVERIFY2(m.hasMatch(), qPrintable(opened.front()));
    QCOMPARE(m.captured(1), address);
    QCOMPARE(m.captured(2).toInt(), int(peer.localPort()));
    const quint16 localPort = quint16(m.captured(3).toUInt());
    QVERIFY(localPort != 0);

    NoPreview preview;
    // StrToHex turns the bytes into hex text and hexText parses it back, so the datagram must
    // equal `bytes`, even when empty.
    QVERIFY(m_connections->send(StrToHex(bytes), hexText(), preview));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    // The maximum size is above the largest row, so no datagram is truncated.
    const QNetworkDatagram got = peer.receiveDatagram(70000);
    QCOMPARE(got.data(), bytes);
    // The datagram must come from the local port the ready entry announced.
    QCOMPARE(got.senderPort(), int(localPort));

    // The same bytes come back: one RECV entry, its source as From, the dump whole.
    QCOMPARE(peer.writeDatagram(bytes, got.senderAddress(), quint16(got.senderPort())), qint64(bytes.size()));
    // Three entries: the ready line, one SEND and one RECV.
    QTRY_COMPARE(entries(*m_log).size(), 3);
    Endpoints ends;
    ends.localAddress = address;
    ends.localPort = localPort;
    ends.peerAddress = address;
    ends.peerPort = peer.localPort();
    // Both sides are on the same loopback address, so local and peer addresses are equal. Each
    // entry is a full hex dump ending in CRLF, the SEND first.
    const QByteArray expected = LogLine("T", DumpEntryText(SendEntryHead(ends, qint32(bytes.size())), HexDump(bytes)))
        + "\r\n" + LogLine("T", DumpEntryText(RecvEntryHead(ends, qint32(bytes.size())), HexDump(bytes))) + "\r\n";
    const QByteArray text = m_log->text();
    QVERIFY2(text.endsWith(expected), text.right(400).constData());

    m_connections->closeConnection();
    QVERIFY(!m_connections->isConnected());
    // Closing returns the controller's transport to TCP.
    QCOMPARE(m_connections->transport(), Transport::Tcp);
}

void TestUdpSession::oneDatagramPerLine()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    m_connections->connectTo(QStringLiteral("127.0.0.1"), peer.localPort(), {}, Transport::Udp);
    QTRY_VERIFY(m_connections->isConnected());
    ComposeOptions options;
    options.MsgType = AsciiString;
    options.HeaderMode = ExcludeHeader;
    options.HeaderPerLine = true;
    NoPreview preview;
    // With a header per line, each line becomes its own datagram prefixed by its length in two
    // big-endian bytes. "AB", the empty line and "C" give lengths 2, 0 and 1.
    QVERIFY(m_connections->send("AB\r\n\r\nC", options, preview));
    QList<QByteArray> got;
    // The comma expression takes one pending datagram per retry and passes only once three have
    // been collected.
    QTRY_VERIFY((peer.hasPendingDatagrams() && (got << peer.receiveDatagram().data(), true), got.size() == 3));
    QCOMPARE(got, (QList<QByteArray>{QByteArray("\x00\x02" "AB", 4), QByteArray("\x00\x00", 2), QByteArray("\x00\x01" "C", 3)}));
    const QStringList logged = entries(*m_log).filter(QStringLiteral("SEND "));
    QCOMPARE(logged.size(), 3);
    // Each SEND length includes the two prefix bytes: "AB" gives 2 + 2 = 4.
    QVERIFY(logged[0].endsWith(QStringLiteral("Length=4")));
    QVERIFY(logged[1].endsWith(QStringLiteral("Length=2")));
    QVERIFY(logged[2].endsWith(QStringLiteral("Length=3")));

    // Without a header per line the message is one datagram, however many lines it has.
    options.HeaderPerLine = false;
    QVERIFY(m_connections->send("AB\r\nC", options, preview));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    // One prefix covers all five bytes of "AB\r\nC", giving 0x0005 and seven bytes in total.
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("\x00\x05" "AB\r\nC", 7));
}

void TestUdpSession::tooLargeIsNotSent()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    m_connections->connectTo(QStringLiteral("127.0.0.1"), peer.localPort(), {}, Transport::Udp);
    QTRY_VERIFY(m_connections->isConnected());
    ComposeOptions options;
    options.MsgType = AsciiString;
    NoPreview preview;
    // 65508 is one byte over the IPv4 limit. The send fails, logs an error, writes no SEND entry
    // and keeps the socket.
    QVERIFY(!m_connections->send(QByteArray(65508, 'z'), options, preview));
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Socket Error. ErrorCode=90 (Message too long; 65508 bytes not sent)"));
    QVERIFY(entries(*m_log).filter(QStringLiteral("SEND ")).isEmpty());
    QVERIFY(m_connections->isConnected());
}

void TestUdpSession::portUnreachableKeepsTheSocket()
{
    const quint16 port = closedPort(QHostAddress::LocalHost);
    m_connections->connectTo(QStringLiteral("127.0.0.1"), port, {}, Transport::Udp);
    QTRY_VERIFY(m_connections->isConnected());
    ComposeOptions options;
    options.MsgType = AsciiString;
    NoPreview preview;
    QVERIFY(m_connections->send("ping", options, preview));
    // The refusal is reported asynchronously after the send succeeds, with the unreachable address
    // and port.
    const QString refused = QStringLiteral("Socket Error. ErrorCode=111 (Connection refused; 127.0.0.1:%1)").arg(port);
    QTRY_VERIFY(entries(*m_log).contains(refused));
    QVERIFY(m_connections->isConnected());
    // The refusal is only logged; the socket stays connected and usable until it is closed below.
    QVERIFY(m_connections->canSend());
    m_connections->closeConnection();
    QVERIFY(!m_connections->isConnected());
    QVERIFY(!m_connections->canSend());
    QVERIFY(m_connections->canReconnect());
}

void TestUdpSession::listeningLearnsPeersFromTheirPorts()
{
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, {}, Transport::Udp));
    const quint16 port = m_connections->listenPort();
    QVERIFY(port != 0);
    QCOMPARE(entries(*m_log), QStringList{QStringLiteral("Listening on 127.0.0.1:%1 (UDP)").arg(port)});
    // A listening UDP socket has no peer yet, so there is nothing to send to.
    QVERIFY(!m_connections->canSend());

    // One peer that sends from two ports is two peers; a second datagram from a port is no news.
    QUdpSocket first, second;
    QVERIFY(first.bind(QHostAddress::LocalHost, 0) && second.bind(QHostAddress::LocalHost, 0));
    first.writeDatagram("one", QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_connections->clientCount(), 1);
    second.writeDatagram("two", QHostAddress::LocalHost, port);
    first.writeDatagram("", QHostAddress::LocalHost, port);
    // Six entries: listening, then peer seen and RECV for the first port, the same for the second
    // port, then one RECV for the empty datagram. The repeat sender adds no second "Peer seen".
    QTRY_COMPARE(entries(*m_log).size(), 6);
    const QString a = QStringLiteral("127.0.0.1:%1").arg(first.localPort());
    const QString b = QStringLiteral("127.0.0.1:%1").arg(second.localPort());
    // Peers are listed in the order their first datagram arrived, so index 0 is the first port and
    // index 1 the second.
    QCOMPARE(m_connections->clientNames(), (QStringList{a, b}));
    const QStringList logged = entries(*m_log);
    QCOMPARE(logged[1], QStringLiteral("Peer seen. RemoteIP: 127.0.0.1, RemotePort: %1").arg(first.localPort()));
    QCOMPARE(logged[2], QStringLiteral("RECV From=(%1) To=(127.0.0.1:%2) Length=3").arg(a).arg(port));
    QCOMPARE(logged[3], QStringLiteral("Peer seen. RemoteIP: 127.0.0.1, RemotePort: %1").arg(second.localPort()));
    QCOMPARE(logged[4], QStringLiteral("RECV From=(%1) To=(127.0.0.1:%2) Length=3").arg(b).arg(port));
    QCOMPARE(logged[5], QStringLiteral("RECV From=(%1) To=(127.0.0.1:%2) Length=0").arg(a).arg(port));

    // Replies go to the chosen peer, or to every peer with an entry each.
    ComposeOptions options;
    options.MsgType = AsciiString;
    NoPreview preview;
    m_connections->setSendTarget(1);
    QVERIFY(m_connections->send("to b", options, preview));
    QTRY_VERIFY(second.hasPendingDatagrams());
    QCOMPARE(second.receiveDatagram().data(), QByteArray("to b"));
    QVERIFY(!first.hasPendingDatagrams());
    m_connections->setSendTarget(-1);
    QVERIFY(m_connections->send("to all", options, preview));
    QTRY_VERIFY(first.hasPendingDatagrams() && second.hasPendingDatagrams());
    QCOMPARE(first.receiveDatagram().data(), QByteArray("to all"));
    QCOMPARE(second.receiveDatagram().data(), QByteArray("to all"));
    // Sending to all writes one SEND entry per peer, in list order.
    QCOMPARE(entries(*m_log).filter(QStringLiteral("SEND ")),
             (QStringList{QStringLiteral("SEND From=(127.0.0.1:%1) To=(%2) Length=4").arg(port).arg(b),
                          QStringLiteral("SEND From=(127.0.0.1:%1) To=(%2) Length=6").arg(port).arg(a),
                          QStringLiteral("SEND From=(127.0.0.1:%1) To=(%2) Length=6").arg(port).arg(b)}));

    // Disconnect Client forgets the chosen peer; it becomes known again when it sends.
    m_connections->setSendTarget(0);
    m_connections->disconnectClient();
    QCOMPARE(m_connections->clientNames(), QStringList{b});
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Peer forgotten. RemoteIP: 127.0.0.1, RemotePort: %1").arg(first.localPort()));
    // Forgetting the chosen peer resets the target to -1, every peer.
    QCOMPARE(m_connections->sendTarget(), -1);

    m_connections->stopListening();
    QVERIFY(!m_connections->isListening());
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Stopped listening on 127.0.0.1:%1 (UDP)").arg(port));
}

void TestUdpSession::floodIsLoggedInOrderWithDropsCounted()
{
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0, {}, Transport::Udp));
    const quint16 port = m_connections->listenPort();
    QList<QByteArray> told;
    connect(m_connections.get(), &ConnectionController::received, this,
            [&told](quint64, const QByteArray &bytes) { told << bytes; });
    // Sent while the event loop does not run, far more than the raised receive buffer holds: the system
    // drops some, and says how many.
    constexpr quint32 Count = 40000;
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    QByteArray datagram(1024, '.');
    for (quint32 i = 0; i < Count; ++i) {
        // Each datagram carries its sequence number in its first four bytes, big-endian.
        qToBigEndian(i, datagram.data());
        sender.writeDatagram(datagram, QHostAddress::LocalHost, port);
    }
    static const QRegularExpression dropped(QStringLiteral("^(\\d+) datagrams dropped by the system \\(receive buffer full\\)$"));
    // Each call polls the controller, then counts received datagrams plus every count in a drops
    // entry. The test passes once that total reaches Count.
    auto accounted = [&] {
        m_connections->poll();
        qint64 drops = 0;
        for (const QString &e : entries(*m_log)) {
            const QRegularExpressionMatch m = dropped.match(e);
            if (m.hasMatch())
                drops += m.captured(1).toLongLong();
        }
        return told.size() + drops;
    };
    QTRY_COMPARE_WITH_TIMEOUT(accounted(), qint64(Count), 20000);

    // In log order: each datagram follows the one before it, or the drops entry says how many are missing.
    quint32 expected = 0;
    qsizetype next = 0;
    for (const QString &e : entries(*m_log)) {
        const QRegularExpressionMatch m = dropped.match(e);
        if (m.hasMatch()) {
            expected += m.captured(1).toUInt();
            continue;
        }
        if (!e.startsWith(QStringLiteral("RECV ")))
            continue;
        QVERIFY(e.endsWith(QStringLiteral("Length=1024")));
        QVERIFY(next < told.size());
        const quint32 number = qFromBigEndian<quint32>(told[next++].constData());
        if (number != expected)
            QFAIL(qPrintable(QStringLiteral("datagram %1 where %2 was due").arg(number).arg(expected)));
        ++expected;
    }
    // Every datagram reported through the signal has a matching RECV entry.
    QCOMPARE(next, told.size());
    // If nothing was dropped, the drops accounting above was never exercised, so the test fails.
    QVERIFY2(told.size() < qsizetype(Count), "the flood fitted in the receive buffer; nothing was dropped");
}

// Auto replies and sequences see each datagram with the peer it came from, and answer that peer only.
void TestUdpSession::automationAnswersThePeerThatSent()
{
    QVERIFY(m_connections->listen(QString(), 0, {}, Transport::Udp));
    const quint16 port = m_connections->listenPort();
    ComposeOptions text;
    text.MsgType = AsciiString;
    QList<quint64> from;
    // The handler replies from inside the signal, using the id the datagram came with. Each id
    // must still be open at that point.
    connect(m_connections.get(), &ConnectionController::received, this, [&](quint64 id, const QByteArray &bytes) {
        from << id;
        QVERIFY(m_connections->isOpen(id));
        QVERIFY(m_connections->sendTo(id, "re:" + bytes, text));
    });
    QUdpSocket first, second;
    QVERIFY(first.bind(QHostAddress::LocalHost, 0) && second.bind(QHostAddress::LocalHost, 0));
    first.writeDatagram("a", QHostAddress::LocalHost, port);
    QTRY_VERIFY(first.hasPendingDatagrams());
    second.writeDatagram("b", QHostAddress::LocalHost, port);
    QTRY_VERIFY(second.hasPendingDatagrams());
    QCOMPARE(first.receiveDatagram().data(), QByteArray("re:a"));
    QCOMPARE(second.receiveDatagram().data(), QByteArray("re:b"));
    // Each reply reaches only its own sender: there is nothing left for the first peer after its
    // one reply.
    QVERIFY(!first.hasPendingDatagrams());
    QCOMPARE(from.size(), 2);
    // Two source ports give two different peer ids.
    QVERIFY(from[0] != from[1]);
    m_connections->stopListening();
    // Ids from a closed listening socket are no longer open.
    QVERIFY(!m_connections->isOpen(from[0]));
}

void TestUdpSession::unknownHostFailsWithTheLookupError()
{
    m_connections->connectTo(QString(), 7000, {}, Transport::Udp);
    // An empty host fails at once with this entry, with no waiting, and the controller can still
    // reconnect.
    QCOMPARE(entries(*m_log).last(), QStringLiteral("Socket Error. ErrorCode=1110 (No host given)"));
    QVERIFY(!m_connections->isConnected());
    QVERIFY(m_connections->canReconnect());
}

QTEST_GUILESS_MAIN(TestUdpSession)
#include "test_udpsession.moc"
