/*
 * Exercises the packet composer: the two 16-bit length-header helpers, the CR LF line splitter,
 * and ComposePacket driven by a ComposeOptions value. Each test pairs a _data slot that builds
 * rows with a slot that fetches one row, fills ComposeOptions and compares the bytes produced with
 * expected bytes written as hex. Together the rows trace one rule set. The text is taken as ASCII
 * or decoded from hex, or it is split into lines that are each framed on their own. Then an
 * optional high-byte-first length header and an optional checksum are added, and lengths wrap at
 * 16 bits.
 */
#include "core/packet.h"

#include <QByteArray>
#include <QList>
#include <QTest>

using namespace velmora;

namespace {

// Lets expected packets be written as hex digits; for example "012c" gives the two bytes 0x01
// 0x2C.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A line of n characters that is easy to tell apart from its neighbours.
QByteArray filler(int n, char first = 'a')
{
    // Qt::Uninitialized skips zero-filling because the loop below writes every byte.
    QByteArray s(n, Qt::Uninitialized);
    // Cycles through 26 letters starting at first, so filler(28) is "a" to "z" followed by "ab".
    // The result never holds CR or LF, so ComposePacket always sees it as a single line.
    for (int i = 0; i < n; ++i)
        s[i] = char(first + i % 26);
    return s;
}

} // namespace

// QTEST_APPLESS_MAIN runs each private slot as a test, and a slot named X_data supplies the rows
// that X fetches.
class TestPacket : public QObject
{
    Q_OBJECT

private slots:
    void addHeader_data();
    void addHeader();
    void messageLines_data();
    void messageLines();
    void wholeMessage_data();
    void wholeMessage();
    void perLine_data();
    void perLine();
    void longLineIsFramedWhole_data();
    void longLineIsFramedWhole();
    void checksum_data();
    void checksum();
    void headerCountsTheChecksum_data();
    void headerCountsTheChecksum();
    void previewFlagIsNotRead();
};

// Exclude holds size mod 65536 and include holds (size + 2) mod 65536, high byte first. For
// example, 300 gives 0x012C and 302 gives 0x012E, while 65534 + 2 = 65536 wraps include to 00 00.
void TestPacket::addHeader_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("exclude");
    QTest::addColumn<QByteArray>("include");
    QTest::newRow("0 bytes") << 0 << hex("0000") << hex("0002");
    QTest::newRow("1 byte") << 1 << hex("0001") << hex("0003");
    QTest::newRow("255 bytes") << 255 << hex("00ff") << hex("0101");
    QTest::newRow("256 bytes") << 256 << hex("0100") << hex("0102");
    QTest::newRow("300 bytes") << 300 << hex("012c") << hex("012e");
    QTest::newRow("65533 bytes") << 65533 << hex("fffd") << hex("ffff");
    QTest::newRow("65534 bytes: include wraps to 0") << 65534 << hex("fffe") << hex("0000");
    QTest::newRow("65535 bytes") << 65535 << hex("ffff") << hex("0001");
    QTest::newRow("65536 bytes: exclude wraps to 0") << 65536 << hex("0000") << hex("0002");
    QTest::newRow("65537 bytes") << 65537 << hex("0001") << hex("0003");
    QTest::newRow("131072 bytes") << 131072 << hex("0000") << hex("0002");
}

// Both helpers must prepend exactly two bytes and leave the payload byte-for-byte unchanged, even
// when the header value has wrapped.
void TestPacket::addHeader()
{
    QFETCH(int, size);
    QFETCH(QByteArray, exclude);
    QFETCH(QByteArray, include);
    const QByteArray data = filler(size);

    const QByteArray excl = AddHeaderExcl(data);
    QCOMPARE(excl.size(), size + 2);
    QCOMPARE(excl.left(2), exclude);
    QVERIFY(excl.mid(2) == data);

    const QByteArray incl = AddHeaderIncl(data);
    QCOMPARE(incl.size(), size + 2);
    QCOMPARE(incl.left(2), include);
    QVERIFY(incl.mid(2) == data);
}

