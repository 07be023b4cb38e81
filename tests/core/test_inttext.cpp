/*
 * Tests `StrToIntDef`, which reads a 32-bit integer from bytes and returns the caller's default
 * for any text it rejects, together with `IntToStr`, its decimal counterpart. The accepted form is
 * any number of leading blanks, at most one sign, an optional hex marker ($, x, X, 0x or 0X), and
 * then digits up to the end of the text. The rows fix how overflow, hex wrap-around and sign are
 * combined.
 */
#include "core/inttext.h"

#include <QByteArray>
#include <QTest>

#include <limits>

using namespace velmora;

namespace {
// The qint32 limits, used as the expected values in the boundary rows.
constexpr qint32 Min = std::numeric_limits<qint32>::min();
constexpr qint32 Max = std::numeric_limits<qint32>::max();
} // namespace

class TestIntText : public QObject
{
    Q_OBJECT

private slots:
    void strToIntDef_data();
    void strToIntDef();
    void defaultIsTheCallersOwn_data();
    void defaultIsTheCallersOwn();
    void intToStr_data();
    void intToStr();
};

void TestIntText::strToIntDef_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    const int def = 8080; // the port text's default; rows that expect it are rejected texts

    // Decimal
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("plain decimal") << QByteArray("123") << 123;
    QTest::newRow("leading zeros") << QByteArray("00012") << 12;
    QTest::newRow("plus sign") << QByteArray("+123") << 123;
    QTest::newRow("minus sign") << QByteArray("-123") << -123;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("leading blanks") << QByteArray("   42") << 42;
    QTest::newRow("leading blanks before sign") << QByteArray("  -42") << -42;
    QTest::newRow("largest decimal") << QByteArray("2147483647") << Max;
    QTest::newRow("smallest decimal") << QByteArray("-2147483648") << Min;
    // Leading zeros do not count against the range; only the value does.
    QTest::newRow("smallest decimal, leading zeros") << QByteArray("-0002147483648") << Min;
    QTest::newRow("one above the largest") << QByteArray("2147483648") << def;
    QTest::newRow("one below the smallest") << QByteArray("-2147483649") << def;
    QTest::newRow("far out of range, no wrap") << QByteArray("99999999999999999999") << def;
    // 2^32 would become 0 if it were taken modulo 2^32; instead it is rejected.
    QTest::newRow("4294967296 does not wrap to 0") << QByteArray("4294967296") << def;

    // Hexadecimal markers
    QTest::newRow("dollar") << QByteArray("$FF") << 255;
    QTest::newRow("dollar, lower-case digits") << QByteArray("$ff") << 255;
    QTest::newRow("dollar, mixed case digits") << QByteArray("$aB") << 0xAB;
    QTest::newRow("x") << QByteArray("x1F") << 31;
    QTest::newRow("X") << QByteArray("X1F") << 31;
    QTest::newRow("0x") << QByteArray("0x1F") << 31;
    QTest::newRow("0X") << QByteArray("0X1F") << 31;
    QTest::newRow("0x0") << QByteArray("0x0") << 0;
    QTest::newRow("blanks, then hex") << QByteArray("  $10") << 16;
    QTest::newRow("plus, hex") << QByteArray("+$10") << 16;
    QTest::newRow("minus, hex: -$10 is -16") << QByteArray("-$10") << -16;
    QTest::newRow("minus, 0x") << QByteArray("-0x10") << -16;
    QTest::newRow("$7FFFFFFF") << QByteArray("$7FFFFFFF") << Max;
    // Hex takes up to 32 bits as a bit pattern: 0x80000000 is read as a qint32 and becomes the
    // smallest value.
    QTest::newRow("$80000000 wraps to the smallest") << QByteArray("$80000000") << Min;
    QTest::newRow("$FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("0xffffffff is -1") << QByteArray("0xffffffff") << -1;
    // The sign is applied after the bit pattern is read: $FFFFFFFF is -1, and negating it gives 1.
    QTest::newRow("-$FFFFFFFF is 1") << QByteArray("-$FFFFFFFF") << 1;
    // Negating the smallest value wraps back to itself.
    QTest::newRow("-$80000000 is the smallest") << QByteArray("-$80000000") << Min;
    // The limit is on the value, not on the digit count: nine digits are accepted when the value
    // fits in 32 bits.
    QTest::newRow("hex, leading zeros beyond 8 digits") << QByteArray("$000000001") << 1;
    // A hex value above 32 bits is rejected rather than cut down.
    QTest::newRow("$100000000 is too large") << QByteArray("$100000000") << def;
    QTest::newRow("$FFFFFFFFF is too large") << QByteArray("$FFFFFFFFF") << def;

    // Rejected texts
    QTest::newRow("empty") << QByteArray() << def;
    QTest::newRow("blanks only") << QByteArray("   ") << def;
    QTest::newRow("minus alone") << QByteArray("-") << def;
    QTest::newRow("plus alone") << QByteArray("+") << def;
    QTest::newRow("0x alone") << QByteArray("0x") << def;
    QTest::newRow("dollar alone") << QByteArray("$") << def;
    QTest::newRow("x alone") << QByteArray("x") << def;
    QTest::newRow("minus dollar alone") << QByteArray("-$") << def;
    // Blanks are allowed only in front of the number; anything after the last digit rejects the
    // text.
    QTest::newRow("trailing blank") << QByteArray("42 ") << def;
    QTest::newRow("hex, trailing blank") << QByteArray("$1F ") << def;
    // Only the space character counts as a blank; a tab rejects the text.
    QTest::newRow("tab is no blank") << QByteArray("\t42") << def;
    QTest::newRow("blank after sign") << QByteArray("- 42") << def;
    QTest::newRow("two signs") << QByteArray("--1") << def;
    QTest::newRow("plus minus") << QByteArray("+-1") << def;
    QTest::newRow("decimal point") << QByteArray("2.0") << def;
    QTest::newRow("exponent") << QByteArray("1e3") << def;
    QTest::newRow("trailing letter") << QByteArray("12a") << def;
    // Hex digits are accepted only after a marker; without one, "1F" is rejected.
    QTest::newRow("hex digit in decimal") << QByteArray("1F") << def;
    QTest::newRow("non-hex digit after marker") << QByteArray("$1G") << def;
    QTest::newRow("blank after marker") << QByteArray("$ 1") << def;
    QTest::newRow("sign after marker") << QByteArray("$-1") << def;
    QTest::newRow("two markers") << QByteArray("0x$1") << def;
    QTest::newRow("0xx1") << QByteArray("0xx1") << def;
    // The marker must come right after the optional sign; a digit before "0x" makes it invalid.
    QTest::newRow("marker after a digit") << QByteArray("00x10") << def;
    QTest::newRow("h suffix") << QByteArray("10h") << def;
    QTest::newRow("binary prefix") << QByteArray("0b1") << def;
    // The explicit length keeps the NUL and the "2" in the text; the NUL must reject it rather
    // than end the text.
    QTest::newRow("NUL inside") << QByteArray("4\0" "2", 3) << def;
    QTest::newRow("words") << QByteArray("eighty") << def;
}

