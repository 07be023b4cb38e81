/*
 * Drives the log view through the accessibility interface Qt returns for it and checks what a
 * reader gets: role and state, the text for every byte, line, word and paragraph units, caret and
 * selection, screen geometry, edits and change events. Expected text is built apart from the view
 * by appended and expectedText, so a mismatch points at the accessible layer rather than at the
 * log. init makes a fresh, shown and focused view before each test and points g_watched at it.
 * Once a test installs recordEvent as the notifier's sink, events for that view are copied into
 * g_events, which the event tests count or replay. cleanup removes the sink before the view is
 * destroyed.
 */
#include "core/codepage.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/logaccessible.h"
#include "log/logview.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

// Builds the bytes the document should hold after line is appended as an entry, telling
// AppendedText whether the entry starts a fresh line: true for an empty log or one that ends in CR
// LF.
QByteArray appended(const QByteArray &log, const QByteArray &line)
{
    return log + AppendedText(log.isEmpty() || log.endsWith("\r\n"), line);
}

// The 128 bytes 0x80 through 0xFF in ascending order, including the glyphless 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D that expectedText shows as a middle dot.
QByteArray highBytes()
{
    QByteArray b;
    for (int v = 128; v < 256; ++v)
        b.append(char(v));
    return b;
}

// What a reader must hear for the log's bytes, worked out apart from the code under test: a CR LF line
// break as "\r\n", a byte without a glyph as the middle dot the view draws, any other byte as its
// Windows-1252 character.
QString expectedText(const QByteArray &bytes)
{
    QString out;
    // One output character per byte, so character offsets equal byte offsets.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // A CR counts as a line break only when an LF follows it, and an LF only when a CR
        // precedes it, so each half of a pair keeps its own character. A lone CR or LF is below
        // 0x20 and falls to the middle dot: for "a\rb" the CR reads as U+00B7.
        const bool lineBreak = (b == '\r' && bytes.mid(i, 2) == "\r\n") || (b == '\n' && i > 0 && bytes[i - 1] == '\r');
        const bool noGlyph = b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        out += lineBreak ? QChar(char16_t(b)) : noGlyph ? QChar(0x00B7) : ByteToChar(b);
    }
    return out;
}

// One recorded event. position and cursor stay -1, and the strings stay empty, wherever the event
// type does not carry them.
struct Event {
    QAccessible::Event type;
    int position;
    QString removed;
    QString inserted;
    int cursor;
};

// recordEvent is installed as a free function, so it reaches the test only through these globals;
// init clears the events and sets g_watched to the current view.
std::vector<Event> g_events;
QObject *g_watched = nullptr;

void recordEvent(QAccessibleEvent *event)
{
    // Events for any other object are ignored.
    if (event->object() != g_watched)
        return;
    Event e{event->type(), -1, {}, {}, -1};
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *ev = static_cast<QAccessibleTextInsertEvent *>(event);
        e.position = ev->changePosition();
        e.inserted = ev->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        auto *ev = static_cast<QAccessibleTextRemoveEvent *>(event);
        e.position = ev->changePosition();
        e.removed = ev->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        auto *ev = static_cast<QAccessibleTextUpdateEvent *>(event);
        e.position = ev->changePosition();
        e.removed = ev->textRemoved();
        e.inserted = ev->textInserted();
        break;
    }
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        e.cursor = static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition();
        break;
    // Other event types are dropped, so countOf and the replay see only text and caret changes.
    default:
        return;
    }
    g_events.push_back(e);
}

// Number of recorded events of one type, used for example to count the insertions a burst of
// appends produced.
int countOf(QAccessible::Event type)
{
    return int(std::count_if(g_events.begin(), g_events.end(), [type](const Event &e) { return e.type == type; }));
}

} // namespace

// The log as assistive technology sees it, through QAccessible::queryAccessibleInterface as a bridge does.
class TestLogAccessible : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void identity();
    void textAsShown();
    void boundaries_data();
    void boundaries();
    void caretAndSelection();
    void characterGeometry();
    void editing();
    void eventsFollowTheText();
    void floodIsCoalesced();
    void hugeChangesStayBounded();

