#include "core/hex.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "log/logundo.h"

#include <QFile>
#include <QTest>

#include <utility>
#include <vector>

using namespace velmora;

namespace {

// Appends entries by a script: 't' a text entry, 'd' a dump entry, 'h' a dump whose head has a line break.
void appendEntries(LogDocument &doc, const QByteArray &script, int seed)
{
    for (const char c : script) {
        ++seed;
        const QByteArray bytes(seed % 40 + 1, char('A' + seed % 26));
        if (c == 't')
            doc.appendEntry("[ts] entry " + QByteArray::number(seed));
        else if (c == 'd')
            doc.appendDumpEntry("[ts] RECV " + QByteArray::number(seed), bytes);
        else
            doc.appendDumpEntry("[ts] RECV\r\nodd", bytes);
    }
}

// A log by a script, each entry on a line of its own: 't' a text entry, 'd' a dump entry of some 40 KiB of
// bytes, 'x' typed text without a line break (the next entry comes as CR LF and the entry). Gives where
// each entry starts, then the size.
QList<qint64> buildLog(LogDocument &doc, const QByteArray &script, int seed)
{
    QList<qint64> starts;
    for (const char c : script) {
        ++seed;
        starts.append(doc.size() + (doc.isEmpty() || doc.endsWithCrLf() ? 0 : 2));
        if (c == 't') {
            doc.appendEntry("[ts] Socket connected. " + QByteArray::number(seed));
        } else if (c == 'x') {
            doc.replace(doc.size(), 0, "typed " + QByteArray::number(seed));
        } else {
            QByteArray bytes(40 * 1024 + seed * 37, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i * 13 + seed + i / 251);
            doc.appendDumpEntry("[ts] RECV " + QByteArray::number(seed), bytes);
        }
    }
    starts.append(doc.size());
    return starts;
}

// The raw bytes of each dump segment that lies within [from, to), by its position.
std::vector<std::pair<qint64, const char *>> dumpsWithin(const LogDocument &doc, qint64 from, qint64 to)
{
    std::vector<std::pair<qint64, const char *>> dumps;
    for (qsizetype i = 0; i < doc.segmentCount(); ++i) {
        const qint64 start = doc.segmentStart(i);
        const qint64 end = i + 1 < doc.segmentCount() ? doc.segmentStart(i + 1) : doc.size();
        if (doc.segmentIsDump(i) && start >= from && end <= to)
            dumps.emplace_back(start, doc.segment(i).bytes());
    }
    return dumps;
}

// Whether each of `dumps` is a dump segment of doc at its position, on the same raw bytes.
bool sameDumps(const LogDocument &doc, const std::vector<std::pair<qint64, const char *>> &dumps)
{
    qsizetype i = 0;
    for (const auto &[position, bytes] : dumps) {
        while (i < doc.segmentCount() && doc.segmentStart(i) < position)
            ++i;
        if (i == doc.segmentCount() || doc.segmentStart(i) != position || !doc.segmentIsDump(i)
            || doc.segment(i).bytes() != bytes)
            return false;
    }
    return true;
}

// Resident memory of the process at its peak since resetPeak(), in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace

class TestLogUndo : public QObject
{
    Q_OBJECT

private slots:
    void undoAcrossAppends_data();
    void undoAcrossAppends();
    void typingJoinsOneStep();
    void deletionKeepsSegments_data();
    void deletionKeepsSegments();
    void deletionOfAHugeLog();
};

// An edit (at `position`, -1 for the end of the log, replacing `length` bytes), then appended entries; undo must give
// the log as if the edit had never been made, redo the log as it was before the undo.
void TestLogUndo::undoAcrossAppends_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("typed at end of a line") << QByteArray("td") << -1 << 0 << QByteArray("abc") << QByteArray("tdt");
    QTest::newRow("typed at end, dumps after") << QByteArray("t") << -1 << 0 << QByteArray("abc") << QByteArray("dd");
    QTest::newRow("typed line break at end") << QByteArray("t") << -1 << 0 << QByteArray("x\r\n") << QByteArray("td");
    QTest::newRow("line break typed after text") << QByteArray("") << -1 << 0 << QByteArray("\r\n") << QByteArray("t");
    QTest::newRow("end CR LF deleted") << QByteArray("tt") << -1 << 2 << QByteArray() << QByteArray("dt");
    QTest::newRow("end of a dump deleted") << QByteArray("td") << -1 << 6 << QByteArray() << QByteArray("t");
    QTest::newRow("typed on an open line") << QByteArray("") << -1 << 0 << QByteArray("a") << QByteArray("ttd");
    QTest::newRow("odd head after") << QByteArray("t") << -1 << 0 << QByteArray("yz") << QByteArray("h");
    QTest::newRow("middle") << QByteArray("tdt") << 30 << 40 << QByteArray("mid") << QByteArray("dt");
    QTest::newRow("whole log replaced") << QByteArray("tdt") << 0 << -1 << QByteArray("all") << QByteArray("t");
    QTest::newRow("nothing appended") << QByteArray("td") << -1 << 0 << QByteArray("q") << QByteArray("");
}

