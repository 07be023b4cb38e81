/*
 * Checks SendPacket, which turns composed text into a packet, may show its hex dump for
 * confirmation, hands the bytes to a connection and logs one SEND entry. Three recording sinks
 * share a Journal, so each test can compare the exact order of calls across preview, connection
 * and log. The cases pin down when the preview is asked and what its result does. They also cover
 * how headers and per-line splitting shape the bytes, and which endpoints the entry names.
 * Finally, they check that a refused write or any thrown error ends the send before anything is
 * logged.
 */
#include "core/errors.h"
#include "core/hex.h"
#include "core/packet.h"
#include "core/send.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

using namespace velmora;

namespace {

// The three sinks record every call, in order, into one shared journal.
struct Journal {
    // Tests compare this list whole against an expected one, so an extra or missing call fails as
    // surely as a reordered one.
    QStringList calls;
};

// Stands in for the confirmation step: records each dump it is shown and answers with a fixed
// result, 1 by default, which is the value the confirmed cases use to let the send go on.
class RecordingPreview : public PreviewSink
{
public:
    explicit RecordingPreview(Journal &journal, int result = 1) : m_journal(journal), m_result(result) {}
    int Execute(const QByteArray &dumpText) override
    {
        m_journal.calls << QStringLiteral("Execute");
        shown << dumpText;
        // Returns whatever result was given; previewCancelled feeds 2, 0, -1 and 3 here and
        // expects the send to stop right after this call.
        return m_result;
    }
    QList<QByteArray> shown;

private:
    Journal &m_journal;
    int m_result;
};

// Stands in for an open connection: journals every call and keeps every write, and a test can make
// the write throw, make it report -1, or make the peer-address query throw.
class RecordingConnection : public ConnectionSink
{
public:
    explicit RecordingConnection(Journal &journal) : m_journal(journal) {}
    qint32 SendBytes(const QByteArray &bytes) override
    {
        m_journal.calls << QStringLiteral("SendBytes");
        written << bytes;
        if (failSend)
            throw ESocketError(QStringLiteral("Asynchronous socket error 32"));
        // Reports the whole packet as handed over unless refuse is set; the -1 return is the case
        // nothingHandedOverLogsNoSend relies on.
        return refuse ? -1 : qint32(bytes.size());
    }
    QString PeerAddress() override
    {
        m_journal.calls << QStringLiteral("PeerAddress");
        if (failPeerAddress)
            throw ESocketError(QStringLiteral("Windows socket error: getpeername"));
        return peerAddress;
    }
    qint32 PeerPort() override
    {
        m_journal.calls << QStringLiteral("PeerPort");
        return peerPort;
    }
    QString BoundAddress() override
    {
        m_journal.calls << QStringLiteral("BoundAddress");
        return boundAddress;
    }
    qint32 BoundPort() override
    {
        m_journal.calls << QStringLiteral("BoundPort");
        return boundPort;
    }

    QList<QByteArray> written;
    // The bound pair differs from the peer pair, so callOrder can tell which one the entry names
    // as local.
    QString peerAddress = QStringLiteral("192.0.2.7");
    qint32 peerPort = 8080;
    QString boundAddress = QStringLiteral("192.0.2.1");
    qint32 boundPort = 49152;
    bool failSend = false;
    bool refuse = false;   // nothing handed over: no open connection, or the network refused
    bool failPeerAddress = false;

private:
    Journal &m_journal;
};

// One LogSend call flattened, so tests can compare endpoints, declared length and bytes field by
// field.
struct SendEntry {
    QString localAddress;
    qint32 localPort;
    QString peerAddress;
    qint32 peerPort;
    qint32 length;
    QByteArray bytes;
    QByteArray dumpText; // HexDump of the bytes, as the log shows them
};

class RecordingLog : public LogSink
{
public:
    explicit RecordingLog(Journal &journal) : m_journal(journal) {}
    void LogSend(const Endpoints &e, qint32 length, const QByteArray &bytes) override
    {
        m_journal.calls << QStringLiteral("LogSend");
        // Field order follows SendEntry, the Endpoints' local pair first and then the peer's; the
        // dump is made here so it can be compared with the text the preview was shown.
        entries.append({e.localAddress, e.localPort, e.peerAddress, e.peerPort, length, bytes, HexDump(bytes)});
    }
    QList<SendEntry> entries;

private:
    Journal &m_journal;
};

// Fails on every call without touching any journal, so an empty journal in
// failingPreviewEndsTheSend means neither the connection nor the log was reached.
class ThrowingPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { throw Error(QStringLiteral("preview failed")); }
};

