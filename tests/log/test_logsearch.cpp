#include "core/codepage.h"
#include "core/hex.h"
#include "log/logdocument.h"
#include "log/logsearch.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace velmora;

namespace {

QByteArray bytesOf(int count, int seed)
{
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char((i * 7 + seed) % 251);
    return b;
}

// A log of text entries, typed text, an edited dump and dumps big enough to cross the search's chunks.
struct Fixture {
    LogDocument doc;
    std::vector<QByteArray> dumps;
    Fixture()
    {
        doc.appendEntry("[ts] Socket connected. \xC9t\xE9 CAF\xC9");
        for (int i = 0; i < 3; ++i)
            dump(bytesOf(100 * 1024 + i * 37, i));
        doc.replace(doc.size(), 0, "typed Needle text\r\n");
        dump(QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x0D\x0A\xDE\xAD\xBE\xEF", 21));
        doc.appendEntry("[ts] caf\xE9 needle");
        dump(QByteArray("\xDE\xAD\xBE\xEF", 4));
        // An edit inside a dump turns it into text: its hex is text now, its bytes are no longer raw.
        dump(QByteArray("\xDE\xAD\xBE\xEF", 4));
        const qint64 at = doc.segmentStart(doc.segmentCount() - 1) + 10;
        doc.replace(at, 0, "needle");
    }
    void dump(const QByteArray &bytes)
    {
        doc.appendDumpEntry("[ts] RECV " + QByteArray::number(qsizetype(dumps.size())), bytes);
        dumps.push_back(bytes);
    }
};

// Every match start of `needle` in `text`, folding ASCII and Latin-1 letters as the code page does.
std::vector<qint64> allMatches(QByteArray text, QByteArray needle, bool ignoreCase)
{
    const auto fold = [](QByteArray &b) {
        for (char &c : b) {
            const uchar u = uchar(c);
            if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
                c = char(u + 32);
        }
    };
    if (ignoreCase) {
        fold(text);
        fold(needle);
    }
    std::vector<qint64> out;
    for (qsizetype i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + 1))
        out.push_back(i);
    return out;
}

} // namespace

class TestLogSearch : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void bytesAcrossRows();
    void parseHex_data();
    void parseHex();
    void foldCaseFollowsCodePage();
};

void TestLogSearch::text_data()
{
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("ignoreCase");
    QTest::newRow("plain") << QByteArray("needle") << false;
    QTest::newRow("any case") << QByteArray("NEEDLE") << true;
    QTest::newRow("code page letters") << QByteArray("caf\xE9") << true;
    QTest::newRow("code page, exact case") << QByteArray("CAF\xC9") << false;
    QTest::newRow("across lines and segments") << QByteArray("\r\n[ts] RECV") << false;
    QTest::newRow("dump cells") << QByteArray("00 07 0E") << false;
    QTest::newRow("everywhere") << QByteArray("--") << false;
    QTest::newRow("one letter") << QByteArray("e") << true;
    QTest::newRow("absent") << QByteArray("no such text") << true;
}

// Next and previous from many places, each against a brute-force scan of the whole text.
void TestLogSearch::text()
{
    QFETCH(QByteArray, needle);
    QFETCH(bool, ignoreCase);
    Fixture f;
    const QByteArray text = f.doc.text();
    const std::vector<qint64> all = allMatches(text, needle, ignoreCase);
    if (needle != "no such text")
        QVERIFY(!all.empty());
    LogSearch search;
    for (qint64 from = 0; from <= text.size(); from += text.size() / 97 + 1) {
        for (const bool backward : {false, true}) {
            search.start(f.doc, needle, LogSearch::Mode::Text, ignoreCase, from, backward);
            const LogSearch::State state = search.run(f.doc);
            if (all.empty()) {
                QCOMPARE(state, LogSearch::State::NotFound);
                continue;
            }
            QCOMPARE(state, LogSearch::State::Found);
            qint64 expected;
            bool wrapped;
            if (!backward) {
                const auto it = std::lower_bound(all.begin(), all.end(), from);
                wrapped = it == all.end();
                expected = wrapped ? all.front() : *it;
            } else {
                const auto it = std::lower_bound(all.begin(), all.end(), from);
                wrapped = it == all.begin();
                expected = wrapped ? all.back() : *(it - 1);
            }
            QCOMPARE(search.match().position, expected);
            QCOMPARE(search.match().length, needle.size());
            QCOMPARE(search.wrapped(), wrapped);
        }
    }
}