private:
    // Recreated by init for each test; the two interface pointers below are queried from it in the
    // same place.
    std::unique_ptr<LogView> m_view;
    QAccessibleInterface *m_iface = nullptr;
    QAccessibleTextInterface *m_text = nullptr;
    // A log of a text entry, an entry of the bytes 128 to 255 and a RECV entry of them.
    QByteArray fillWithHighBytes()
    {
        const QByteArray high = highBytes();
        const QByteArray head = LogLine("2026/01/02 03:04:05.678",
                                        RecvEntryHead({QStringLiteral("127.0.0.1"), 7, QStringLiteral("127.0.0.1"), 5000}, 128));
        // Fills the view with the three entries, while the return value is the expected log built
        // the independent way: one appended call per entry, with the dump entry's text taken from
        // DumpEntryText and HexDump.
        m_view->document().appendEntry("first line");
        m_view->document().appendEntry(high);
        m_view->document().appendDumpEntry(head, high);
        return appended(appended(appended({}, "first line"), high), DumpEntryText(head, HexDump(high)));
    }
};

void TestLogAccessible::init()
{
    // A new view for each test, so text, caret and undo history never carry over.
    m_view = std::make_unique<LogView>();
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->resize(640, 300);
    // The window is exposed, activated and focused before the interface is queried: identity
    // expects the focused state, and the geometry and key tests need a real window.
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->activateWindow();
    m_view->setFocus();
    m_iface = QAccessible::queryAccessibleInterface(m_view.get());
    QVERIFY(m_iface);
    m_text = m_iface->textInterface();
    QVERIFY(m_text);
    // Drops events left by an earlier test and records only this view's events.
    g_events.clear();
    g_watched = m_view.get();
}

void TestLogAccessible::cleanup()
{
    // Detaching the sink first means nothing is recorded into g_events while the view is
    // destroyed.
    LogAccessibleNotifier::setEventSink(nullptr);
    g_watched = nullptr;
    m_view.reset();
}

void TestLogAccessible::identity()
{
    QCOMPARE(m_iface->role(), QAccessible::EditableText);
    QCOMPARE(m_iface->text(QAccessible::Name), QStringLiteral("Traffic log"));
    const QAccessible::State state = m_iface->state();
    QVERIFY(state.editable && state.multiLine && state.selectableText && state.focused);
    QVERIFY(!state.readOnly);
    QVERIFY(m_iface->editableTextInterface());
}

// Every byte reads as the character the view draws for it; offsets are byte positions.
void TestLogAccessible::textAsShown()
{
    const QByteArray log = fillWithHighBytes();
    // One character per byte, so the count equals the byte size of the expected log.
    QCOMPARE(m_text->characterCount(), log.size());
    const QString all = m_text->text(0, m_text->characterCount());
    QCOMPARE(all, expectedText(log));
    // An end of -1 reads up to the end of the text.
    QCOMPARE(m_text->text(0, -1), all);
    QCOMPARE(m_iface->text(QAccessible::Value), all);
    // The entry of the bytes 128 to 255 starts after "first line" CR LF.
    QCOMPARE(m_text->text(12, 16), QStringLiteral("\u20AC\u00B7\u201A\u0192"));
    // Offset 12 + 0x1D holds the glyphless byte 0x9D, followed by 0x9E.
    QCOMPARE(m_text->text(12 + 0x1D, 12 + 0x1F), QStringLiteral("\u00B7\u017E"));
    // The last high byte, 0xFF, is followed at 12 + 128 by the CR that ends the entry.
    QCOMPARE(m_text->text(12 + 127, 12 + 129), QStringLiteral("\u00FF\r"));
    // A range that starts or ends inside a CR LF still reads its half as a line break.
    QCOMPARE(m_text->text(11, 12), QStringLiteral("\n"));
    QCOMPARE(m_text->text(10, 11), QStringLiteral("\r"));
    // Out of range: clamped, never past the end.
    QCOMPARE(m_text->text(log.size() - 2, log.size() + 50), QStringLiteral("\r\n"));
    // A negative start is raised to 0.
    QCOMPARE(m_text->text(-5, 2), QStringLiteral("fi"));
}

