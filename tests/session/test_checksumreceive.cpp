/*
 * Tests how ConnectionController checks the checksum of received frames. A plain QTcpServer stands
 * in for the remote end and writes frames whole or cut at chosen points. The controller's whole
 * log is then compared with one built from the same fixed Stamp, ConnectedEntryText and
 * RecvEntryHead. A failing frame is logged as its bytes, then a one-line note right after it.
 * Notes carry no dump bytes, so the tests wait for the frames' byte total before comparing the
 * text.
 */
#include "core/errors.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velmora;

namespace {

// Passed to every controller as its clock, so the actual and expected logs match character for
// character.
const QByteArray Stamp = "2026/01/02 03:04:05.678";

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Expected entries: a note is its text ("Checksum ..." or "Malformed ..."), anything else a frame's bytes.
// The frames here start with a zero byte, so the two never mix.
bool isNote(const QByteArray &entry)
{
    return entry.startsWith("Checksum ") || entry.startsWith("Malformed ");
}

} // namespace

class TestChecksumReceive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void framesAreChecked_data();
    void framesAreChecked();
    void noteFollowsItsFrameInABatch();
    void choiceReachesOpenAndAcceptedConnections();

private:
    QStringList m_reported;
};

void TestChecksumReceive::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
}

void TestChecksumReceive::cleanup()
{
    // Unlike the other test files, cleanup checks nothing; framesAreChecked checks m_reported
    // itself.
    SetErrorReporter({});
}

// Frames from a loopback server, whole or cut by TCP anywhere; expected checksums come from other
// implementations of the catalogue algorithms.
void TestChecksumReceive::framesAreChecked_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("entries");

    // Header 0008 counts the eight bytes after it, the last two being the checksum, here laid out
    // low byte first.
    const QByteArray good = hex("000801030000000A0C1D");
    const QByteArray bad = hex("000801030000000A0000");
    // One payload byte, fewer than the two checksum bytes, so it is reported as missing.
    const QByteArray shortFrame = hex("000141");
    QTest::newRow("CRC-16/MODBUS: good, bad, too short in one read")
        << int(ExcludeHeader) << int(Crc16Modbus) << int(LowByteFirst) << QList<QByteArray>{good + bad + shortFrame}
        << QList<QByteArray>{good, bad, "Checksum mismatch (CRC-16/MODBUS): expected 0C 1D, received 00 00",
                             shortFrame, "Checksum missing (CRC-16/MODBUS): frame of 1 byte"};
    // The ten-byte bad frame is cut before its last checksum byte; the second piece also carries
    // good's first header byte.
    QTest::newRow("cut inside the checksum and the header")
        << int(ExcludeHeader) << int(Crc16Modbus) << int(LowByteFirst)
        << QList<QByteArray>{bad.left(9), bad.mid(9) + good.left(1), good.mid(1)}
        << QList<QByteArray>{bad, "Checksum mismatch (CRC-16/MODBUS): expected 0C 1D, received 00 00", good};
    // Same checksum value, expected in the other byte order, so the good frame now fails.
    QTest::newRow("high byte first: the good frame's bytes are reversed")
        << int(ExcludeHeader) << int(Crc16Modbus) << int(HighByteFirst) << QList<QByteArray>{good}
        << QList<QByteArray>{good, "Checksum mismatch (CRC-16/MODBUS): expected 1D 0C, received 0C 1D"};
    // IncludeHeader counts the two header bytes: 0002 leaves nothing; 0001 cannot even hold the
    // header, so it is logged as its two bytes and reading resumes after them. SUM8 covers the
    // header too: 00+05+41+42 = 88.
    QTest::newRow("include header, SUM8: header only, malformed header, bad, good")
        << int(IncludeHeader) << int(Sum8) << int(HighByteFirst)
        << QList<QByteArray>{hex("0002") + hex("0001") + hex("0005414200") + hex("0005414288")}
        << QList<QByteArray>{hex("0002"), "Checksum missing (SUM8): frame of 0 bytes", hex("0001"),
                             "Malformed frame header: length 1 includes itself", hex("0005414200"),
                             "Checksum mismatch (SUM8): expected 88, received 00", hex("0005414288")};
    // NoHeader: the read is one entry and nothing is checked.
    QTest::newRow("not splitting: nothing is checked")
        << int(NoHeader) << int(Crc16Modbus) << int(LowByteFirst) << QList<QByteArray>{bad + shortFrame}
        << QList<QByteArray>{bad + shortFrame};
    // NoChecksum still splits the frames but adds no notes.
    QTest::newRow("no checksum: frames only") << int(ExcludeHeader) << int(NoChecksum) << int(HighByteFirst)
                                              << QList<QByteArray>{bad + shortFrame}
                                              << QList<QByteArray>{bad, shortFrame};
}