// Only the pair CR LF ends a line. A final CR LF doesn't start an empty last line, and empty text
// gives no line at all. In "A\r\r\nB" only the second CR pairs with LF, so the first line keeps
// its CR.
void TestPacket::messageLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("empty text: no line") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("one line") << QByteArray("AB") << QList<QByteArray>{"AB"};
    QTest::newRow("trailing CR LF ends the last line") << QByteArray("AB\r\n") << QList<QByteArray>{"AB"};
    QTest::newRow("two lines") << QByteArray("AB\r\nC") << QList<QByteArray>{"AB", "C"};
    QTest::newRow("empty middle line") << QByteArray("AB\r\n\r\nC") << QList<QByteArray>{"AB", "", "C"};
    QTest::newRow("CR LF alone: one empty line") << QByteArray("\r\n") << QList<QByteArray>{""};
    QTest::newRow("two CR LF: two empty lines") << QByteArray("\r\n\r\n") << QList<QByteArray>{"", ""};
    QTest::newRow("leading empty line") << QByteArray("\r\nAB") << QList<QByteArray>{"", "AB"};
    QTest::newRow("lone CR and LF stay in the line") << QByteArray("A\rB\nC") << QList<QByteArray>{"A\rB\nC"};
    QTest::newRow("LF CR is no break") << QByteArray("A\n\rB") << QList<QByteArray>{"A\n\rB"};
    QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB") << QList<QByteArray>{"A\r", "B"};
}

void TestPacket::messageLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(MessageLines(text), lines);
}

// Rows for one packet built from the whole text. Ascii keeps every byte including CR LF, while hex
// decodes first, so the header counts decoded bytes: "0102" is 2 bytes, giving 00 02 with exclude
// and 00 04 with include.
void TestPacket::wholeMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("ascii, no header, CR LF kept") << QByteArray("AB\r\nCD") << int(AsciiString) << int(NoHeader)
                                                  << hex("41420d0a4344");
    QTest::newRow("ascii, exclude") << QByteArray("AB") << int(AsciiString) << int(ExcludeHeader) << hex("00024142");
    QTest::newRow("ascii, include") << QByteArray("AB") << int(AsciiString) << int(IncludeHeader) << hex("00044142");
    QTest::newRow("ascii, lone CR and LF carried as bytes") << QByteArray("A\rB\n") << int(AsciiString)
                                                            << int(ExcludeHeader) << hex("0004410d420a");
    QTest::newRow("ascii, trailing CR LF counted") << QByteArray("AB\r\n") << int(AsciiString) << int(IncludeHeader)
                                                   << hex("000641420d0a");
    QTest::newRow("hex, no header") << QByteArray("0102ff") << int(HexString) << int(NoHeader) << hex("0102ff");
    QTest::newRow("hex, exclude") << QByteArray("0102") << int(HexString) << int(ExcludeHeader) << hex("00020102");
    QTest::newRow("hex, exclude, trailing CR LF decodes to 0") << QByteArray("0102\r\n") << int(HexString)
                                                               << int(ExcludeHeader) << hex("0003010200");
    QTest::newRow("hex, include") << QByteArray("0102") << int(HexString) << int(IncludeHeader) << hex("00040102");
    QTest::newRow("hex, odd length, bad pair") << QByteArray("01zz3") << int(HexString) << int(NoHeader)
                                                << hex("0100");
    QTest::newRow("empty text, no header") << QByteArray() << int(AsciiString) << int(NoHeader) << QByteArray();
    QTest::newRow("empty text, exclude") << QByteArray() << int(AsciiString) << int(ExcludeHeader) << hex("0000");
    QTest::newRow("empty text, include") << QByteArray() << int(AsciiString) << int(IncludeHeader) << hex("0002");
    QTest::newRow("empty hex text, include") << QByteArray() << int(HexString) << int(IncludeHeader) << hex("0002");

    // MsgType values -1 and 2 are neither string type. They yield an empty payload but still get a
    // header holding 0 or 2. Out-of-range HeaderMode values, below, mean no header at all.
    QTest::newRow("MsgType -1, no header: empty") << QByteArray("0102") << -1 << int(NoHeader) << QByteArray();
    QTest::newRow("MsgType -1, exclude: 00 00") << QByteArray("0102") << -1 << int(ExcludeHeader) << hex("0000");
    QTest::newRow("MsgType -1, include: 00 02") << QByteArray("0102") << -1 << int(IncludeHeader) << hex("0002");
    QTest::newRow("MsgType 2: empty") << QByteArray("AB") << 2 << int(NoHeader) << QByteArray();

    QTest::newRow("HeaderMode -1, ascii: no header") << QByteArray("AB") << int(AsciiString) << -1 << hex("4142");
    QTest::newRow("HeaderMode 3, ascii: no header") << QByteArray("AB") << int(AsciiString) << 3 << hex("4142");
    QTest::newRow("HeaderMode -1, hex: no header") << QByteArray("0102") << int(HexString) << -1 << hex("0102");
    QTest::newRow("HeaderMode 3, hex: no header") << QByteArray("0102") << int(HexString) << 3 << hex("0102");

    // Large rows check that ComposePacket wraps like the helpers; for example, 65535 bytes with
    // include count 65537, kept as 00 01.
    QTest::newRow("300 bytes, exclude") << filler(300) << int(AsciiString) << int(ExcludeHeader)
                                        << hex("012c") + filler(300);
    QTest::newRow("65533 bytes, include: FF FF") << filler(65533) << int(AsciiString) << int(IncludeHeader)
                                                 << hex("ffff") + filler(65533);
    QTest::newRow("65534 bytes, include wraps to 00 00") << filler(65534) << int(AsciiString) << int(IncludeHeader)
                                                         << hex("0000") + filler(65534);
    QTest::newRow("65535 bytes, exclude: FF FF") << filler(65535) << int(AsciiString) << int(ExcludeHeader)
                                                 << hex("ffff") + filler(65535);
    QTest::newRow("65535 bytes, include wraps to 00 01") << filler(65535) << int(AsciiString) << int(IncludeHeader)
                                                         << hex("0001") + filler(65535);
    QTest::newRow("65536 bytes, exclude wraps to 00 00") << filler(65536) << int(AsciiString) << int(ExcludeHeader)
                                                         << hex("0000") + filler(65536);
    // 131072 hex digits decode to 65536 bytes of 0xAB, so the header counts decoded bytes rather
    // than characters and wraps to 00 00.
    QTest::newRow("65536 decoded hex bytes, exclude wraps to 00 00")
        << QByteArray("AB").repeated(65536) << int(HexString) << int(ExcludeHeader)
        << hex("0000") + QByteArray(65536, '\xAB');
}

