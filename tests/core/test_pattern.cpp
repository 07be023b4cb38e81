#include "core/pattern.h"

#include <QByteArray>
#include <QList>
#include <QTest>

using namespace velmora;

// QTest columns and QFETCH need PatternKind registered as a Qt metatype.
Q_DECLARE_METATYPE(velmora::PatternKind)

class TestPattern : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void badPatterns_data();
    void badPatterns();
    void regexCapturesAreBytes();
    void expandCaptures_data();
    void expandCaptures();
    void kindNames();
};

void TestPattern::matching_data()
{
    QTest::addColumn<PatternKind>("kind");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("matches");

    const QByteArray frame = QByteArray::fromHex("0002AB01FF");
    // Just over 64 KB of 'x' followed by 00 02 03 01, so matches must reach bytes past offset
    // 65536.
    const QByteArray big = QByteArray(65 * 1024, 'x') + QByteArray::fromHex("00020301");
    QTest::newRow("equal, blanks") << PatternKind::Equal << QByteArray("00 02 AB 01 FF") << frame << true;
    QTest::newRow("equal, no blanks, lower case") << PatternKind::Equal << QByteArray("0002ab01ff") << frame << true;
    QTest::newRow("equal, wildcard") << PatternKind::Equal << QByteArray("00 02 ?? 01 ??") << frame << true;
    QTest::newRow("equal, one byte short") << PatternKind::Equal << QByteArray("00 02 ?? 01") << frame << false;
    QTest::newRow("equal, one byte differs") << PatternKind::Equal << QByteArray("00 02 AB 01 FE") << frame << false;
    QTest::newRow("equal, empty to empty") << PatternKind::Equal << QByteArray("") << QByteArray() << true;
    // Blanks alone read as no bytes, so " " equals only an empty frame.
    QTest::newRow("equal, empty to bytes") << PatternKind::Equal << QByteArray(" ") << frame << false;
    QTest::newRow("start") << PatternKind::Start << QByteArray("00 02 ?? 01") << frame << true;
    QTest::newRow("start, longer than frame") << PatternKind::Start << QByteArray("00 02 AB 01 FF 00") << frame << false;
    QTest::newRow("start, empty frame") << PatternKind::Start << QByteArray("00") << QByteArray() << false;
    QTest::newRow("start, empty pattern") << PatternKind::Start << QByteArray() << QByteArray() << true;
    QTest::newRow("start, 65 KB frame") << PatternKind::Start << QByteArray("78 78") << big << true;
    QTest::newRow("contain") << PatternKind::Contain << QByteArray("AB01") << frame << true;
    QTest::newRow("contain, wildcard at the end") << PatternKind::Contain << QByteArray("01 ??") << frame << true;
    QTest::newRow("contain, wildcard past the end") << PatternKind::Contain << QByteArray("FF ??") << frame << false;
    QTest::newRow("contain, absent") << PatternKind::Contain << QByteArray("02 01") << frame << false;
    QTest::newRow("contain, 65 KB frame, at the end") << PatternKind::Contain << QByteArray("00 ?? 03 01") << big << true;
    QTest::newRow("contain, 65 KB frame, absent") << PatternKind::Contain << QByteArray("00 ?? 03 02") << big << false;
    QTest::newRow("contain, empty frame") << PatternKind::Contain << QByteArray("00") << QByteArray() << false;
    QTest::newRow("regex, anywhere") << PatternKind::Regex << QByteArray("OK [0-9]+") << QByteArray("\x01OK 42\r\n") << true;
    QTest::newRow("regex, anchored") << PatternKind::Regex << QByteArray("^OK$") << QByteArray("OK ") << false;
    // The regex works on bytes, so 0x80 in the pattern matches 0x80 in the frame, and the \x00
    // escape matches a NUL byte.
    QTest::newRow("regex, byte above 7F in the code page") << PatternKind::Regex << QByteArray("\x80") << QByteArray("a\x80") << true;
    QTest::newRow("regex, NUL byte") << PatternKind::Regex << QByteArray("a\\x00b") << QByteArray("a\0b", 3) << true;
    QTest::newRow("regex, empty frame") << PatternKind::Regex << QByteArray("^$") << QByteArray() << true;
    QTest::newRow("regex, 65 KB frame") << PatternKind::Regex << QByteArray("^x+\\x00\\x02\\x03\\x01$") << big << true;
}