// Sets only the four options the tests vary; every other ComposeOptions field keeps its default.
ComposeOptions options(int msgType, int headerMode, bool perLine, bool preview)
{
    ComposeOptions o;
    o.MsgType = msgType;
    o.HeaderMode = headerMode;
    o.HeaderPerLine = perLine;
    o.PreviewFirst = preview;
    return o;
}

} // namespace

class TestSend : public QObject
{
    Q_OBJECT

private slots:
    void previewCancelled_data();
    void previewCancelled();
    void previewConfirmed_data();
    void previewConfirmed();
    void previewOff();
    void emptyPacket();
    void perLineLengthCountsHeaders_data();
    void perLineLengthCountsHeaders();
    void callOrder_data();
    void callOrder();
    void nothingHandedOverLogsNoSend();
    void sendingTwice();
    void failingWriteEndsTheSend();
    void failingEndpointQueryEndsTheSend();
    void failingPreviewEndsTheSend();
};

// Each result here is something other than 1, and each is expected to stop the send right after
// the preview.
void TestSend::previewCancelled_data()
{
    QTest::addColumn<int>("result");
    QTest::newRow("Cancel (2)") << 2;
    QTest::newRow("no modal result (0)") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("3") << 3;
}

void TestSend::previewCancelled()
{
    QFETCH(int, result);
    Journal journal;
    RecordingPreview preview(journal, result);
    RecordingConnection connection(journal);
    RecordingLog log(journal);
    const QByteArray text("0102");

    // With ExcludeHeader, the hex text 0102 becomes 00 02 01 02: a two-byte big-endian length of
    // the two payload bytes, then the bytes themselves.
    SendPacket(text, options(HexString, ExcludeHeader, false, true), preview, connection, log);

    QCOMPARE(journal.calls, QStringList{QStringLiteral("Execute")});
    // The preview was shown the full packet, header included, even though nothing was sent
    // afterwards.
    QCOMPARE(preview.shown, QList<QByteArray>{HexDump(QByteArray::fromHex("00020102"))});
    QVERIFY(connection.written.isEmpty());
    QVERIFY(log.entries.isEmpty());
}

void TestSend::previewConfirmed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<bool>("perLine");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("hex, exclude") << QByteArray("0102") << int(HexString) << int(ExcludeHeader) << false
                                  << QByteArray::fromHex("00020102");
    // The CR LF stays in the bytes because the text is not split per line here.
    QTest::newRow("ascii, no header") << QByteArray("AB\r\nCD") << int(AsciiString) << int(NoHeader) << false
                                      << QByteArray::fromHex("41420d0a4344");
    // Per line with IncludeHeader, AB gives 00 04 41 42, since the header counts its own two
    // bytes; the empty line gives a bare 00 02, and C gives 00 03 43, nine bytes in all.
    QTest::newRow("ascii, per line, include") << QByteArray("AB\r\n\r\nC") << int(AsciiString) << int(IncludeHeader)
                                              << true << QByteArray::fromHex("000441420002000343");
    // Sixteen repeats of the sixteen hex pairs give 256 bytes, enough for the dump to run to the
    // 17 rows the row name counts.
    QTest::newRow("all byte values, 17 dump rows")
        << QByteArray("000102030405060708090A0B0C0D0E0F").repeated(16) << int(HexString) << int(NoHeader) << false
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f").repeated(16);
}

void TestSend::previewConfirmed()
{
    QFETCH(QByteArray, text);
    QFETCH(int, msgType);
    QFETCH(int, headerMode);
    QFETCH(bool, perLine);
    QFETCH(QByteArray, packet);
    Journal journal;
    RecordingPreview preview(journal, 1);
    RecordingConnection connection(journal);
    RecordingLog log(journal);

    SendPacket(text, options(msgType, headerMode, perLine, true), preview, connection, log);

    QCOMPARE(preview.shown.size(), 1);
    QCOMPARE(connection.written.size(), 1);
    QCOMPARE(log.entries.size(), 1);
    QCOMPARE(connection.written.first(), packet);
    // The bytes written are the bytes previewed, and the logged dump is the preview text.
    QCOMPARE(preview.shown.first(), HexDump(connection.written.first()));
    QCOMPARE(log.entries.first().dumpText, preview.shown.first());
    QCOMPARE(log.entries.first().bytes, connection.written.first());
    // The logged length is the size of the written packet, headers included, not the length of the
    // typed text.
    QCOMPARE(log.entries.first().length, qint32(packet.size()));
}