void TestPacket::wholeMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(int, msgType);
    QFETCH(int, headerMode);
    QFETCH(QByteArray, packet);
    // Both passes must give the row's packet. For ExcludeHeader and IncludeHeader the flag stays
    // false, so those rows are simply checked twice with whole-message framing.
    for (bool perLine : {false, true}) {
        ComposeOptions options;
        options.MsgType = msgType;
        options.HeaderMode = headerMode;
        // Without a header mode that frames, the per-line flag has no effect.
        options.HeaderPerLine = perLine && headerMode != ExcludeHeader && headerMode != IncludeHeader;
        QCOMPARE(ComposePacket(text, options), packet);
    }
}

// Each line from the splitter gets its own header and loses its CR LF, so "AB\r\nC" with exclude
// gives 00 02 41 42, then 00 01 43. An empty middle line still gets 00 00 (00 02 with include).
// Empty text gives no lines and so an empty packet, unlike whole-message mode.
void TestPacket::perLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("two lines, exclude") << QByteArray("AB\r\nC") << int(AsciiString) << int(ExcludeHeader)
                                        << hex("00024142000143");
    QTest::newRow("two lines, include") << QByteArray("AB\r\nC") << int(AsciiString) << int(IncludeHeader)
                                        << hex("00044142000343");
    QTest::newRow("trailing CR LF: no header for an empty last line")
        << QByteArray("AB\r\n") << int(AsciiString) << int(ExcludeHeader) << hex("00024142");
    QTest::newRow("empty middle line, exclude") << QByteArray("AB\r\n\r\nC") << int(AsciiString)
                                                << int(ExcludeHeader) << hex("000241420000000143");
    QTest::newRow("empty middle line, include") << QByteArray("AB\r\n\r\nC") << int(AsciiString)
                                                << int(IncludeHeader) << hex("000441420002000343");
    QTest::newRow("empty text, exclude: empty packet") << QByteArray() << int(AsciiString) << int(ExcludeHeader)
                                                       << QByteArray();
    QTest::newRow("empty text, include: empty packet") << QByteArray() << int(AsciiString) << int(IncludeHeader)
                                                       << QByteArray();
    QTest::newRow("CR LF alone: one empty line") << QByteArray("\r\n") << int(AsciiString) << int(ExcludeHeader)
                                                 << hex("0000");
    QTest::newRow("lone LF stays inside the line") << QByteArray("A\nB") << int(AsciiString) << int(ExcludeHeader)
                                                   << hex("0003410a42");
    // With hex type the lines are framed as characters, not decoded: "0102" is the four bytes 30
    // 31 30 32 under header 00 04.
    QTest::newRow("hex type: lines framed undecoded") << QByteArray("0102\r\n0A") << int(HexString)
                                                      << int(ExcludeHeader) << hex("00043031303200023041");
    QTest::newRow("hex type, include: lines framed undecoded") << QByteArray("FF") << int(HexString)
                                                               << int(IncludeHeader) << hex("00044646");
    QTest::newRow("MsgType -1: lines framed all the same") << QByteArray("AB\r\nC") << -1 << int(ExcludeHeader)
                                                           << hex("00024142000143");
    QTest::newRow("line of 300") << filler(300) << int(AsciiString) << int(ExcludeHeader) << hex("012c") + filler(300);
    QTest::newRow("line of 65536 wraps to 00 00") << filler(65536) << int(AsciiString) << int(ExcludeHeader)
                                                  << hex("0000") + filler(65536);
    QTest::newRow("line of 65534, include wraps to 00 00") << filler(65534) << int(AsciiString)
                                                           << int(IncludeHeader) << hex("0000") + filler(65534);
}

