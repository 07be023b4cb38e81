/*
 * Tests `NormalizeLineBreaks`, which is expected to turn each CR LF pair, each lone CR and each
 * lone LF into the given break text while leaving every other byte alone. LF followed by CR is two
 * breaks, not one.
 */
#include "core/linebreaks.h"

#include <QTest>

using namespace velmora;

class TestLineBreaks : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("crlf");
        QTest::addColumn<QByteArray>("lf");
        QTest::newRow("none") << QByteArray("abc") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("CR LF kept as one") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << QByteArray("a\nb");
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("lone LF") << QByteArray("\na\nb") << QByteArray("\r\na\r\nb") << QByteArray("\na\nb");
        QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb") << QByteArray("a\n\nb");
        // The first CR is a lone one and the next two bytes form a pair, giving two breaks.
        QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << QByteArray("\r\n\r\n") << QByteArray("\n\n");
        // The explicit length keeps the NUL; NUL, 0x85, 0xFF and 0x0B are not treated as line
        // breaks.
        QTest::newRow("other bytes untouched") << QByteArray("\0\x85\xFF\x0B", 4) << QByteArray("\0\x85\xFF\x0B", 4)
                                               << QByteArray("\0\x85\xFF\x0B", 4);
    }
    void normalize()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, crlf);
        QFETCH(QByteArray, lf);
        QCOMPARE(NormalizeLineBreaks(text, "\r\n"), crlf);
        QCOMPARE(NormalizeLineBreaks(text, "\n"), lf);
    }
};

QTEST_APPLESS_MAIN(TestLineBreaks)
#include "test_linebreaks.moc"
