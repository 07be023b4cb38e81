/*
 * Checks a one-byte code page of 256 characters in both directions. Byte-to-text must be lossless,
 * and every byte maps to a distinct character. Text-to-bytes returns the byte for each of those
 * 256 characters and '?' for any other code point, including unpaired surrogates. ByteToShownChar
 * gives a display form in which control and undefined bytes become a middle dot.
 */
#include "core/codepage.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QTest>

using namespace velmora;

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void byteRoundTrip_data();
    void byteRoundTrip();
    void allByteValuesRoundTrip();
    void knownMappings_data();
    void knownMappings();
    void unmappable_data();
    void unmappable();
    void onlyTheCodePageCharactersMap();
    void shownCharacters_data();
    void shownCharacters();
};

void TestCodePage::byteRoundTrip_data()
{
    QTest::addColumn<int>("value");
    // There is one row for each byte value from 00 to FF.
    for (int b = 0; b < 256; ++b)
        QTest::addRow("byte %02X", b) << b;
}

void TestCodePage::byteRoundTrip()
{
    QFETCH(int, value);
    const QByteArray byte(1, char(value));
    const QString text = BytesToText(byte);
    // Every byte becomes exactly one UTF-16 unit, so no mapped character needs a surrogate pair.
    QCOMPARE(text.size(), 1);
    QCOMPARE(text[0], ByteToChar(static_cast<unsigned char>(value)));
    QCOMPARE(TextToBytes(text), byte);
    // CharToByte takes a full code point and returns the byte as char.
    QCOMPARE(CharToByte(char32_t(text[0].unicode())), char(value));
}

void TestCodePage::allByteValuesRoundTrip()
{
    QByteArray bytes(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    const QString text = BytesToText(bytes);
    QCOMPARE(text.size(), 256);
    QCOMPARE(TextToBytes(text), bytes);

    // Byte-preserving: the 256 bytes give 256 distinct characters.
    QSet<char16_t> seen;
    // 256 distinct characters make the mapping one-to-one, which is what lets TextToBytes recover
    // every byte.
    for (const QChar c : text)
        seen.insert(c.unicode());
    QCOMPARE(seen.size(), 256);
}

void TestCodePage::knownMappings_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");
    QTest::newRow("00 is U+0000") << 0x00 << 0x0000;
    QTest::newRow("41 is A") << 0x41 << 0x0041;
    QTest::newRow("7F is U+007F") << 0x7F << 0x007F;
    QTest::newRow("80 is the euro sign") << 0x80 << 0x20AC;
    // Undefined bytes map to the code point of the same value, so they still round-trip.
    QTest::newRow("81 undefined, kept as U+0081") << 0x81 << 0x0081;
    QTest::newRow("8D undefined, kept as U+008D") << 0x8D << 0x008D;
    QTest::newRow("8F undefined, kept as U+008F") << 0x8F << 0x008F;
    QTest::newRow("90 undefined, kept as U+0090") << 0x90 << 0x0090;
    QTest::newRow("9D undefined, kept as U+009D") << 0x9D << 0x009D;
    QTest::newRow("8A is S caron") << 0x8A << 0x0160;
    QTest::newRow("92 is the right single quote") << 0x92 << 0x2019;
    QTest::newRow("99 is the trade mark sign") << 0x99 << 0x2122;
    QTest::newRow("9F is Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("A0 is the no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("E9 is e acute") << 0xE9 << 0x00E9;
    QTest::newRow("FF is y diaeresis") << 0xFF << 0x00FF;
}

void TestCodePage::knownMappings()
{
    QFETCH(int, byte);
    QFETCH(int, codePoint);
    QCOMPARE(int(ByteToChar(static_cast<unsigned char>(byte)).unicode()), codePoint);
    QCOMPARE(CharToByte(char32_t(codePoint)), char(byte));
    QCOMPARE(BytesToText(QByteArray(1, char(byte))), QString(QChar(char16_t(codePoint))));
    QCOMPARE(TextToBytes(QString(QChar(char16_t(codePoint)))), QByteArray(1, char(byte)));
}

void TestCodePage::unmappable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // The only way back to byte 80 is from U+20AC, so U+0080 has no byte and gives '?'.
    QTest::newRow("U+0080 (its byte is the euro's)") << QString(QChar(char16_t(0x0080))) << QByteArray("?");
    QTest::newRow("U+009F") << QString(QChar(char16_t(0x009F))) << QByteArray("?");
    QTest::newRow("U+0100") << QString(QChar(char16_t(0x0100))) << QByteArray("?");
    QTest::newRow("CJK character") << QString(QChar(char16_t(0x4E2D))) << QByteArray("?");
    QTest::newRow("U+20AD, next to the euro") << QString(QChar(char16_t(0x20AD))) << QByteArray("?");
    QTest::newRow("U+FFFF") << QString(QChar(char16_t(0xFFFF))) << QByteArray("?");
    // A valid surrogate pair is one code point and so gives one '?', not two.
    QTest::newRow("surrogate pair: one ?") << QString::fromUtf16(u"\U0001F600") << QByteArray("?");
    QTest::newRow("surrogate pair between letters") << QString::fromUtf16(u"a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("two surrogate pairs") << QString::fromUtf16(u"\U0001F600\U00010348") << QByteArray("??");
    // A lone surrogate gives its own '?' and does not consume the letter after it.
    QTest::newRow("lone high surrogate") << QString(QChar(char16_t(0xD83D))) + u'A' << QByteArray("?A");
    QTest::newRow("lone low surrogate") << u'A' + QString(QChar(char16_t(0xDE00))) << QByteArray("A?");
    QTest::newRow("high surrogate at the end") << u'A' + QString(QChar(char16_t(0xD83D))) << QByteArray("A?");
    // A low surrogate before a high one is not a pair, so each gives a '?'.
    QTest::newRow("low then high: two ?") << QString(QChar(char16_t(0xDE00))) + QChar(char16_t(0xD83D))
                                          << QByteArray("??");
    QTest::newRow("mixed with mapped characters")
        << QString::fromUtf16(u"\u20AC\u0101\u00E9") << QByteArray("\x80?\xE9");
}

void TestCodePage::unmappable()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(TextToBytes(text), bytes);
}