// HeaderPerLine is forced on, so every row uses a framing header mode. The MsgType -1 row shows
// that a line is carried as raw bytes whatever the type.
void TestPacket::perLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, msgType);
    QFETCH(int, headerMode);
    QFETCH(QByteArray, packet);
    ComposeOptions options;
    options.MsgType = msgType;
    options.HeaderMode = headerMode;
    options.HeaderPerLine = true;
    QCOMPARE(ComposePacket(text, options), packet);
}

// A line longer than 4096 characters is framed whole: cutting it would lose data while the header claims a whole line.
void TestPacket::longLineIsFramedWhole_data()
{
    // 5000 is 0x1388, and include adds 2 for 0x138A. In the last row the lines of 5000 and 6000
    // give 0x138A and 0x1772, and its trailing CR LF adds no empty line.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("5000 characters, exclude: 13 88") << filler(5000) << int(ExcludeHeader) << hex("1388") + filler(5000);
    QTest::newRow("5000 characters, include: 13 8A") << filler(5000) << int(IncludeHeader) << hex("138a") + filler(5000);
    QTest::newRow("4096 characters") << filler(4096) << int(ExcludeHeader) << hex("1000") + filler(4096);
    QTest::newRow("4097 characters") << filler(4097) << int(ExcludeHeader) << hex("1001") + filler(4097);
    QTest::newRow("5000 characters between short lines")
        << QByteArray("AB\r\n") + filler(5000, 'A') + "\r\nC" << int(ExcludeHeader)
        << hex("00024142") + hex("1388") + filler(5000, 'A') + hex("000143");
    QTest::newRow("two long lines with trailing CR LF")
        << filler(5000) + "\r\n" + filler(6000, 'A') + "\r\n" << int(IncludeHeader)
        << hex("138a") + filler(5000) + hex("1772") + filler(6000, 'A');
}

void TestPacket::longLineIsFramedWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(int, headerMode);
    QFETCH(QByteArray, packet);
    ComposeOptions options;
    options.MsgType = AsciiString;
    options.HeaderMode = headerMode;
    options.HeaderPerLine = true;
    // Size and the two header bytes are compared on their own, so a failure reports them as
    // values. The full comparison uses QVERIFY, which prints only the expression.
    const QByteArray got = ComposePacket(text, options);
    QCOMPARE(got.size(), packet.size());
    QVERIFY(got == packet);
    QCOMPARE(got.left(2), packet.left(2));
}