void TestPattern::matching()
{
    QFETCH(PatternKind, kind);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, frame);
    QFETCH(bool, matches);
    const Pattern p(kind, pattern);
    // Shows the pattern's own error text if it failed to parse.
    QVERIFY2(p.isValid(), p.error().constData());
    QCOMPARE(p.matches(frame), matches);
}

void TestPattern::badPatterns_data()
{
    QTest::addColumn<PatternKind>("kind");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("error");
    // Errors quote the offending pair. A blank splits "0 0" into two lone digits, and "?0" is not
    // a wildcard.
    QTest::newRow("not a hex digit") << PatternKind::Equal << QByteArray("00 0G") << QByteArray("bad hex pair \"0G\"");
    QTest::newRow("odd digit at the end") << PatternKind::Start << QByteArray("00 0") << QByteArray("bad hex pair \"0\"");
    QTest::newRow("pair split by a blank") << PatternKind::Contain << QByteArray("0 0") << QByteArray("bad hex pair \"0\"");
    QTest::newRow("half a wildcard") << PatternKind::Contain << QByteArray("?0") << QByteArray("bad hex pair \"?0\"");
    QTest::newRow("unclosed group") << PatternKind::Regex << QByteArray("OK (")
                                    << QByteArray("bad regular expression: missing closing parenthesis at character 5");
}

void TestPattern::badPatterns()
{
    QFETCH(PatternKind, kind);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, error);
    const Pattern p(kind, pattern);
    QVERIFY(!p.isValid());
    QCOMPARE(p.error(), error);
    // A pattern that cannot be read never matches, not even what its readable part would.
    QVERIFY(!p.matches(QByteArray::fromHex("0000")));
    QVERIFY(!p.matches(QByteArray("OK (")));
}

void TestPattern::regexCapturesAreBytes()
{
    // An optional group that took no part yields an empty capture, and . takes the single byte
    // 0xFF. The list holds groups 1 to 3 only, not the whole match.
    const Pattern p(PatternKind::Regex, "ID=(\\d+);(x)?(.)");
    QList<QByteArray> captures;
    QVERIFY(p.matches(QByteArray("ID=0042;\xFF"), &captures));
    QCOMPARE(captures, (QList<QByteArray>{"0042", "", "\xFF"}));
}

void TestPattern::expandCaptures_data()
{
    // {n} takes capture n counting from 1, so with captures "42" and 0xFF, {1} is "42". Hex text
    // writes capture bytes as upper-case hex pairs, so "42" becomes 3432. {0}, numbers out of
    // range, non-numbers and an unclosed brace stay as written.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hexText");
    QTest::addColumn<QByteArray>("expanded");
    QTest::newRow("text") << QByteArray("ACK {1} of {2}") << false << QByteArray("ACK 42 of \xFF");
    QTest::newRow("hex text gets hex pairs") << QByteArray("06 {1} {2}") << true << QByteArray("06 3432 FF");
    QTest::newRow("no such capture stays") << QByteArray("{0}{3}{x}{") << false << QByteArray("{0}{3}{x}{");
    QTest::newRow("adjacent") << QByteArray("{2}{1}{1}") << false << QByteArray("\xFF" "4242");
}

void TestPattern::expandCaptures()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, hexText);
    QFETCH(QByteArray, expanded);
    QCOMPARE(ExpandCaptures(text, {"42", "\xFF"}, hexText), expanded);
}

void TestPattern::kindNames()
{
    // Every kind's name maps back to that kind. "REGEX" shows names are read regardless of case,
    // while "equals" is no name.
    for (PatternKind k : {PatternKind::Equal, PatternKind::Start, PatternKind::Contain, PatternKind::Regex})
        QCOMPARE(PatternKindFromName(PatternKindName(k)), std::optional<PatternKind>(k));
    QCOMPARE(PatternKindFromName("REGEX"), std::optional<PatternKind>(PatternKind::Regex));
    QVERIFY(!PatternKindFromName("equals"));
}

QTEST_APPLESS_MAIN(TestPattern)
#include "test_pattern.moc"