// This covers every code point from 0 to 0x10FFFF.
void TestCodePage::onlyTheCodePageCharactersMap()
{
    // Every code point outside the 256 characters of the code page gives '?', so no two characters share a byte.
    QSet<char32_t> mapped;
    for (int b = 0; b < 256; ++b)
        mapped.insert(char32_t(ByteToChar(static_cast<unsigned char>(b)).unicode()));
    int wrong = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const char got = CharToByte(cp);
        // For a mapped code point, the byte must lead back to the same character. Any other code
        // point must give '?'. The character '?' is itself mapped and takes the first branch.
        if (mapped.contains(cp) ? ByteToChar(static_cast<unsigned char>(got)).unicode() != cp : got != '?')
            ++wrong;
    }
    // Failures are counted and compared once after the loop. A failure therefore reports how many
    // code points are wrong instead of stopping at the first.
    QCOMPARE(wrong, 0);
}

// Control bytes 00 to 1F, 7F and the undefined bytes are shown as U+00B7. The no-break space and
// soft hyphen are kept as they are, even though they print nothing visible.
void TestCodePage::shownCharacters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");
    QTest::newRow("NUL as a dot") << 0x00 << 0x00B7;
    QTest::newRow("tab as a dot") << 0x09 << 0x00B7;
    QTest::newRow("1F as a dot") << 0x1F << 0x00B7;
    QTest::newRow("blank") << 0x20 << 0x0020;
    QTest::newRow("DEL as a dot") << 0x7F << 0x00B7;
    QTest::newRow("80 as the euro sign") << 0x80 << 0x20AC;
    QTest::newRow("81, undefined, as a dot") << 0x81 << 0x00B7;
    QTest::newRow("9D, undefined, as a dot") << 0x9D << 0x00B7;
    QTest::newRow("9F as Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("A0 as the no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("AD as the soft hyphen") << 0xAD << 0x00AD;
    QTest::newRow("FF as y diaeresis") << 0xFF << 0x00FF;
}

void TestCodePage::shownCharacters()
{
    QFETCH(int, byte);
    QFETCH(int, codePoint);
    QCOMPARE(int(ByteToShownChar(static_cast<unsigned char>(byte)).unicode()), codePoint);
}

// Generates main without creating an application object.
QTEST_APPLESS_MAIN(TestCodePage)
#include "test_codepage.moc"