// Expected checksums come from other implementations of the same catalogue algorithms.
void TestPacket::checksum_data()
{
    // The checksum covers everything before it, header included, and is written after the payload
    // in the given byte order; the header also counts the checksum's bytes. SUM8 of "AB" with
    // exclude has header 00 03 (2 data bytes plus 1 checksum byte), and 0x00+0x03+0x41+0x42 =
    // 0x86. With include the header is 00 05, giving 0x88.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<bool>("perLine");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("Modbus request, no header") << QByteArray("01030000000A") << int(HexString) << int(NoHeader)
                                               << false << int(Crc16Modbus) << int(LowByteFirst)
                                               << hex("01030000000AC5CD");
    QTest::newRow("no header, the per-line flag changes nothing")
        << QByteArray("01030000000A") << int(HexString) << int(NoHeader) << true << int(Crc16Modbus)
        << int(LowByteFirst) << hex("01030000000AC5CD");
    // 6 decoded bytes plus 2 CRC bytes give header 00 08; include adds the header's own 2 bytes
    // for 00 0A.
    QTest::newRow("exclude: the header counts the checksum, which covers the header")
        << QByteArray("01030000000A") << int(HexString) << int(ExcludeHeader) << false << int(Crc16Modbus)
        << int(LowByteFirst) << hex("000801030000000A0C1D");
    QTest::newRow("include: the header counts itself and the checksum")
        << QByteArray("01030000000A") << int(HexString) << int(IncludeHeader) << false << int(Crc16Modbus)
        << int(LowByteFirst) << hex("000A01030000000A2FDD");
    QTest::newRow("CRC-32, exclude, high byte first") << QByteArray("123456789") << int(AsciiString)
                                                      << int(ExcludeHeader) << false << int(Crc32IsoHdlc)
                                                      << int(HighByteFirst) << hex("000D313233343536373839B38417D4");
    QTest::newRow("SUM8, exclude") << QByteArray("AB") << int(AsciiString) << int(ExcludeHeader) << false
                                   << int(Sum8) << int(HighByteFirst) << hex("0003414286");
    QTest::newRow("SUM8, include") << QByteArray("AB") << int(AsciiString) << int(IncludeHeader) << false
                                   << int(Sum8) << int(HighByteFirst) << hex("0005414288");
    // Each line's packet gets its own checksum: 'C' under header 00 02 sums to 0x02 + 0x43 = 0x45.
    QTest::newRow("per line: a checksum for each line's packet")
        << QByteArray("AB\r\nC") << int(AsciiString) << int(ExcludeHeader) << true << int(Sum8)
        << int(HighByteFirst) << hex("0003414286") + hex("00024345");
    QTest::newRow("per line, include, CRC-16/XMODEM") << QByteArray("AB\r\nC\r\n") << int(AsciiString)
                                                       << int(IncludeHeader) << true << int(Crc16Xmodem)
                                                       << int(HighByteFirst) << hex("00064142E4DB") + hex("0005438752");
    // The characters '4' and '1' are framed undecoded, and Xor8 of 00 03 34 31 is 0x06.
    QTest::newRow("per line, hex type: lines framed undecoded") << QByteArray("41") << int(HexString)
                                                                << int(ExcludeHeader) << true << int(Xor8)
                                                                << int(HighByteFirst) << hex("0003343106");
    QTest::newRow("per line, empty text: no line, no checksum") << QByteArray() << int(AsciiString)
                                                                << int(ExcludeHeader) << true << int(Crc16Modbus)
                                                                << int(LowByteFirst) << QByteArray();
    // With no data the exclude header is 00 01, counting only the LRC byte, and the LRC over that
    // header is 0xFF.
    QTest::newRow("empty text, exclude, LRC") << QByteArray() << int(AsciiString) << int(ExcludeHeader) << false
                                              << int(Lrc) << int(HighByteFirst) << hex("0001FF");
    QTest::newRow("empty text, no header: the checksum of nothing") << QByteArray() << int(AsciiString)
                                                                    << int(NoHeader) << false << int(Crc16Modbus)
                                                                    << int(LowByteFirst) << hex("FFFF");
    // A kind equal to ChecksumKindCount adds nothing, and the header counts only the 2 data bytes.
    QTest::newRow("kind out of the list: no checksum") << QByteArray("AB") << int(AsciiString) << int(ExcludeHeader)
                                                       << false << int(ChecksumKindCount) << int(HighByteFirst)
                                                       << hex("00024142");
}

