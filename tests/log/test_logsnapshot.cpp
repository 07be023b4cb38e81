#include "core/hex.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "log/logfragment.h"

#include <QBuffer>
#include <QTest>

#include <memory>
#include <tuple>

using namespace velmora;

namespace {

QByteArray pattern(int count, int seed)
{
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char(i * 7 + seed);
    return b;
}

enum Change { Append, CloseOpenDump, ExtendText, EditDump, Clear, ClearAndUndo, Rewrap, Destroy };

} // namespace

class TestLogSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLogAsItStood_data();
    void keepsTheLogAsItStood();
};

// A snapshot holds the log as it stood, whatever happens to the log after it: every kind of segment (typed
// text, dumps in the store, a large buffer kept as it is, a dump an edit turned into text), over several
// blocks of the log's sums, with the last entry a dump still open for a line break. Enough entries that the
// snapshot is taken in two halves at once, with text in both.
void TestLogSnapshot::keepsTheLogAsItStood_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("entries appended") << int(Append);
    QTest::newRow("open dump closed by an entry") << int(CloseOpenDump);
    QTest::newRow("text appended to the last text") << int(ExtendText);
    QTest::newRow("edit inside a dump") << int(EditDump);
    QTest::newRow("cleared") << int(Clear);
    QTest::newRow("cleared and undone") << int(ClearAndUndo);
    QTest::newRow("wrap width changed") << int(Rewrap);
    QTest::newRow("log destroyed") << int(Destroy);
}

void TestLogSnapshot::keepsTheLogAsItStood()
{
    QFETCH(int, change);
    auto log = std::make_unique<LogDocument>();
    log->appendEntry("[ts] connected");
    for (int i = 0; i < 20000; ++i) {
        log->appendDumpEntry("[ts] RECV " + QByteArray::number(i), pattern(i % 40, i));
        if (i % 50 == 0 || i == 15000)
            log->appendEntry("[ts] typed " + QByteArray::number(i));
    }
    log->appendDumpEntry("[ts] big", pattern(2 * 1024 * 1024, 1));
    log->replace(log->size() / 3, 5, "edited");
    const bool textLast = change == ExtendText;
    if (textLast)
        log->appendEntry("[ts] last");
    else
        log->appendDumpEntry("[ts] open", pattern(20, 2));
    QVERIFY(log->segmentCount() > 2 * 64);
    const QByteArray before = log->text();
    const LogSnapshot snapshot = log->snapshot();

    switch (change) {
    case Append:
    case CloseOpenDump:
    case ExtendText:
        for (int i = 0; i < 100; ++i)
            log->appendEntry("[ts] after " + QByteArray::number(i));
        log->appendDumpEntry("[ts] SEND after", pattern(100, 3));
        break;
    case EditDump:
        log->replace(before.indexOf("RECV 200"), 200, "x");
        break;
    case Clear:
        log->replace(0, log->size(), QByteArray());
        break;
    case ClearAndUndo: {
        LogFragment removed = log->replace(0, log->size(), QByteArray());
        log->appendEntry("[ts] between");
        log->replace(0, log->size(), std::move(removed));
        break;
    }
    case Rewrap:
        log->setWrapColumns(17);
        break;
    case Destroy:
        log.reset();
        break;
    }

    QCOMPARE(snapshot.size(), before.size());
    QVERIFY(snapshot.text() == before);
    // Written in blocks, each rendered from where it starts.
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    QVERIFY(snapshot.writeTo(written));
    QVERIFY(written.data() == before);
    // Piece by piece as a capture reads it: in order, each where the text has it.
    qint64 at = 0;
    int dumps = 0;
    QList<std::tuple<qsizetype, qint64, QByteArray>> texts;
    snapshot.forEachPiece([&](const LogSnapshot::Piece &piece) {
        if (piece.position != at || before.mid(piece.position, piece.text.size()) != piece.text)
            return false;
        if (!piece.isDump)
            texts.append({piece.index, piece.position, piece.text.toByteArray()});
        if (piece.isDump) {
            ++dumps;
            const QByteArray entry = DumpEntryText(piece.text.toByteArray(), HexDump(piece.bytes.toByteArray()));
            if (before.mid(piece.position, piece.length) != entry + (piece.length > entry.size() ? "\r\n" : ""))
                return false;
        }
        at += piece.length;
        return true;
    });
    QCOMPARE(at, before.size());
    QVERIFY(dumps > 19000);
    // The text pieces alone, as the capture's count of edited entries reads them: the same ones.
    QList<std::tuple<qsizetype, qint64, QByteArray>> textsAlone;
    QVERIFY(snapshot.forEachTextPiece([&](const LogSnapshot::Piece &piece) {
        textsAlone.append({piece.index, piece.position, piece.text.toByteArray()});
        return !piece.isDump;
    }));
    QVERIFY(texts.size() > 300);
    QVERIFY(textsAlone == texts);
}

QTEST_APPLESS_MAIN(TestLogSnapshot)
#include "test_logsnapshot.moc"
