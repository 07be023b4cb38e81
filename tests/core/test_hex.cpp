/*
 * Unit tests for a hex encoder, a hex decoder and a hex dump formatter, run by QTest. Each
 * `X_data` slot fills named rows of typed columns, and QTest runs the matching slot `X` once per
 * row, which reads them with QFETCH. The decoder is held to a strict pair rule: the text is cut
 * into consecutive two-character pairs, a pair of two hex digits gives its value, any other pair
 * gives 0, and an odd last character is dropped. The dump checks rely on a fixed row layout:
 * sixteen 3-character cells, a blank at index 48, a 16-character column from index 49, 65
 * characters per row, and CR LF only between rows.
 */
#include "core/hex.h"

#include <QByteArray>
#include <QList>
#include <QTest>

#include <algorithm>

using namespace velmora;

namespace {

// Independent oracles, written from the dump and pair rules rather than from the implementation.
int digitValue(char c)
{
    // Range checks on plain `char`, so a byte above 0x7F (negative where `char` is signed) falls
    // through every range and gets -1, the same as any other non-digit.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray upperHex(unsigned char b)
{
    // `number(b, 16)` gives lower-case digits without padding, so 10 becomes "a", then "A", then
    // "0A"; 255 becomes "FF".
    return QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
}

QByteArray allBytes()
{
    // Every one of the 256 positions is written below, so no uninitialized byte survives; position
    // b holds byte value b.
    QByteArray bytes(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    return bytes;
}

QByteArray blanks(int n)
{
    // A row with no bytes in it, or the unused tail of a row, is made only of blanks; a whole
    // blank row is `blanks(65)`.
    return QByteArray(n, ' ');
}

} // namespace

// QTest runs every private slot as a test; a slot whose name ends in `_data` supplies the rows for
// the slot of the same name without it.
class TestHex : public QObject
{
    Q_OBJECT

private slots:
    void strToHex_data();
    void strToHex();
    void byteRoundTrip_data();
    void byteRoundTrip();
    void allByteValuesRoundTrip();
    void hexToStr_data();
    void hexToStr();
    void strictPairRuleOnEveryPair();
    void strictPairRuleInOneText();
    void encodeOfDecode_data();
    void encodeOfDecode();

    void dumpLayout_data();
    void dumpLayout();
    void dumpText_data();
    void dumpText();
    void dumpCharacterColumn_data();
    void dumpCharacterColumn();
    void dumpOfAllByteValues();
    void dumpRowHelpers_data();
    void dumpRowHelpers();
};

void TestHex::strToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The expected text has two upper-case digits per byte, with a leading zero for values below
    // 16.
    QTest::newRow("00 0A 7F FF") << QByteArray::fromHex("000a7fff") << QByteArray("000A7FFF");
    QTest::newRow("upper-case digits only") << QByteArray::fromHex("abcdef") << QByteArray("ABCDEF");
    QTest::newRow("leading zero digit below 16") << QByteArray::fromHex("0f") << QByteArray("0F");
    // The CR and LF bytes encode as 0D and 0A like any other byte.
    QTest::newRow("text bytes") << QByteArray("AB\r\n") << QByteArray("41420D0A");
}

void TestHex::strToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QCOMPARE(StrToHex(bytes), hex);
}

void TestHex::byteRoundTrip_data()
{
    QTest::addColumn<int>("value");
    // The row name is built with `%02X`, giving 256 rows named "byte 00" to "byte FF".
    for (int b = 0; b < 256; ++b)
        QTest::addRow("byte %02X", b) << b;
}

void TestHex::byteRoundTrip()
{
    QFETCH(int, value);
    const QByteArray byte(1, char(value));
    const QByteArray hex = StrToHex(byte);
    QCOMPARE(hex, upperHex(static_cast<unsigned char>(value)));
    QCOMPARE(HexToStr(hex), byte);
    // Decoding must not care about case: the lower-case form of the same text gives the same byte.
    QCOMPARE(HexToStr(hex.toLower()), byte);
}