void TestLogUndo::undoAcrossAppends()
{
    QFETCH(QByteArray, before);
    QFETCH(int, position);
    QFETCH(int, length);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, after);
    LogDocument doc, reference;
    appendEntries(doc, before, 0);
    appendEntries(reference, before, 0);
    // A log that does not end a line: typed text then an entry.
    if (before.isEmpty()) {
        doc.replace(0, 0, "typed");
        doc.appendEntry("[ts] first");
        reference.replace(0, 0, "typed");
        reference.appendEntry("[ts] first");
    }
    const qint64 n = length < 0 ? doc.size() - position : length;
    const qint64 p = position < 0 ? doc.size() - n : position;
    LogUndoStack undo;
    undo.replace(doc, p, n, typed, false);
    appendEntries(doc, after, 100);
    appendEntries(reference, after, 100);
    const QByteArray edited = doc.text();

    QCOMPARE(undo.undo(doc), p + n);
    QCOMPARE(doc.text(), reference.text());
    QVERIFY(!undo.canUndo());
    QCOMPARE(undo.redo(doc), p + typed.size());
    QCOMPARE(doc.text(), edited);
    // Appends after the redo, then undo again.
    appendEntries(doc, "dt", 200);
    appendEntries(reference, "dt", 200);
    undo.undo(doc);
    QCOMPARE(doc.text(), reference.text());
    QCOMPARE(doc.size(), reference.size());
}

void TestLogUndo::typingJoinsOneStep()
{
    LogDocument doc;
    doc.appendEntry("[ts] one");
    LogUndoStack undo;
    const auto type = [&](const QByteArray &text, bool typing) {
        const qint64 end = doc.size();
        undo.replace(doc, end, 0, text, typing);
    };
    type("a", true);
    type("b", true);
    type("c", true);
    type("PASTED", false);
    type("d", true);
    undo.closeStep();
    type("e", true);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\nabcPASTEDde"));
    undo.undo(doc);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\nabcPASTEDd"));
    undo.undo(doc);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\nabcPASTED"));
    undo.undo(doc);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\nabc"));
    undo.undo(doc);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\n"));
    QCOMPARE(undo.undo(doc), -1);
    undo.redo(doc);
    undo.redo(doc);
    QCOMPARE(doc.text(), QByteArray("[ts] one\r\nabcPASTED"));
    // A new edit drops what could be redone.
    type("z", false);
    QVERIFY(!undo.canRedo());
}

// A deletion's step keeps the segments it covered whole: undo restores the text byte for byte and puts the
// very same dump segments back (the same raw bytes, never rendered), with entries appended meanwhile; redo
// deletes again. The entries' positions are given as (entry, offset): a negative offset counts from the
// entry's end, entry `-1` is the end of the log.
void TestLogUndo::deletionKeepsSegments_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("fromEntry");
    QTest::addColumn<int>("fromOffset");
    QTest::addColumn<int>("toEntry");
    QTest::addColumn<int>("toOffset");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("whole log") << QByteArray("tddtdd") << 0 << 0 << -1 << 0 << QByteArray();
    QTest::newRow("whole log, entries after") << QByteArray("tddtdd") << 0 << 0 << -1 << 0 << QByteArray("dt");
    QTest::newRow("whole dumps between line starts") << QByteArray("tdddtd") << 1 << 0 << 4 << 0 << QByteArray("d");
    QTest::newRow("inside a text line into a dump") << QByteArray("tdddtd") << 0 << 5 << 3 << 100 << QByteArray();
    QTest::newRow("inside a dump into another") << QByteArray("dddddd") << 1 << 333 << 4 << -7 << QByteArray("t");
    QTest::newRow("inside one dump") << QByteArray("tdt") << 1 << 10 << 1 << 5000 << QByteArray("d");
    QTest::newRow("a dump's line break and the next") << QByteArray("tddt") << 1 << -2 << 3 << 0 << QByteArray();
    QTest::newRow("inside a dump to the end, entries after") << QByteArray("tdddd") << 2 << 77 << -1 << 0
                                                              << QByteArray("td");
    QTest::newRow("whole dumps to the end, dump after") << QByteArray("tddd") << 1 << 0 << -1 << 0 << QByteArray("d");
    QTest::newRow("open line to the end, entries after") << QByteArray("txdd") << 1 << 3 << -1 << 0
                                                          << QByteArray("dt");
    QTest::newRow("open line's dump to the end") << QByteArray("txd") << 2 << 0 << -1 << 0 << QByteArray("t");
}