// Bytes match the raw bytes of dump entries, and the hex cells of dumps the user edited into text, across
// rows and the scan's chunks, and select the hex cells.
void TestLogSearch::bytesAcrossRows()
{
    const QByteArray needle("\x0D\x0A\xDE", 3);
    // A dump bigger than a scan's chunk of raw bytes (1 MiB), with matches over the chunk edges either way round.
    QByteArray big(2 * 1024 * 1024 + 5, '\x0D');
    big.replace(1024 * 1024 - 1, 3, needle);
    big.replace(big.size() - 1024 * 1024 - 2, 3, needle);
    // Then a dump whose head the user edited, so its rows are text, searched in chunks of 256 KiB of text.
    const auto build = [&](const QByteArray &edited) {
        auto f = std::make_unique<Fixture>();
        f->dump(big);
        f->dump(edited);
        f->doc.replace(f->doc.segmentStart(f->doc.segmentCount() - 1) + 3, 0, "x");
        f->doc.appendEntry("[ts] after");
        return f;
    };
    // Where the chunks of the edited dump's text end, seen from its start and from its end: the rows on
    // either side get a match that spans them.
    QByteArray edited(300 * 1024, '\0');
    {
        const auto layout = build(edited);
        const qsizetype k = layout->doc.segmentCount() - 2;
        QVERIFY(!layout->doc.segmentIsDump(k));
        const QByteArray t = layout->doc.mid(layout->doc.segmentStart(k),
                                             layout->doc.segmentStart(k + 1) - layout->doc.segmentStart(k));
        QVERIFY2(t.startsWith("[tsx] RECV"), t.left(40).toHex().constData());
        const qsizetype firstRow = t.indexOf("\r\n") + 2 + 67;
        const qsizetype forwardEdge = t.indexOf("\r\n", 256 * 1024 - 2) + 2;
        const qsizetype backwardEdge = t.lastIndexOf("\r\n", t.size() - 256 * 1024 - 2) + 2;
        edited.replace(16 * ((forwardEdge - firstRow) / 67) - 1, 3, needle);
        edited.replace(16 * ((backwardEdge - firstRow) / 67) - 2, 3, needle);
    }
    const auto f = build(edited);
    qsizetype expected = 0;
    for (const QByteArray &b : f->dumps)
        expected += b.count(needle);
    LogSearch search;
    std::vector<qint64> forward;
    qint64 from = 0;
    for (int guard = 0; guard < 50; ++guard) {
        search.start(f->doc, needle, LogSearch::Mode::Bytes, false, from, false);
        QCOMPARE(search.run(f->doc), LogSearch::State::Found);
        if (search.wrapped())
            break;
        const LogSearch::Match m = search.match();
        const QByteArray cells = f->doc.mid(m.position, m.length);
        QVERIFY2(cells.startsWith("0D") && cells.endsWith("DE"), cells.constData());
        // Three cells: either in one row, or over a row's end.
        QVERIFY(m.length == 8 || cells.contains("\r\n"));
        forward.push_back(m.position);
        from = m.position + 1;
    }
    QCOMPARE(qsizetype(forward.size()), expected);
    // Backward from the end finds the same matches in reverse.
    from = f->doc.size();
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
        search.start(f->doc, needle, LogSearch::Mode::Bytes, false, from, true);
        QCOMPARE(search.run(f->doc), LogSearch::State::Found);
        QCOMPARE(search.match().position, *it);
        from = *it;
    }
    // DEADBEEF: last in the small dump edited into text, before that in the raw one.
    const qint64 editedSmall = f->doc.segmentStart(f->doc.segmentCount() - 4);
    search.start(f->doc, "\xDE\xAD\xBE\xEF", LogSearch::Mode::Bytes, false, editedSmall + 1000, true);
    QCOMPARE(search.run(f->doc), LogSearch::State::Found);
    QVERIFY(search.match().position > editedSmall);
    QCOMPARE(f->doc.mid(search.match().position, search.match().length), QByteArray("DE AD BE EF"));
    search.start(f->doc, "\xDE\xAD\xBE\xEF", LogSearch::Mode::Bytes, false, search.match().position, true);
    QCOMPARE(search.run(f->doc), LogSearch::State::Found);
    QVERIFY(search.match().position < editedSmall);
    search.start(f->doc, "\xFF\xFF\xFF", LogSearch::Mode::Bytes, false, 0, false);
    QCOMPARE(search.run(f->doc), LogSearch::State::NotFound);
}

void TestLogSearch::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("pairs") << u"0D 0A"_qs << QByteArray("\r\n") << true;
    QTest::newRow("run") << u"deadBEEF"_qs << QByteArray("\xDE\xAD\xBE\xEF") << true;
    QTest::newRow("odd") << u"0D 0"_qs << QByteArray() << false;
    QTest::newRow("not hex") << u"0G"_qs << QByteArray() << false;
    QTest::newRow("empty") << u" "_qs << QByteArray() << false;
}

void TestLogSearch::parseHex()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const std::optional<QByteArray> parsed = LogSearch::parseHex(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, bytes);
}

// Folding agrees with the code page's own lower case for every byte, letters 128 to 255 included.
void TestLogSearch::foldCaseFollowsCodePage()
{
    for (int b = 0; b < 256; ++b) {
        char c = char(b);
        LogSearch::foldCase(&c, 1);
        const QChar lower = ByteToChar(uchar(b)).toLower();
        const char expected = ByteToChar(uchar(CharToByte(lower.unicode()))) == lower ? CharToByte(lower.unicode()) : char(b);
        QCOMPARE(int(uchar(c)), int(uchar(expected)));
    }
}

QTEST_GUILESS_MAIN(TestLogSearch)
#include "test_logsearch.moc"