void TestHex::allByteValuesRoundTrip()
{
    const QByteArray bytes = allBytes();
    const QByteArray hex = StrToHex(bytes);
    // Two characters per byte, so 256 bytes give 512.
    QCOMPARE(hex.size(), 512);
    QCOMPARE(HexToStr(hex), bytes);
    QCOMPARE(HexToStr(hex.toLower()), bytes);
    // Reversed order as well, so a position-dependent fault cannot hide behind the ascending pattern.
    QByteArray reversed = bytes;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(HexToStr(StrToHex(reversed)), reversed);
}

void TestHex::hexToStr_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    // One character forms no pair, so nothing is decoded; the size check in `hexToStr` expects 1 /
    // 2 = 0 bytes.
    QTest::newRow("lone character dropped") << QByteArray("4") << QByteArray();
    // "41" decodes, and the trailing "4" is dropped.
    QTest::newRow("odd length 414") << QByteArray("414") << QByteArray::fromHex("41");
    QTest::newRow("ff") << QByteArray("ff") << QByteArray::fromHex("ff");
    QTest::newRow("FF") << QByteArray("FF") << QByteArray::fromHex("ff");
    QTest::newRow("fF") << QByteArray("fF") << QByteArray::fromHex("ff");
    QTest::newRow("all digits") << QByteArray("0123456789abcdefABCDEF")
                                << QByteArray::fromHex("0123456789abcdefabcdef");

    // The pairs are "01", "02" and "\r\n"; the line break pair is no digit pair, so it becomes 00.
    QTest::newRow("CR LF on a pair boundary") << QByteArray("0102\r\n") << QByteArray::fromHex("010200");
    QTest::newRow("CR LF between pairs") << QByteArray("01\r\n02") << QByteArray::fromHex("010002");
    // The pairs are "01" and "0\r" (giving 00), and the LF is left over as an odd last character.
    QTest::newRow("CR LF off the pairing, LF dropped") << QByteArray("010\r\n") << QByteArray::fromHex("0100");
    // The pairs are "0\r", "\n1" and "02": the break splits the digits so that only the last pair
    // is valid.
    QTest::newRow("CR LF shifts the pairing") << QByteArray("0\r\n102") << QByteArray::fromHex("000002");
    QTest::newRow("two lines of hex") << QByteArray("0A0B\r\n0C0D") << QByteArray::fromHex("0a0b000c0d");
    // The pairs are "01" and " 0", and the final "2" is dropped, so a blank is counted like any
    // other character.
    QTest::newRow("blank takes a position") << QByteArray("01 02") << QByteArray::fromHex("0100");
    QTest::newRow("0x prefix takes a pair") << QByteArray("0x41") << QByteArray::fromHex("0041");
    // A bad pair only yields 0 for itself; decoding goes on with the next pair.
    QTest::newRow("bad pair does not stop decoding") << QByteArray("zz41zz42") << QByteArray::fromHex("00410042");

    // The strict pair rule: the two characters alone form the number.
    QTest::newRow("minus and 1") << QByteArray("-1") << QByteArray(1, '\0');
    QTest::newRow("plus and 1") << QByteArray("+1") << QByteArray(1, '\0');
    QTest::newRow("blank and 1") << QByteArray(" 1") << QByteArray(1, '\0');
    QTest::newRow("1 and blank") << QByteArray("1 ") << QByteArray(1, '\0');
    QTest::newRow("0 and x") << QByteArray("0x") << QByteArray(1, '\0');
    QTest::newRow("x and 1") << QByteArray("x1") << QByteArray(1, '\0');
    QTest::newRow("X and 1") << QByteArray("X1") << QByteArray(1, '\0');
    QTest::newRow("dollar and 1") << QByteArray("$1") << QByteArray(1, '\0');
    QTest::newRow("g and 0") << QByteArray("g0") << QByteArray(1, '\0');
    QTest::newRow("1 and g") << QByteArray("1g") << QByteArray(1, '\0');
    QTest::newRow("G and 0") << QByteArray("G0") << QByteArray(1, '\0');
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QByteArray(1, '\0');
    QTest::newRow("CR and digit") << QByteArray("\r1") << QByteArray(1, '\0');
    QTest::newRow("digit and LF") << QByteArray("1\n") << QByteArray(1, '\0');
    QTest::newRow("slash, just below 0") << QByteArray("/0") << QByteArray(1, '\0');
    QTest::newRow("colon, just above 9") << QByteArray("0:") << QByteArray(1, '\0');
    QTest::newRow("at sign, just below A") << QByteArray("@0") << QByteArray(1, '\0');
    QTest::newRow("backquote, just below a") << QByteArray("0`") << QByteArray(1, '\0');
    // Bytes at or above 0x80 must also be rejected; 0xC6 would read as 'F' if the top bit were
    // stripped.
    QTest::newRow("byte 0xB0 and digit") << QByteArray("\xB0" "1") << QByteArray(1, '\0');
    QTest::newRow("digit and byte 0xFF") << QByteArray("1\xFF") << QByteArray(1, '\0');
    QTest::newRow("digit and byte 0xC6 (0x46 with the top bit)") << QByteArray("1\xC6") << QByteArray(1, '\0');
}

