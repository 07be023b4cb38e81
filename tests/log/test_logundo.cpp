#include "core/hex.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "log/logundo.h"

#include <QTest>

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

} // namespace

class TestLogUndo : public QObject
{
    Q_OBJECT

private slots:
    void undoAcrossAppends_data();
    void undoAcrossAppends();
    void typingJoinsOneStep();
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
    undo.record(doc, p, n, typed, false);
    doc.replace(p, n, typed);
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
        undo.record(doc, end, 0, text, typing);
        doc.replace(end, 0, text);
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

QTEST_GUILESS_MAIN(TestLogUndo)
#include "test_logundo.moc"