void TestLogUndo::deletionKeepsSegments()
{
    QFETCH(QByteArray, script);
    QFETCH(int, fromEntry);
    QFETCH(int, fromOffset);
    QFETCH(int, toEntry);
    QFETCH(int, toOffset);
    QFETCH(QByteArray, after);
    LogDocument doc, reference;
    const QList<qint64> starts = buildLog(doc, script, 0);
    buildLog(reference, script, 0);
    const auto at = [&](int entry, int offset) {
        if (entry < 0)
            return doc.size();
        return offset >= 0 ? starts[entry] + offset : starts[entry + 1] + offset;
    };
    const qint64 from = at(fromEntry, fromOffset);
    const qint64 to = at(toEntry, toOffset);
    QVERIFY(from < to);
    const QByteArray before = doc.text();
    const auto dumps = dumpsWithin(doc, from, to);
    const auto kept = dumpsWithin(doc, 0, doc.size());

    LogUndoStack undo;
    undo.replace(doc, from, to - from, QByteArray(), false);
    QCOMPARE(doc.text(), before.left(from) + before.mid(to));
    appendEntries(doc, after, 100);
    appendEntries(reference, after, 100);
    const QByteArray deleted = doc.text();

    QCOMPARE(undo.undo(doc), to);
    QCOMPARE(doc.text(), reference.text());
    QVERIFY(sameDumps(doc, dumps));
    QCOMPARE(undo.redo(doc), from);
    QCOMPARE(doc.text(), deleted);
    QCOMPARE(undo.undo(doc), to);
    QCOMPARE(doc.text(), reference.text());
    QVERIFY(sameDumps(doc, dumps));
    // Only the dumps at the edges of the range may have become text.
    qsizetype dumpCount = 0;
    for (qsizetype i = 0; i < doc.segmentCount(); ++i)
        dumpCount += doc.segmentIsDump(i) ? 1 : 0;
    qsizetype appendedDumps = after.count('d') + after.count('h');
    QVERIFY2(dumpCount + 2 >= qsizetype(kept.size()) + appendedDumps, qPrintable(QString::number(dumpCount)));
}

// Deleting a log of a gigabyte of received bytes (4.4 GB of text) costs its bookkeeping alone: nothing of
// its text is rendered, then or at the undo or redo.
void TestLogUndo::deletionOfAHugeLog()
{
    // One buffer of 4 MiB, kept as it is by every entry that shares it.
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4093);
    LogDocument doc;
    for (int i = 0; i < 256; ++i) {
        doc.appendDumpEntry("[ts] RECV " + QByteArray::number(i), bytes);
        if (i % 16 == 0)
            doc.appendEntry("[ts] Socket connected.");
    }
    const qint64 size = doc.size();
    QVERIFY(size > 4 * bytes.size() * 256);
    const auto dumps = dumpsWithin(doc, 0, size);
    QCOMPARE(qsizetype(dumps.size()), qsizetype(256));
    const qsizetype segments = doc.segmentCount();
    const QByteArray start = doc.mid(0, 1 << 20);
    const QByteArray end = doc.mid(size - (1 << 20), 1 << 20);

    resetPeak();
    const qint64 resident = peakResident();
    LogUndoStack undo;
    undo.replace(doc, 0, size, QByteArray(), false);
    QCOMPARE(doc.size(), 0);
    QCOMPARE(undo.undo(doc), size);
    QCOMPARE(undo.redo(doc), 0);
    QCOMPARE(doc.size(), 0);
    QCOMPARE(undo.undo(doc), size);
    const qint64 growth = peakResident() - resident;
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB").arg(growth >> 20)));

    QCOMPARE(doc.size(), size);
    QCOMPARE(doc.segmentCount(), segments);
    QVERIFY(sameDumps(doc, dumps));
    QCOMPARE(doc.mid(0, 1 << 20), start);
    QCOMPARE(doc.mid(size - (1 << 20), 1 << 20), end);
}

QTEST_GUILESS_MAIN(TestLogUndo)
#include "test_logundo.moc"