void TestHex::hexToStr()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    const QByteArray decoded = HexToStr(text);
    QCOMPARE(decoded, bytes);
    // The decoded size is always half the text size rounded down, whatever the characters are.
    QCOMPARE(decoded.size(), text.size() / 2);
}

void TestHex::strictPairRuleOnEveryPair()
{
    // All 65536 two-character texts: a pair of two hex digits gives its value, every other pair gives 0.
    int mismatches = 0;
    // Holds the first failing pair as space-separated hex, for the failure message.
    QByteArray first;
    for (int c1 = 0; c1 < 256; ++c1) {
        for (int c2 = 0; c2 < 256; ++c2) {
            const char pair[2] = {char(c1), char(c2)};
            const int hi = digitValue(pair[0]);
            const int lo = digitValue(pair[1]);
            // Value from the independent oracle: for example "7f" gives 7 * 16 + 15 = 127, while
            // "7g" gives 0.
            const char expected = hi >= 0 && lo >= 0 ? char(hi * 16 + lo) : char(0);
            const QByteArray got = HexToStr(QByteArray(pair, 2));
            if (got != QByteArray(1, expected)) {
                // The post-increment makes only the first mismatch fill `first`, while all of them
                // are counted.
                if (mismatches++ == 0)
                    first = QByteArray(pair, 2).toHex(' ');
            }
        }
    }
    QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("%1 pairs decoded wrongly, first: %2")
                                             .arg(mismatches)
                                             .arg(QString::fromLatin1(first))));
}

void TestHex::strictPairRuleInOneText()
{
    // The same 65536 pairs in one long text, so that the bulk (vectorized) path of the decoder meets them too.
    QByteArray text;
    QByteArray expected;
    // 2 * 65536 characters go in and 65536 decoded bytes are expected, so both buffers are sized
    // up front.
    text.reserve(2 * 65536);
    expected.reserve(65536);
    for (int c1 = 0; c1 < 256; ++c1) {
        for (int c2 = 0; c2 < 256; ++c2) {
            text.append(char(c1)).append(char(c2));
            const int hi = digitValue(char(c1));
            const int lo = digitValue(char(c2));
            expected.append(hi >= 0 && lo >= 0 ? char(hi * 16 + lo) : char(0));
        }
    }
    const QByteArray decoded = HexToStr(text);
    QCOMPARE(decoded.size(), expected.size());
    // Comparing byte by byte lets the failure name the exact pair and the value it decoded to;
    // QFAIL stops at the first one.
    for (qsizetype k = 0; k < decoded.size(); ++k) {
        if (decoded[k] != expected[k])
            QFAIL(qPrintable(QStringLiteral("pair %1 decoded as %2")
                                 .arg(QString::fromLatin1(text.mid(2 * k, 2).toHex(' ')))
                                 .arg(int(static_cast<unsigned char>(decoded[k])))));
    }
    // An odd leading character shifts every pair; the last character is then dropped.
    QCOMPARE(HexToStr(QByteArray("0") + StrToHex(QByteArray(100, '\x5A'))),
             QByteArray::fromHex("05") + QByteArray(99, '\xA5'));
}