void TestSend::previewOff()
{
    Journal journal;
    RecordingPreview preview(journal, 2); // would cancel, were it asked
    RecordingConnection connection(journal);
    RecordingLog log(journal);

    // With IncludeHeader, AB becomes 00 04 41 42, because the header counts itself; so 4 is both
    // the header value and the logged length.
    SendPacket("AB", options(AsciiString, IncludeHeader, false, false), preview, connection, log);

    QVERIFY(preview.shown.isEmpty());
    QVERIFY(!journal.calls.contains(QStringLiteral("Execute")));
    QCOMPARE(connection.written, QList<QByteArray>{QByteArray::fromHex("00044142")});
    QCOMPARE(log.entries.size(), 1);
    QCOMPARE(log.entries.first().length, 4);
    QCOMPARE(log.entries.first().dumpText, HexDump(QByteArray::fromHex("00044142")));
}

void TestSend::emptyPacket()
{
    // Both paths, with and without the preview, must treat zero bytes the same way.
    for (bool previewFirst : {false, true}) {
        Journal journal;
        RecordingPreview preview(journal, 1);
        RecordingConnection connection(journal);
        RecordingLog log(journal);

        SendPacket(QByteArray(), options(AsciiString, NoHeader, false, previewFirst), preview, connection, log);

        // A write of no bytes is still made, and the entry shows Length 0 and one blank dump row.
        QCOMPARE(connection.written.size(), 1);
        QCOMPARE(connection.written.first(), QByteArray());
        QCOMPARE(log.entries.size(), 1);
        QCOMPARE(log.entries.first().length, 0);
        // HexDump of no bytes is one row of 65 spaces, and the preview, when asked, shows that
        // same row.
        QCOMPARE(log.entries.first().dumpText, QByteArray(65, ' '));
        if (previewFirst)
            QCOMPARE(preview.shown, QList<QByteArray>{QByteArray(65, ' ')});
    }
}

void TestSend::perLineLengthCountsHeaders_data()
{
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<QByteArray>("packet");
    // Per line, AB\r\nC splits into AB and C, each behind its own header: 00 02 41 42 00 01 43
    // when the header excludes itself, and 00 04 41 42 00 03 43 when it counts itself.
    QTest::newRow("exclude: 7 bytes") << int(ExcludeHeader) << QByteArray::fromHex("00024142000143");
    QTest::newRow("include: 7 bytes") << int(IncludeHeader) << QByteArray::fromHex("00044142000343");
}

void TestSend::perLineLengthCountsHeaders()
{
    QFETCH(int, headerMode);
    QFETCH(QByteArray, packet);
    Journal journal;
    RecordingPreview preview(journal);
    RecordingConnection connection(journal);
    RecordingLog log(journal);

    SendPacket("AB\r\nC", options(AsciiString, headerMode, true, false), preview, connection, log);

    QCOMPARE(connection.written, QList<QByteArray>{packet});
    QCOMPARE(log.entries.size(), 1);
    // Both modes log 7, the bytes written, so the length never means the payload alone.
    QCOMPARE(log.entries.first().length, 7);
}

void TestSend::callOrder_data()
{
    QTest::addColumn<bool>("previewFirst");
    QTest::addColumn<QStringList>("calls");
    // After the optional preview, the send writes first, then asks for the peer pair and the bound
    // pair, and logs last; the endpoints are therefore read only after the write succeeded.
    const QStringList afterPreview{QStringLiteral("SendBytes"),    QStringLiteral("PeerAddress"),
                                   QStringLiteral("PeerPort"),     QStringLiteral("BoundAddress"),
                                   QStringLiteral("BoundPort"),    QStringLiteral("LogSend")};
    QTest::newRow("without preview") << false << afterPreview;
    QTest::newRow("with preview") << true << QStringList{QStringLiteral("Execute")} + afterPreview;
}

