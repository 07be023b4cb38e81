/*
 * Checks the rule by which a text box holds bytes. CR LF stays as it is, a lone CR or LF becomes
 * CR LF, the text ends at the first NUL, and every other byte is kept. Each row is checked on
 * `TextBoxText` alone, for being unchanged when applied again, and through a real `QPlainTextEdit`
 * written with `SetBoxBytes` and read with `BoxBytes`.
 */
#include "ui/textboxes.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QTest>

using namespace velmora;

class TestTextBoxes : public QObject
{
    Q_OBJECT

private slots:
    void wholeTextSet_data();
    void wholeTextSet();
};

void TestTextBoxes::wholeTextSet_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("lone CR becomes CR LF") << QByteArray("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("lone LF becomes CR LF") << QByteArray("a\nb") << QByteArray("a\r\nb");
    // LF then CR is not a pair, so each one becomes a break of its own.
    QTest::newRow("LF CR: two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
    // The first CR stands alone and becomes CR LF, and the CR LF after it is kept, which gives two
    // breaks.
    QTest::newRow("CR CR LF: two breaks") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR LF LF: two breaks") << QByteArray("a\r\n\nb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("trailing lone CR") << QByteArray("a\r") << QByteArray("a\r\n");
    QTest::newRow("trailing lone LF") << QByteArray("a\n") << QByteArray("a\r\n");
    // The length is given because the literal would otherwise end at the NUL.
    QTest::newRow("cut at NUL") << QByteArray("ab\0cd", 5) << QByteArray("ab");
    QTest::newRow("NUL first: empty") << QByteArray("\0abc", 4) << QByteArray();
    // The text ends at the NUL, so the CR before it stands alone and becomes CR LF, and the LF
    // after it is dropped.
    QTest::newRow("NUL between CR and LF") << QByteArray("a\r\0\nb", 5) << QByteArray("a\r\n");
    QTest::newRow("high bytes kept") << QByteArray("\x80\xFF\x1D") << QByteArray("\x80\xFF\x1D");
}

// The rule alone, and a real box given the text and read back.
void TestTextBoxes::wholeTextSet()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, held);
    QCOMPARE(TextBoxText(text), held);
    // Text the rule has already given must pass through it unchanged.
    QCOMPARE(TextBoxText(held), held);
    QPlainTextEdit box;
    SetBoxBytes(&box, text);
    QCOMPARE(BoxBytes(&box), held);
}

QTEST_MAIN(TestTextBoxes)
#include "test_textboxes.moc"