void TestLogAccessible::boundaries_data()
{
    QTest::addColumn<int>("kind"); // 0 at, 1 before, 2 after
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    const int line = QAccessible::LineBoundary;
    // Log: "first line\r\n" (0-12) "one two\r\n" (12-21) then a line of 100 'x' that wraps at 80 cells.
    QTest::newRow("line at its start") << 0 << line << 0 << 0 << 12;
    QTest::newRow("line at its break") << 0 << line << 10 << 0 << 12;
    QTest::newRow("line inside the CR LF") << 0 << line << 11 << 0 << 12;
    QTest::newRow("line before") << 1 << line << 15 << 0 << 12;
    QTest::newRow("no line before the first") << 1 << line << 3 << -1 << -1;
    QTest::newRow("line after") << 2 << line << 3 << 12 << 21;
    // The 100 x's fill 21 to 121 and their CR LF fills 121 to 123, so the first row ends at 21 +
    // 80 = 101 and the second row runs from 101 to 123, break included.
    QTest::newRow("wrapped row is a line") << 0 << line << 25 << 21 << 101;
    QTest::newRow("its second row") << 2 << line << 25 << 101 << 123;
    // Offset 110 lies on the last row; the empty position at 123 does not count as a following
    // line.
    QTest::newRow("no line after the last") << 2 << line << 110 << -1 << -1;
    QTest::newRow("empty line at the end") << 0 << line << 123 << 123 << 123;
    QTest::newRow("char") << 0 << int(QAccessible::CharBoundary) << 4 << 4 << 5;
    QTest::newRow("CR LF is one char") << 0 << int(QAccessible::CharBoundary) << 10 << 10 << 12;
    // Before offset 12, the previous character is the whole CR LF at 10 to 12.
    QTest::newRow("char before a CR LF") << 1 << int(QAccessible::CharBoundary) << 12 << 10 << 12;
    QTest::newRow("char after") << 2 << int(QAccessible::CharBoundary) << 12 << 13 << 14;
    // Offset 7 lies in "line", at 6 to 10.
    QTest::newRow("word") << 0 << int(QAccessible::WordBoundary) << 7 << 6 << 10;
    // Offset 13 lies inside "one" (12 to 15), so the unit after it is the space at 15 to 16.
    QTest::newRow("word after") << 2 << int(QAccessible::WordBoundary) << 13 << 15 << 16;
    // A paragraph is the whole entry, 21 to 123, across the wrap, while a line is one row.
    QTest::newRow("paragraph spans the wrap") << 0 << int(QAccessible::ParagraphBoundary) << 110 << 21 << 123;
    QTest::newRow("paragraph with its break") << 0 << int(QAccessible::ParagraphBoundary) << 14 << 12 << 21;
    QTest::newRow("paragraph inside the CR LF") << 0 << int(QAccessible::ParagraphBoundary) << 20 << 12 << 21;
    QTest::newRow("paragraph from its start") << 0 << int(QAccessible::ParagraphBoundary) << 21 << 21 << 123;
    // Both ends are -1 when the offset lies beyond the 123 bytes.
    QTest::newRow("offset past the end") << 0 << line << 500 << -1 << -1;
}

// Units at, before and after an offset: lines are rows as shown, with the line break that ends them.
void TestLogAccessible::boundaries()
{
    QFETCH(int, kind);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(int, start);
    QFETCH(int, end);
    // Width for exactly 80 cells of the font: 80 advances of 'M', plus 8 pixels, the scroll bar
    // and both frame sides, with 1 added so the cast to int cannot lose a column.
    const qreal cell = QFontMetricsF(m_view->font()).horizontalAdvance(QLatin1Char('M'));
    m_view->resize(int(80 * cell + 8 + m_view->verticalScrollBar()->width() + 2 * m_view->frameWidth()) + 1, 300);
    // Retried until the document reports 80 wrap columns after the resize.
    QTRY_COMPARE(m_view->document().wrapColumns(), 80);
    m_view->document().appendEntry("first line");
    m_view->document().appendEntry("one two");
    const QByteArray log = appended(appended(appended({}, "first line"), "one two"), QByteArray(100, 'x'));
    m_view->document().appendEntry(QByteArray(100, 'x'));
    QCOMPARE(m_view->text(), log);
    // Seeded with -2 so that a call which never writes them cannot pass as the -1 of "no unit".
    int s = -2;
    int e = -2;
    const auto type = QAccessible::TextBoundaryType(boundary);
    const QString got = kind == 0 ? m_text->textAtOffset(offset, type, &s, &e)
        : kind == 1              ? m_text->textBeforeOffset(offset, type, &s, &e)
                                 : m_text->textAfterOffset(offset, type, &s, &e);
    QCOMPARE(s, start);
    QCOMPARE(e, end);
    // Where no unit exists, the result must be empty; otherwise it must be the expected rendering
    // of exactly the reported range.
    QCOMPARE(got, start < 0 ? QString() : expectedText(log.mid(start, end - start)));
}