void TestIntText::strToIntDef()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    // Each row is parsed with 8080 as the default, so rejected rows expect 8080.
    QCOMPARE(StrToIntDef(text, 8080), qint32(value));
}

void TestIntText::defaultIsTheCallersOwn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<int>("value");
    QTest::newRow("rejected, default 0") << QByteArray("abc") << 0 << 0;
    QTest::newRow("rejected, default -1") << QByteArray("") << -1 << -1;
    // Even the smallest qint32 is handed back unchanged as the default.
    QTest::newRow("rejected, smallest default") << QByteArray("2.0") << Min << Min;
    QTest::newRow("accepted ignores default") << QByteArray("7") << -1 << 7;
    // An accepted value equal to the default gives the same result as a rejection; the two cannot
    // be told apart from the return value.
    QTest::newRow("accepted value equal to default") << QByteArray("8080") << 8080 << 8080;
}

void TestIntText::defaultIsTheCallersOwn()
{
    QFETCH(QByteArray, text);
    QFETCH(int, defaultValue);
    QFETCH(int, value);
    QCOMPARE(StrToIntDef(text, defaultValue), qint32(value));
}

void TestIntText::intToStr_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("positive") << 8080 << QByteArray("8080");
    QTest::newRow("negative") << -1 << QByteArray("-1");
    QTest::newRow("largest") << Max << QByteArray("2147483647");
    QTest::newRow("smallest") << Min << QByteArray("-2147483648");
}

void TestIntText::intToStr()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(IntToStr(value), text);
    // The default is chosen to differ from the value, so a rejection of the `IntToStr` text would
    // fail this check; for 0 the default is 1.
    QCOMPARE(StrToIntDef(IntToStr(value), value == 0 ? 1 : 0), qint32(value));
}

QTEST_APPLESS_MAIN(TestIntText)
#include "test_inttext.moc"