// Encoding a decoded text gives that text back, in upper case, only when it consists of whole
// valid pairs.
void TestHex::encodeOfDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("givesTextBack");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("upper-case digits") << QByteArray("0A1B") << true << QByteArray("0A1B");
    QTest::newRow("lower-case digits come back upper") << QByteArray("0a1bff") << true << QByteArray("0A1BFF");
    // "0A1" decodes to one byte, since the "1" is dropped, so re-encoding gives "0A" and not the
    // original text.
    QTest::newRow("odd length") << QByteArray("0A1") << false << QByteArray("0A");
    QTest::newRow("non-digit") << QByteArray("0G") << false << QByteArray("00");
    // The line break pair decodes to 00, which re-encodes as "00" and not as the break.
    QTest::newRow("line break") << QByteArray("0A\r\n") << false << QByteArray("0A00");
}

void TestHex::encodeOfDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, givesTextBack);
    QFETCH(QByteArray, encoded);
    const QByteArray got = StrToHex(HexToStr(text));
    QCOMPARE(got, encoded);
    // The flag is compared against an upper-case copy of the text, so lower-case input still
    // counts as giving its text back.
    QCOMPARE(got == text.toUpper(), givesTextBack);
}

void TestHex::dumpLayout_data()
{
    QTest::addColumn<int>("length");
    // The lengths sit around multiples of 16, where the row count changes, plus a few large sizes.
    for (int length : {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 128, 255, 256, 257, 1000, 4096})
        QTest::addRow("%d bytes", length) << length;
}

void TestHex::dumpLayout()
{
    QFETCH(int, length);
    QByteArray bytes(length, Qt::Uninitialized);
    // 37 is odd, so i * 37 + 11 modulo 256 visits every byte value once in each 256 positions,
    // which covers values on both sides of the '~' threshold.
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 37 + 11) & 0xFF);

    const QByteArray dump = HexDump(bytes);
    // There are floor(L / 16) + 1 rows: 15 bytes give 1 row, 16 give 2, and 0 give 1.
    const int rows = length / 16 + 1;
    // Each row is 65 characters, and every row but the last adds CR LF: for 17 bytes that is 2
    // rows and 67 * 2 - 2 = 132 characters.
    QCOMPARE(dump.size(), 67 * rows - 2);
    QVERIFY(!dump.endsWith("\r\n"));

    // Splitting on LF alone leaves the CR at the end of every piece but the last, which is checked
    // and then chopped off.
    const QList<QByteArray> lines = dump.split('\n');
    QCOMPARE(lines.size(), rows);
    for (int r = 0; r < rows; ++r) {
        QByteArray line = lines[r];
        if (r + 1 < rows) {
            QVERIFY2(line.endsWith('\r'), qPrintable(QStringLiteral("row %1 not ended by CR LF").arg(r)));
            line.chop(1);
        }
        QCOMPARE(line.size(), 65);
        QVERIFY(!line.contains('\r'));
        for (int c = 0; c < 16; ++c) {
            const int p = 16 * r + c;
            // Cell c takes the characters 3c to 3c+2: two digits and a blank.
            const QByteArray cell = line.mid(3 * c, 3);
            // The character column starts at 49, after the 48 cell characters and the separating
            // blank.
            const char ch = line[49 + c];
            if (p < length) {
                const unsigned char b = static_cast<unsigned char>(bytes[p]);
                QCOMPARE(cell, upperHex(b) + ' ');
                // Bytes below 29 show as '~'; every other byte, including 0x7F and bytes above it,
                // shows as itself.
                QCOMPARE(ch, b >= 29 ? char(b) : '~');
            } else {
                QCOMPARE(cell, QByteArray("   "));
                QCOMPARE(ch, ' ');
            }
        }
        // Index 48 stays blank in every row, including full rows.
        QCOMPARE(line[48], ' ');
    }
    // floor(L/16)+1 rows: when L is a multiple of 16 the last row is all blanks.
    QCOMPARE(lines.last() == blanks(65), length % 16 == 0);
}