void TestLogAccessible::caretAndSelection()
{
    const QByteArray log = fillWithHighBytes();
    // After the appends, the caret sits at the end of the log.
    QCOMPARE(m_text->cursorPosition(), log.size());
    QCOMPARE(m_text->selectionCount(), 0);
    // Offsets 6 to 10 are "line" in "first line".
    m_text->setSelection(0, 6, 10);
    QCOMPARE(m_view->selectedText(), QByteArray("line"));
    QCOMPARE(m_text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    m_text->selection(0, &start, &end);
    QCOMPARE(start, 6);
    QCOMPARE(end, 10);
    // The caret moves to the end offset given to setSelection.
    QCOMPARE(m_text->cursorPosition(), 10);
    // Backwards: the caret stays at its end of it.
    m_text->setSelection(0, 14, 12);
    m_text->selection(0, &start, &end);
    QCOMPARE(start, 12);
    QCOMPARE(end, 14);
    QCOMPARE(m_text->cursorPosition(), 12);
    // Removing the selection leaves the caret where it was.
    m_text->removeSelection(0);
    QCOMPARE(m_text->selectionCount(), 0);
    QCOMPARE(m_text->cursorPosition(), 12);
    m_text->addSelection(0, 5);
    QCOMPARE(m_view->selectedText(), QByteArray("first"));
    // Moving the caret drops the selection.
    m_text->setCursorPosition(3);
    QCOMPARE(m_view->caretPosition(), 3);
    QCOMPARE(m_text->selectionCount(), 0);
    // The caret never stands inside a CR LF.
    m_text->setCursorPosition(11);
    // Offset 11 is the LF of the first CR LF, so the caret goes back to 10, before the CR.
    QCOMPARE(m_text->cursorPosition(), 10);
}

void TestLogAccessible::characterGeometry()
{
    // The view is short, so the log overflows and can scroll.
    m_view->resize(640, 120);
    fillWithHighBytes();
    QScrollBar *bar = m_view->verticalScrollBar();
    // Waits until the view has followed the appends to the bottom, then scrolls to the top so that
    // row 0 is visible.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    bar->setValue(0);
    QCOMPARE(m_view->firstVisibleRow(), 0);
    // Offsets 6 and 7 are neighbours on the first row, so their rects share a top and 7 lies to
    // the right of 6.
    const QRect r6 = m_text->characterRect(6);
    const QRect r7 = m_text->characterRect(7);
    QVERIFY(!r6.isEmpty());
    QCOMPARE(r7.top(), r6.top());
    QVERIFY(r7.left() > r6.left());
    // Character rects are in global coordinates, hence mapFromGlobal before testing them against
    // the viewport.
    QVERIFY(m_view->viewport()->rect().contains(m_view->viewport()->mapFromGlobal(r6.center())));
    QCOMPARE(m_text->offsetAtPoint(r6.center()), 6);
    QCOMPARE(m_text->offsetAtPoint(m_text->characterRect(13).center()), 13);
    // A point above and to the left of the viewport hits no character.
    QCOMPARE(m_text->offsetAtPoint(m_view->viewport()->mapToGlobal(QPoint(-20, -20))), -1);
    // Past the end of a line there is no character.
    QCOMPARE(m_text->offsetAtPoint(m_text->characterRect(10).center() + QPoint(200, 0)), -1);
    // A row scrolled out of sight has no place on the screen.
    QCOMPARE(m_text->characterRect(m_text->characterCount() - 1), QRect());
    // Scrolling to the last character brings its row into view and moves the caret to the
    // substring's end, which is the character count.
    m_text->scrollToSubstring(m_text->characterCount() - 1, m_text->characterCount());
    QVERIFY(!m_text->characterRect(m_text->characterCount() - 1).isEmpty());
    QCOMPARE(m_view->caretPosition(), m_text->characterCount());
}

// Edits from assistive technology go through the log like typing, code page included, and can be undone.
void TestLogAccessible::editing()
{
    m_view->document().appendEntry("first line");
    QAccessibleEditableTextInterface *edit = m_iface->editableTextInterface();
    // Replaces 0 to 5, which is "first". The euro sign is written as the code page's byte 0x80.
    edit->replaceText(0, 5, QStringLiteral("1st \u20AC"));
    QCOMPARE(m_view->text(), QByteArray("1st \x80 line\r\n"));
    // Deletes "1st ", byte 0x80 and the following space: 6 bytes.
    edit->deleteText(0, 6);
    QCOMPARE(m_view->text(), QByteArray("line\r\n"));
    // U+4E00 has no byte in the code page and is written as '?'.
    edit->insertText(4, QStringLiteral("s\u4E00"));
    QCOMPARE(m_view->text(), QByteArray("lines?\r\n"));
    // One undo takes back the whole two-character insertion.
    m_view->undo();
    QCOMPARE(m_view->text(), QByteArray("line\r\n"));
}

// Events replayed on a copy of the text give the text the reader reads: appends, typing, deletions, undo
// and redo, with entries appended between them.
void TestLogAccessible::eventsFollowTheText()
{
    LogAccessibleNotifier::setEventSink(recordEvent);
    // mirror is the text rebuilt from the events alone. seen counts the events already applied, so
    // each event is applied only once across calls.
    QString mirror;
    size_t seen = 0;
    int emptyChanges = 0;
    auto replay = [&] {
        for (; seen < g_events.size(); ++seen) {
            const Event &e = g_events[seen];
            // An insertion adds text at its position. A removal or an update replaces the removed
            // text's length at that position with the inserted text, which is empty for a removal.
            if (e.type == QAccessible::TextInserted)
                mirror.insert(e.position, e.inserted);
            else if (e.type == QAccessible::TextRemoved || e.type == QAccessible::TextUpdated)
                mirror.replace(e.position, e.removed.size(), e.inserted);
            // Counts change events that carry no text on either side; the test requires there to
            // be none.
            if (e.position >= 0 && e.removed.isEmpty() && e.inserted.isEmpty())
                ++emptyChanges;
        }
        return mirror == m_text->text(0, -1);
    };
    fillWithHighBytes();
    // Appended entries are announced on a later turn of the event loop, hence the retrying check;
    // typed keys below are checked at once.
    QTRY_VERIFY(replay());
    QTest::keyClicks(m_view.get(), QStringLiteral("typed "));
    // A key event with no key code that carries the euro sign as its text.
    QTest::sendKeyEvent(QTest::Click, m_view.get(), Qt::Key_unknown, QStringLiteral("\u20AC"), Qt::NoModifier);
    QVERIFY(replay());
    // Typing ends with a caret move to the view's own caret position.
    QCOMPARE(g_events.back().type, QAccessible::TextCaretMoved);
    QCOMPARE(g_events.back().cursor, m_view->caretPosition());
    m_view->document().appendEntry("[ts] after typing");
    QTRY_VERIFY(replay());
    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(g_events.back().type, QAccessible::TextSelectionChanged);
    // With everything selected, Delete empties the log.
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    QVERIFY(replay());
    QCOMPARE(m_text->characterCount(), 0);
    m_view->document().appendEntry("[ts] after the clear");
    // Undoes the clear, with an entry appended after it.
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(replay());
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(replay());
    // Ctrl+Home, Delete and Return edit at the start of the log: one byte is removed, then a line
    // break is typed.
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    QTest::keyClick(m_view.get(), Qt::Key_Return);
    m_view->document().appendEntry("[ts] last");
    QTRY_VERIFY(replay());
    // Checks the reader's text against the view's own bytes, independently of the mirror.
    QCOMPARE(m_text->text(0, -1), expectedText(m_view->text()));
    QCOMPARE(emptyChanges, 0);
}

// A flood of entries reaches assistive technology as one insertion per repaint at most, and nothing is lost.
void TestLogAccessible::floodIsCoalesced()
{
    LogAccessibleNotifier::setEventSink(recordEvent);
    // Many entries in one turn of the event loop: one insertion.
    for (int i = 0; i < 1000; ++i)
        m_view->document().appendEntry("[ts] entry " + QByteArray::number(i));
    // No insertion is sent while the appends run within the same turn.
    QCOMPARE(countOf(QAccessible::TextInserted), 0);
    QTRY_COMPARE(countOf(QAccessible::TextInserted), 1);
    // The single event covers the whole log from offset 0.
    QCOMPARE(g_events.front().position, 0);
    QCOMPARE(g_events.front().inserted, m_text->text(0, -1));

    // Entries in every turn for 300 ms: about 60 insertions a second, each where the last one ended.
    g_events.clear();
    QElapsedTimer clock;
    clock.start();
    int entries = 0;
    // Each pass appends three entries and then lets the event loop run, so repaints and their
    // coalesced events can happen between passes.
    while (clock.elapsed() < 300) {
        m_view->document().appendDumpEntry("[ts] RECV " + QByteArray::number(entries), QByteArray(20, char(0x80 + entries % 128)));
        m_view->document().appendEntry("[ts] Socket connected.");
        m_view->document().appendEntry("[ts] Socket Error. ErrorCode=10054");
        entries += 3;
        QCoreApplication::processEvents();
        // Paced so that a repaint's share stays within what one event carries whole.
        QThread::usleep(500);
    }
    const qint64 elapsed = clock.elapsed();
    // Offset where the latest insertion ends, or -1 when none has been recorded.
    auto insertedUpTo = [] {
        const auto last = std::find_if(g_events.rbegin(), g_events.rend(),
                                       [](const Event &e) { return e.type == QAccessible::TextInserted; });
        return last == g_events.rend() ? -1 : last->position + int(last->inserted.size());
    };
    // Waits until the insertions reach the end of the log, meaning all of the text has been
    // announced.
    QTRY_COMPARE(insertedUpTo(), m_text->characterCount());
    const int inserts = countOf(QAccessible::TextInserted);
    // At least ten entries per insertion shows that they were coalesced: 600 entries allow at most
    // 59 insertions.
    QVERIFY2(entries > 10 * inserts, qPrintable(QStringLiteral("%1 entries, %2 insertions").arg(entries).arg(inserts)));
    // About one insertion per 16 ms repaint, with a slack of three: 300 ms allow at most 21.
    QVERIFY2(inserts <= elapsed / 16 + 3, qPrintable(QStringLiteral("%1 insertions in %2 ms").arg(inserts).arg(elapsed)));
    // Each insertion must start where the previous one ended, and together they must equal the
    // text from the first insertion on, so nothing is lost or repeated.
    int next = g_events.front().position;
    QString joined;
    for (const Event &e : g_events) {
        if (e.type != QAccessible::TextInserted)
            continue;
        QCOMPARE(e.position, next);
        next += int(e.inserted.size());
        joined += e.inserted;
    }
    QCOMPARE(joined, m_text->text(g_events.front().position, -1));
}

// A huge append, a huge deletion and a query of a huge log each carry a bounded text, never the whole log.
void TestLogAccessible::hugeChangesStayBounded()
{
    LogAccessibleNotifier::setEventSink(recordEvent);
    // 2 MiB of the glyphless byte 0x81.
    const QByteArray bytes(2 * 1024 * 1024, char(0x81));
    m_view->document().appendDumpEntry("[ts] RECV", bytes);
    QTRY_COMPARE(countOf(QAccessible::TextInserted), 1);
    const qint64 size = m_view->document().size();
    // The dump entry's text is more than four times its raw bytes, which gives the bounds below
    // something to limit.
    QVERIFY(size > 8 * 1024 * 1024);
    QCOMPARE(m_text->characterCount(), size);
    const Event inserted = g_events.front();
    QCOMPARE(inserted.position, 0);
    // The insertion carries at most 64 Ki characters, and they are the log's first characters.
    QVERIFY(!inserted.inserted.isEmpty() && inserted.inserted.size() <= 64 * 1024);
    QCOMPARE(inserted.inserted, m_text->text(0, int(inserted.inserted.size())));
    // A whole-text query returns at most 4 Mi characters, though characterCount still reports the
    // full size.
    QVERIFY(m_text->text(0, -1).size() <= 4 * 1024 * 1024);
    QVERIFY(m_iface->text(QAccessible::Value).size() <= 4 * 1024 * 1024);
    // The end of a huge log reads like its start.
    const QString tail = m_text->text(int(size - 100), int(size));
    QCOMPARE(tail, expectedText(m_view->document().mid(size - 100, 100)));
    m_view->selectAll();
    m_view->deleteSelection();
    QCOMPARE(m_text->characterCount(), 0);
    const auto removed = std::find_if(g_events.rbegin(), g_events.rend(),
                                      [](const Event &e) { return e.type == QAccessible::TextRemoved; });
    QVERIFY(removed != g_events.rend());
    QCOMPARE(removed->position, 0);
    // The removal likewise starts at 0 and carries a non-empty, bounded text.
    QVERIFY(!removed->removed.isEmpty() && removed->removed.size() <= 64 * 1024);
}

QTEST_MAIN(TestLogAccessible)
#include "test_logaccessible.moc"