void TestSend::callOrder()
{
    QFETCH(bool, previewFirst);
    QFETCH(QStringList, calls);
    Journal journal;
    RecordingPreview preview(journal, 1);
    RecordingConnection connection(journal);
    RecordingLog log(journal);

    SendPacket("0102", options(HexString, ExcludeHeader, false, previewFirst), preview, connection, log);

    // Compared as whole lists, so any extra query or changed order fails.
    QCOMPARE(journal.calls, calls);
    // A SEND entry names the local end first.
    QCOMPARE(log.entries.size(), 1);
    const SendEntry &e = log.entries.first();
    // BoundAddress and BoundPort fill the local end of the entry; PeerAddress and PeerPort fill
    // the remote end.
    QCOMPARE(e.localAddress, QStringLiteral("192.0.2.1"));
    QCOMPARE(e.localPort, 49152);
    QCOMPARE(e.peerAddress, QStringLiteral("192.0.2.7"));
    QCOMPARE(e.peerPort, 8080);
    QCOMPARE(e.length, 4);
}

// Nothing was handed to a connection (none open, or the network refused): the connection has reported why,
// and no SEND entry claims the packet.
void TestSend::nothingHandedOverLogsNoSend()
{
    Journal journal;
    RecordingPreview preview(journal);
    RecordingConnection connection(journal);
    // With this set, SendBytes returns -1 instead of the size.
    connection.refuse = true;
    RecordingLog log(journal);

    SendPacket("AB", options(AsciiString, NoHeader, false, false), preview, connection, log);

    // After the -1, no endpoint is queried and LogSend is never called.
    QCOMPARE(journal.calls, QStringList{QStringLiteral("SendBytes")});
    QVERIFY(log.entries.isEmpty());
}

void TestSend::sendingTwice()
{
    Journal journal;
    RecordingPreview preview(journal);
    RecordingConnection connection(journal);
    RecordingLog log(journal);
    const ComposeOptions o = options(AsciiString, ExcludeHeader, false, false);

    SendPacket("AB", o, preview, connection, log);
    SendPacket("AB", o, preview, connection, log);

    // Nothing is deduplicated: the same text sent twice makes two writes and two entries.
    QCOMPARE(connection.written, QList<QByteArray>(2, QByteArray::fromHex("00024142")));
    QCOMPARE(log.entries.size(), 2);
}

void TestSend::failingWriteEndsTheSend()
{
    Journal journal;
    RecordingPreview preview(journal);
    RecordingConnection connection(journal);
    connection.failSend = true;
    RecordingLog log(journal);

    // The write's exception escapes SendPacket; the preview ran first because PreviewFirst is set
    // here.
    QVERIFY_THROWS_EXCEPTION(ESocketError,
                             SendPacket("AB", options(AsciiString, NoHeader, false, true), preview, connection, log));

    QCOMPARE(journal.calls, (QStringList{QStringLiteral("Execute"), QStringLiteral("SendBytes")}));
    QVERIFY(log.entries.isEmpty());
}

void TestSend::failingEndpointQueryEndsTheSend()
{
    Journal journal;
    RecordingPreview preview(journal);
    RecordingConnection connection(journal);
    connection.failPeerAddress = true;
    RecordingLog log(journal);

    // The ESocketError thrown by PeerAddress is expected to be caught as Error.
    QVERIFY_THROWS_EXCEPTION(Error,
                             SendPacket("AB", options(AsciiString, NoHeader, false, false), preview, connection, log));

    QCOMPARE(journal.calls, (QStringList{QStringLiteral("SendBytes"), QStringLiteral("PeerAddress")}));
    // NoHeader ASCII text goes out as is; those bytes were already written when the query failed,
    // yet no entry is logged for them.
    QCOMPARE(connection.written, QList<QByteArray>{QByteArray("AB")});
    QVERIFY(log.entries.isEmpty());
}

void TestSend::failingPreviewEndsTheSend()
{
    Journal journal;
    ThrowingPreview preview;
    RecordingConnection connection(journal);
    RecordingLog log(journal);

    QVERIFY_THROWS_EXCEPTION(Error,
                             SendPacket("AB", options(AsciiString, NoHeader, false, true), preview, connection, log));

    // ThrowingPreview writes no journal line, so an empty journal shows that the connection and
    // the log were never called.
    QVERIFY(journal.calls.isEmpty());
}

QTEST_APPLESS_MAIN(TestSend)
#include "test_send.moc"