void TestPacket::checksum()
{
    QFETCH(QByteArray, text);
    QFETCH(int, msgType);
    QFETCH(int, headerMode);
    QFETCH(bool, perLine);
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(QByteArray, packet);
    ComposeOptions options;
    options.MsgType = msgType;
    options.HeaderMode = headerMode;
    options.HeaderPerLine = perLine;
    options.Checksum = {kind, order};
    QCOMPARE(ComposePacket(text, options), packet);
}

// The header counts the checksum's bytes and wraps at 16 bits with them.
void TestPacket::headerCountsTheChecksum_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("65531 bytes + CRC-32, exclude: FF FF") << 65531 << int(ExcludeHeader) << int(Crc32Iscsi)
                                                          << hex("ffff");
    QTest::newRow("65532 bytes + CRC-32, exclude wraps to 00 00") << 65532 << int(ExcludeHeader) << int(Crc32Iscsi)
                                                                  << hex("0000");
    QTest::newRow("65532 bytes + SUM8, include: FF FF") << 65532 << int(IncludeHeader) << int(Sum8) << hex("ffff");
    QTest::newRow("65533 bytes + SUM8, include wraps to 00 00") << 65533 << int(IncludeHeader) << int(Sum8)
                                                                << hex("0000");
    QTest::newRow("65534 bytes + CRC-16, include wraps to 00 02") << 65534 << int(IncludeHeader)
                                                                  << int(Crc16Arc) << hex("0002");
}

void TestPacket::headerCountsTheChecksum()
{
    QFETCH(int, size);
    QFETCH(int, headerMode);
    QFETCH(int, kind);
    QFETCH(QByteArray, header);
    const QByteArray text = filler(size);
    // The filler text has no CR LF, so per-line mode frames a single line and must give the same
    // packet as whole-message mode.
    for (bool perLine : {false, true}) {
        ComposeOptions options;
        options.MsgType = AsciiString;
        options.HeaderMode = headerMode;
        options.HeaderPerLine = perLine;
        options.Checksum = {kind, HighByteFirst};
        // A Checksum built from the same options gives the expected tail size. The last check
        // recomputes the checksum over the packet minus its tail, header included, and compares it
        // with the bytes written.
        const Checksum checksum(options.Checksum);
        const QByteArray packet = ComposePacket(text, options);
        QCOMPARE(packet.size(), 2 + size + checksum.size());
        QCOMPARE(packet.left(2), header);
        QVERIFY(packet.sliced(2, size) == text);
        QCOMPARE(packet.last(checksum.size()), checksum.bytes(packet.chopped(checksum.size())));
    }
}

void TestPacket::previewFlagIsNotRead()
{
    for (int mode : {int(NoHeader), int(ExcludeHeader), int(IncludeHeader)}) {
        for (bool perLine : {false, true}) {
            // The two option sets differ only in their fourth member. The output must be identical
            // for every header mode and per-line setting.
            ComposeOptions off{AsciiString, mode, perLine, false};
            ComposeOptions on{AsciiString, mode, perLine, true};
            QCOMPARE(ComposePacket("AB\r\nC", on), ComposePacket("AB\r\nC", off));
        }
    }
    // Default options mean hex text, no header, no per-line framing, the fourth flag off and no
    // checksum.
    const ComposeOptions defaults;
    QCOMPARE(defaults.MsgType, int(HexString));
    QCOMPARE(defaults.HeaderMode, int(NoHeader));
    QVERIFY(!defaults.HeaderPerLine);
    QVERIFY(!defaults.PreviewFirst);
    QCOMPARE(defaults.Checksum.kind, int(NoChecksum));
}

QTEST_APPLESS_MAIN(TestPacket)
#include "test_packet.moc"