void TestHex::dumpText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("dump");

    QTest::newRow("empty: one blank row") << QByteArray() << blanks(65);
    // "41" plus 47 blanks is 49 characters: the rest of the first cell, 15 empty cells and the
    // separator; 'A' then sits at 49, followed by 15 blanks, for 65 in all.
    QTest::newRow("single byte 41") << QByteArray("A") << QByteArray("41") + blanks(47) + 'A' + blanks(15);
    QTest::newRow("byte FF upper-case") << QByteArray::fromHex("ff") << QByteArray("FF") + blanks(47) + '\xFF' + blanks(15);
    QTest::newRow("16 bytes: second row blank")
        << QByteArray("0123456789ABCDEF")
        << QByteArray("30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\r\n") + blanks(65);
    QTest::newRow("17 bytes: one byte on the second row")
        << QByteArray("0123456789ABCDEFG")
        << QByteArray("30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\r\n") + "47"
            + blanks(47) + 'G' + blanks(15);
    QTest::newRow("32 bytes: third row blank")
        << QByteArray(32, 'z')
        << QByteArray("7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A  zzzzzzzzzzzzzzzz\r\n").repeated(2) + blanks(65);
    QTest::newRow("line break bytes show as tilde")
        << QByteArray("A\r\nB")
        << QByteArray("41 0D 0A 42") + blanks(38) + "A~~B" + blanks(12);
}

void TestHex::dumpText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, dump);
    QCOMPARE(HexDump(bytes), dump);
}

void TestHex::dumpCharacterColumn_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<char>("shown");
    // All of these lie below 0x1D (29), so each one shows as a tilde.
    const QList<int> tilde = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1B, 0x1C};
    for (int v : tilde)
        QTest::addRow("%02X below the threshold", v) << v << '~';
    // 0x1D is the first value shown as itself; the list also covers 0x7F and bytes above 0x7F.
    const QList<int> themselves = {0x1D, 0x1E, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xA0, 0xFF};
    for (int v : themselves)
        QTest::addRow("%02X shown as itself", v) << v << char(v);
}

void TestHex::dumpCharacterColumn()
{
    QFETCH(int, value);
    QFETCH(char, shown);
    // A single byte gives one row with no line break, so the dump is exactly 65 characters.
    const QByteArray dump = HexDump(QByteArray(1, char(value)));
    QCOMPARE(dump.size(), 65);
    QCOMPARE(dump[49], shown);
    QCOMPARE(dump.left(3), upperHex(static_cast<unsigned char>(value)) + ' ');
}

void TestHex::dumpOfAllByteValues()
{
    const QByteArray dump = HexDump(allBytes());
    // 256 bytes give 256 / 16 + 1 = 17 rows, so 67 * 17 - 2 = 1137 characters.
    QCOMPARE(dump.size(), 67 * 17 - 2);
    for (int b = 0; b < 256; ++b) {
        // Rows repeat every 67 characters because of the CR LF between them.
        const qsizetype rowStart = 67 * (b / 16);
        const int c = b % 16;
        QCOMPARE(dump.mid(rowStart + 3 * c, 3), upperHex(static_cast<unsigned char>(b)) + ' ');
        QCOMPARE(dump[rowStart + 49 + c], b >= 29 ? char(b) : '~');
    }
    // 256 is a multiple of 16, so the seventeenth row is all blanks.
    QCOMPARE(dump.right(65), blanks(65));
}

void TestHex::dumpRowHelpers_data()
{
    QTest::addColumn<int>("length");
    for (int length : {0, 1, 16, 17, 100})
        QTest::addRow("%d bytes", length) << length;
}

void TestHex::dumpRowHelpers()
{
    QFETCH(int, length);
    const QByteArray bytes(length, 'q');
    const QByteArray dump = HexDump(bytes);
    // The helpers must agree with the full dump: `HexDumpRowCount` gives length / 16 + 1 and
    // `HexDumpSize` gives the dump's size.
    QCOMPARE(HexDumpRowCount(length), qsizetype(length / 16 + 1));
    QCOMPARE(HexDumpSize(length), dump.size());
    for (qsizetype r = 0; r < HexDumpRowCount(length); ++r) {
        // Pre-filled with '#', so any position that `HexDumpRow` leaves unwritten shows up in the
        // comparison.
        QByteArray row(HexDumpRowWidth, '#');
        HexDumpRow(bytes.constData(), bytes.size(), r, row.data());
        // Row r of the full dump starts at 67 * r and is `HexDumpRowWidth` characters long.
        QCOMPARE(row, dump.mid(67 * r, HexDumpRowWidth));
    }
}

// Builds a main that runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestHex)
#include "test_hex.moc"