void TestChecksumReceive::framesAreChecked()
{
    QFETCH(int, mode);
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, entries);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.setSplitMode(mode);
    connections.setChecksum({kind, order});
    connections.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(connections.isConnected());

    qint64 expectedBytes = 0;
    // Only frames add dump bytes; notes add none.
    for (const QByteArray &e : entries)
        expectedBytes += isNote(e) ? 0 : e.size();
    for (const QByteArray &piece : pieces) {
        peer->write(piece);
        QVERIFY(peer->waitForBytesWritten(5000));
        // Read before the next piece goes, so the frames really come in these cuts.
        QTRY_COMPARE(connections.client()->PendingCount(), 0);
    }
    // Waiting for the byte total ensures every frame is logged before the text comparison.
    QTRY_COMPARE(log.dumpByteCount(), expectedBytes);

    const Endpoints ends = connections.client()->endpoints();
    LogDocument expected;
    // The expected log starts with the entry the controller writes on connecting.
    expected.appendEntry(LogLine(Stamp, ConnectedEntryText(ends)));
    for (const QByteArray &e : entries) {
        if (isNote(e))
            expected.appendEntry(LogLine(Stamp, e));
        else
            expected.appendDumpEntry(LogLine(Stamp, RecvEntryHead(ends, qint32(e.size()))), e);
    }
    QCOMPARE(log.text(), expected.text());
    QVERIFY(m_reported.isEmpty());
}

// Many frames in one read go to the log in batches; a failed frame's note must follow that frame, not the batch.
void TestChecksumReceive::noteFollowsItsFrameInABatch()
{
    // SUM8 over header and payload: 00+02+41 = 43, so good carries 43 and bad carries 44.
    const QByteArray good = hex("00024143"), bad = hex("00024144");
    // Bad frames sit at the first, two neighbouring and the last of the 100 positions.
    QList<int> badAt{0, 37, 38, 99};
    QByteArray sent;
    for (int i = 0; i < 100; ++i)
        sent += badAt.contains(i) ? bad : good;

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.setSplitMode(ExcludeHeader);
    connections.setChecksum({Sum8, HighByteFirst});
    connections.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(connections.isConnected());
    // A single write of 400 bytes, so many frames arrive in one read and are logged in batches.
    peer->write(sent);
    QVERIFY(peer->waitForBytesWritten(5000));
    QTRY_COMPARE(log.dumpByteCount(), qint64(sent.size()));

    const Endpoints ends = connections.client()->endpoints();
    LogDocument expected;
    expected.appendEntry(LogLine(Stamp, ConnectedEntryText(ends)));
    for (int i = 0; i < 100; ++i) {
        expected.appendDumpEntry(LogLine(Stamp, RecvEntryHead(ends, 4)), badAt.contains(i) ? bad : good);
        if (badAt.contains(i))
            expected.appendEntry(LogLine(Stamp, "Checksum mismatch (SUM8): expected 43, received 44"));
    }
    QCOMPARE(log.text(), expected.text());
}

// A choice made while connected applies to the open connection, and a listening socket's clients get it too.
void TestChecksumReceive::choiceReachesOpenAndAcceptedConnections()
{
    const QByteArray bad = hex("00024144");
    const QByteArray note = "Checksum mismatch (SUM8): expected 43, received 44";
    LogDocument log;
    ConnectionController connections(log, nullptr, [] { return Stamp; });
    connections.setSplitMode(ExcludeHeader);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connections.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(connections.isConnected());
    // Set only after the connection is open.
    connections.setChecksum({Sum8, HighByteFirst});
    peer->write(bad);
    QTRY_VERIFY(log.text().contains(note));
    connections.closeConnection();

    // The checksum chosen earlier still holds for the client this listener accepts.
    QVERIFY(connections.listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, connections.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(connections.clientCount(), 1);
    client.write(bad);
    QTRY_COMPARE(log.text().count(note), 2);
    // An empty choice turns checking off.
    connections.setChecksum({});
    client.write(bad);
    // Three frames of 4 bytes = 12: the third frame was logged, so the unchanged note count is not
    // a timing artefact.
    QTRY_COMPARE(log.dumpByteCount(), qint64(3 * bad.size()));
    QCOMPARE(log.text().count(note), 2);
    connections.stopListening();
}

QTEST_GUILESS_MAIN(TestChecksumReceive)
#include "test_checksumreceive.moc"
