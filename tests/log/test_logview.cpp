/*
 * Qt Test cases that drive a LogView widget with real key, mouse, wheel, clipboard and
 * context-menu events, then check the bytes it holds, its caret, its selection, its scrolling and
 * its find bar. Before each case, init() gives a fresh view that is shown and focused. The case
 * fills the view's LogDocument with text entries and hex dump entries, and keeps m_text in step
 * through appended() so the view's text can be compared byte for byte. Free helpers turn a
 * position into a click point, read the process's peak memory, and record the sizes of
 * accessibility events through the notifier's event sink.
 */
#include "core/codepage.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/findbar.h"
#include "log/logaccessible.h"
#include "log/logview.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

using namespace velmora;

namespace {

// Makes `count` bytes that follow i * 13 + seed, keeping the low 8 bits through the char cast.
// With seed 1, byte 15 is 196 (C4) and byte 16 is 209 (D1), so dumps made with different seeds
// differ in content.
QByteArray bytesOf(int count, int seed)
{
    // Uninitialized skips the fill, since the loop writes every byte.
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char(i * 13 + seed);
    return b;
}

// Builds the head line of a received dump from a fixed timestamp and address, with n inside it so
// that heads of different dumps differ. appendDump and the expected texts both use this call, so
// the view and m_text get identical heads.
QByteArray head(int n)
{
    return LogLine("2026/01/02 03:04:05.678", RecvEntryHead({QStringLiteral("127.0.0.1"), n, QStringLiteral("127.0.0.1"), 5000}, 40));
}

// The text the append rule makes of whole entry texts.
QByteArray appended(const QByteArray &log, const QByteArray &line)
{
    // The flag is true when the log is empty or ends with CR LF, so text typed after the last
    // entry changes what AppendedText adds for the next one. Tests call this after every append to
    // keep the expected text in step with the document.
    return log + AppendedText(log.isEmpty() || log.endsWith("\r\n"), line);
}

// Where a click puts the caret before `position` (Margin 4, cells of the font's 'M').
QPoint pointOf(const LogView &view, qint64 position)
{
    const LogDocument &doc = view.document();
    const qint64 row = doc.rowOfPosition(position);
    const QFontMetricsF fm(view.font());
    // Relies on the fixed-pitch font set in init(), where every character is as wide as 'M'.
    const qreal cell = fm.horizontalAdvance(QLatin1Char('M'));
    const int line = int(std::ceil(fm.lineSpacing()));
    // Column of the position within its row.
    const qint64 column = position - doc.row(row).position;
    // x lands one pixel inside the cell's left edge, so the click falls just before `position`; y
    // is the middle of the row, counted from the first visible row. With a cell of 8, line spacing
    // 16, column 3 and row 2 while row 0 is on top, this gives (29, 44).
    return QPoint(int(4 + column * cell + 1), int(4 + (row - view.firstVisibleRow()) * line + line / 2));
}

// Resident memory of the process at its peak since resetPeak(), in bytes.
qint64 peakResident()
{
    // Reads the kernel's status file for this process, and returns -1 when the file cannot be
    // opened or has no VmHWM line.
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
    // Starts the peak that peakResident() reports afresh; when the file cannot be opened, nothing
    // is written and the old peak stands.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The longest text an accessibility event carried.
qsizetype longestEventText = 0;

// Event sink for deleteAllOfAHugeLog. It folds the text length of each insert, remove or update
// event into longestEventText, taking the longer side of an update. Events of any other type count
// as 0 and leave the maximum unchanged.
void measureEvent(QAccessibleEvent *event)
{
    qsizetype n = 0;
    if (event->type() == QAccessible::TextInserted)
        n = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted().size();
    else if (event->type() == QAccessible::TextRemoved)
        n = static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved().size();
    else if (event->type() == QAccessible::TextUpdated)
        n = qMax(static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted().size(),
                 static_cast<QAccessibleTextUpdateEvent *>(event)->textRemoved().size());
    longestEventText = qMax(longestEventText, n);
}

} // namespace

// Each private slot is one test case, run by QTEST_MAIN with init() before it and cleanup() after
// it. A slot with a _data partner runs once per row of that table.
class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void appendAfterTyping();
    void appendFollowsOnlyAtEnd();
    void typingKeys_data();
    void typingKeys();
    void typingInsideDump();
    void selectionAcrossSegments();
    void pasteUsesCodePageAndCrLf();
    void navigation();
    void doubleClickSelectsWord();
    void wheelScrolls();
    void contextMenu();
    void undoKeys();
    void deleteAllOfAHugeLog();
    void findKeys();
    void findInSlices();
    void findHoldsMatchWhileAppending();
    void findBarHoldsStill_data();
    void findBarHoldsStill();

private:
    // Whether the cell of `position` is drawn as the held find match: no pixel of it in the base colour.
    bool highlighted(qint64 position) const
    {
        // Shrinking the rectangle by a pixel on each side keeps the cell's edges and neighbouring
        // cells out of the check. An empty rectangle counts as not highlighted.
        const QRect cell = m_view->cellRect(position).adjusted(1, 1, -1, -1);
        if (cell.isEmpty())
            return false;
        // Grabs the viewport as it is painted now, which is why callers first wait for
        // isRepaintPending() to turn false.
        const QImage image = m_view->viewport()->grab().toImage();
        const QRgb base = m_view->palette().color(QPalette::Base).rgb();
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // One base-coloured pixel is enough to say no, so a cell only partly covered by
                // the match colour does not count.
                if (image.pixel(x, y) == base)
                    return false;
            }
        }
        return true;
    }

    // Made fresh by init() and destroyed by cleanup(), so no view state carries from one case to
    // the next.
    std::unique_ptr<LogView> m_view;
    QByteArray m_text; // what the log must hold
    // Appends a dump of `size` bytes seeded by n and adds the same entry to m_text. Because n also
    // picks the head, the same n always gives the same entry text.
    void appendDump(int n, int size)
    {
        const QByteArray bytes = bytesOf(size, n);
        m_view->document().appendDumpEntry(head(n), bytes);
        // The expected entry is the head plus the hex rendering of the bytes, joined by
        // DumpEntryText and placed by the append rule.
        m_text = appended(m_text, DumpEntryText(head(n), HexDump(bytes)));
    }
};

void TestLogView::init()
{
    m_view = std::make_unique<LogView>();
    // The fixed-pitch system font makes every cell as wide as 'M', which pointOf relies on.
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->resize(640, 300);
    m_view->show();
    // Events and viewport grabs need the window on screen; the case stops here if it never
    // appears.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->activateWindow();
    // Focus lets the tests compare QApplication::focusWidget() against the view, for instance
    // after Esc closes the find bar.
    m_view->setFocus();
    m_text.clear();
}

void TestLogView::cleanup()
{
    // Destroying the view here hands the next init() an empty screen and drops any find bar or
    // pending search.
    m_view.reset();
}

void TestLogView::appendAfterTyping()
{
    m_view->document().appendEntry("[ts] Socket connected.");
    m_text = appended(m_text, "[ts] Socket connected.");
    // An append leaves the caret at the end, so the typed text lands right after the first entry.
    QTest::keyClicks(m_view.get(), QStringLiteral("hello"));
    m_text += "hello";
    QCOMPARE(m_view->text(), m_text);
    appendDump(1, 20);
    m_view->document().appendEntry("[ts] Socket Error. ErrorCode=10054");
    m_text = appended(m_text, "[ts] Socket Error. ErrorCode=10054");
    QCOMPARE(m_view->text(), m_text);
    // The entry just appended is the last thing in the log, and no trailing CR LF may follow it.
    QVERIFY(!m_view->text().endsWith("\r\n"));
    // Typing and appending leave the caret after the last appended entry.
    QCOMPARE(m_view->caretPosition(), m_text.size());
}

// An append gives up the selection and puts the caret after it; the view follows only from the end.
void TestLogView::appendFollowsOnlyAtEnd()
{
    QScrollBar *bar = m_view->verticalScrollBar();
    // Requiring a maximum above zero keeps a log that still fits on one page from counting as
    // followed.
    auto atEnd = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    // Each append must collapse any selection to the end of the text. Waiting until no repaint is
    // pending lets the scroll position settle before it is checked.
    auto appendAndSettle = [&](int n) {
        appendDump(n, 300);
        QCOMPARE(m_view->selectionStart(), m_text.size());
        QCOMPARE(m_view->selectionEnd(), m_text.size());
        QTRY_VERIFY(!m_view->isRepaintPending());
    };
    // Twenty 64-byte dumps make the log taller than the 300-pixel view, so the bar has room to
    // scroll.
    for (int i = 0; i < 20; ++i)
        appendDump(i, 64);
    QTRY_VERIFY(atEnd());
    // At the end, with a selection there: followed.
    QTest::keyClick(m_view.get(), Qt::Key_Up, Qt::ShiftModifier);
    QVERIFY(m_view->selectionEnd() > m_view->selectionStart());
    int before = bar->maximum();
    appendAndSettle(20);
    QVERIFY(atEnd() && bar->maximum() > before);
    // Scrolled up (keys, wheel): the view stays while entries arrive.
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Down, Qt::ShiftModifier);
    appendAndSettle(21);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(m_view->firstVisibleRow(), 0);
    QCOMPARE(m_view->caretPosition(), m_text.size());
    // The view is at the end again, and the wheel notch below takes it away.
    bar->setValue(bar->maximum());
    const QPoint at = m_view->viewport()->rect().center();
    // An angle delta of +120 is one notch turned away from the user, which scrolls up.
    QWheelEvent wheel(at, m_view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    const int kept = bar->value();
    QVERIFY(kept < bar->maximum());
    appendAndSettle(22);
    QCOMPARE(bar->value(), kept);
    // The scroll bar counts rows, so its value is the first visible row.
    QCOMPARE(m_view->firstVisibleRow(), kept);
    // Back at the end by the scroll bar, or by Ctrl+End: followed again.
    bar->setValue(bar->maximum());
    before = bar->maximum();
    appendAndSettle(23);
    QVERIFY(atEnd() && bar->maximum() > before);
    bar->setValue(0);
    // Ctrl+End is tried from the top, so following comes back by the key and not because the bar
    // was already there.
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    before = bar->maximum();
    appendAndSettle(24);
    QVERIFY(atEnd() && bar->maximum() > before);
    // None of the scrolling or selecting changed the text itself.
    QCOMPARE(m_view->text(), m_text);
}

// Keys typed at the end of a log of one text entry.
void TestLogView::typingKeys_data()
{
    QTest::addColumn<QString>("keys"); // letters typed; '<' Backspace, '>' Delete after Left, '|' Enter
    QTest::addColumn<QByteArray>("tail");
    // The euro sign and ÿ must be stored as code page bytes 0x80 and 0xFF.
    QTest::newRow("letters and code page") << QStringLiteral("ab\u20AC\u00FF") << QByteArray("ab\x80\xFF");
    QTest::newRow("backspace") << QStringLiteral("abc<") << QByteArray("ab");
    QTest::newRow("enter makes CR LF") << QStringLiteral("a|b") << QByteArray("a\r\nb");
    // Enter then Backspace removes CR and LF together in one keystroke.
    QTest::newRow("backspace takes CR LF whole") << QStringLiteral("a|<b") << QByteArray("ab");
    // Left steps over the CR LF as one unit, and Delete removes it whole.
    QTest::newRow("delete takes CR LF whole") << QStringLiteral("a|>b") << QByteArray("ab");
    // Backspace right after the entry removes the CR LF that the entry ends with, so the letter
    // joins the entry's line.
    QTest::newRow("backspace into the entry") << QStringLiteral("<x") << QByteArray("x");
}

void TestLogView::typingKeys()
{
    QFETCH(QString, keys);
    QFETCH(QByteArray, tail);
    // The text starts as this entry followed by CR LF, as the expected text below shows.
    m_view->document().appendEntry("[ts] Socket connected.");
    for (const QChar c : keys) {
        if (c == u'<') {
            QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        } else if (c == u'>') {
            QTest::keyClick(m_view.get(), Qt::Key_Left);
            QTest::keyClick(m_view.get(), Qt::Key_Delete);
        } else if (c == u'|') {
            QTest::keyClick(m_view.get(), Qt::Key_Return);
        } else {
            // A key event with the character as text, as a keyboard layout delivers it.
            QTest::sendKeyEvent(QTest::Click, m_view.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    QByteArray expected = "[ts] Socket connected.\r\n";
    // The "backspace into the entry" row removed the CR LF, so its expectation is built without
    // it.
    if (tail == "x")
        expected = "[ts] Socket connected.x";
    else
        expected += tail;
    QCOMPARE(m_view->text(), expected);
}

void TestLogView::typingInsideDump()
{
    appendDump(1, 40);
    appendDump(2, 40);
    appendDump(3, 40);
    const LogDocument &doc = m_view->document();
    // Caret at the start of the second dump's first dump row, then type and delete there.
    const qint64 row = doc.rowOfPosition(doc.segmentStart(1)) + 2;
    // Byte position where that dump row begins.
    const qint64 at = doc.row(row).position;
    m_view->setCaretPosition(at);
    // The caret is left after Z, so the two Deletes remove the two bytes that followed it.
    QTest::keyClicks(m_view.get(), QStringLiteral("Z"));
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    // Net effect: the two original bytes at `at` become "Z".
    m_text.replace(at, 2, "Z");
    QCOMPARE(m_view->text(), m_text);
    // Only the edited dump turns into text; its neighbours stay dumps, and the segment count stays
    // at 3.
    QCOMPARE(doc.segmentCount(), 3);
    QVERIFY(doc.segmentIsDump(0));
    QVERIFY(!doc.segmentIsDump(1));
    QVERIFY(doc.segmentIsDump(2));
    QCOMPARE(m_view->caretPosition(), at + 1);
}

void TestLogView::selectionAcrossSegments()
{
    m_view->document().appendEntry("[ts] Socket connected.");
    m_text = appended(m_text, "[ts] Socket connected.");
    appendDump(1, 20);
    m_view->document().appendEntry("[ts] Socket Error. ErrorCode=1");
    m_text = appended(m_text, "[ts] Socket Error. ErrorCode=1");
    // Starting from the top makes row numbers equal screen rows for pointOf.
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_view->firstVisibleRow(), 0);

    // Keyboard: from column 5 of the first line down over the dump into the last entry.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_Right);
    // The row before the document's last row; pressing Shift+Down that many times from row 0
    // reaches it.
    const qint64 lastRow = m_view->document().rowCount() - 2;
    for (int i = 0; i < lastRow; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_Down, Qt::ShiftModifier);
    // Down keeps the column, so the selection ends 5 bytes into that row.
    const qint64 end = m_view->document().row(lastRow).position + 5;
    QCOMPARE(m_view->selectionStart(), 5);
    QCOMPARE(m_view->selectionEnd(), end);
    QCOMPARE(m_view->selectedText(), m_text.mid(5, end - 5));
    QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds the selection converted to text through BytesToText, not the raw bytes.
    QCOMPARE(QApplication::clipboard()->text(), BytesToText(m_text.mid(5, end - 5)));

    // Mouse: drag from inside the head line to inside the last line.
    const qint64 from = 10;
    const qint64 to = m_text.size() - 4;
    // The selection must match these positions exactly, which checks pointOf's geometry against
    // the view's hit testing too.
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, pointOf(*m_view, from));
    QTest::mouseMove(m_view->viewport(), pointOf(*m_view, to));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, pointOf(*m_view, to));
    QCOMPARE(m_view->selectionStart(), from);
    QCOMPARE(m_view->selectionEnd(), to);

    // Typing replaces the selection; the dump it covered goes with it.
    QTest::keyClicks(m_view.get(), QStringLiteral("Q"));
    m_text.replace(from, to - from, "Q");
    QCOMPARE(m_view->text(), m_text);
    // The dump lay wholly inside the replaced range, so what is left of both text entries, joined
    // by Q, forms a single text segment.
    QCOMPARE(m_view->document().segmentCount(), 1);
}

void TestLogView::pasteUsesCodePageAndCrLf()
{
    m_view->document().appendEntry("[ts] a");
    // A lone LF, a lone CR and a CR LF, then a euro sign, ÿ and a CJK ideograph.
    QApplication::clipboard()->setText(QStringLiteral("x\ny\rz\r\n\u20AC\u00FF\u4E00"));
    QTest::keyClick(m_view.get(), Qt::Key_V, Qt::ControlModifier);
    // Each kind of line break becomes CR LF, and the paste starts after the entry's own CR LF. The
    // euro sign and ÿ become 0x80 and 0xFF; the ideograph has no byte in the code page and becomes
    // '?'.
    QCOMPARE(m_view->text(), QByteArray("[ts] a\r\nx\r\ny\r\nz\r\n\x80\xFF?"));
    // Cut takes the selection to the clipboard.
    QTest::keyClick(m_view.get(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(m_view.get(), Qt::Key_X, Qt::ControlModifier);
    // Cut converts the bytes back through the code page: 0xFF reads as ÿ and '?' stays as it is.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\u00FF?"));
    QCOMPARE(m_view->text(), QByteArray("[ts] a\r\nx\r\ny\r\nz\r\n\x80"));
}

void TestLogView::navigation()
{
    // Thirty 100-byte dumps span many pages.
    for (int i = 0; i < 30; ++i)
        appendDump(i, 100);
    const LogDocument &doc = m_view->document();
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_view->caretPosition(), 0);
    QCOMPARE(m_view->verticalScrollBar()->value(), 0);
    QTest::keyClick(m_view.get(), Qt::Key_End);
    // End goes to the end of row 0, which is that row's length.
    QCOMPARE(m_view->caretPosition(), doc.row(0).length);
    QTest::keyClick(m_view.get(), Qt::Key_Home);
    QCOMPARE(m_view->caretPosition(), 0);
    // PageDown moves the caret and the view by one page, so the top row equals the caret's row.
    // More than 5 rows shows that it moved a page and not a line.
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const qint64 row = doc.rowOfPosition(m_view->caretPosition());
    QVERIFY(row > 5);
    QCOMPARE(m_view->verticalScrollBar()->value(), row);
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QCOMPARE(doc.rowOfPosition(m_view->caretPosition()), 0);
    // Ctrl+Shift+End extends the selection from 0 to the end and scrolls to the bottom.
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_view->selectionStart(), 0);
    QCOMPARE(m_view->selectionEnd(), doc.size());
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A selects everything, so the selection must equal the whole expected text byte for
    // byte.
    QCOMPARE(m_view->selectedText(), m_text);
}

void TestLogView::doubleClickSelectsWord()
{
    m_view->document().appendEntry("[ts] Socket connected. RemoteIP: 127.0.0.1");
    // "[ts] " takes positions 0 to 4, so "Socket" spans 5 to 10 and position 8 is its 'k'. The
    // double-click must widen to the whole word and stop at the spaces.
    const QPoint p = pointOf(*m_view, 8);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, p);
    QCOMPARE(m_view->selectedText(), QByteArray("Socket"));
}

void TestLogView::wheelScrolls()
{
    for (int i = 0; i < 30; ++i)
        appendDump(i, 100);
    QScrollBar *bar = m_view->verticalScrollBar();
    // Appends follow the end, so the view has to reach the bottom before the wheel can move it up.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    const int before = bar->value();
    const QPoint at = m_view->viewport()->rect().center();
    QWheelEvent wheel(at, m_view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    // One notch up lowers the value, and firstVisibleRow tracks the bar.
    QVERIFY(bar->value() < before);
    QCOMPARE(m_view->firstVisibleRow(), bar->value());
}

void TestLogView::contextMenu()
{
    m_view->document().appendEntry("[ts] one");
    // With everything selected, only Undo and Redo should be disabled, since nothing has been
    // edited yet.
    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
    QStringList texts;
    // The lambda runs once the event loop turns while the menu is open. The checks after sendEvent
    // need it to have run and closed the menu by then.
    QTimer::singleShot(0, this, [&texts] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions()) {
            if (!a->isSeparator())
                texts << a->text().remove(QLatin1Char('&')) + (a->isEnabled() ? QString() : QStringLiteral("-"));
        }
        // Copy through the menu, then close it.
        for (QAction *a : menu->actions()) {
            // Compared with the '&' still in place, as the action's text carries it.
            if (a->text() == QStringLiteral("&Copy"))
                a->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), m_view->viewport()->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(m_view->viewport(), &event);
    QCOMPARE(texts, (QStringList{u"Undo-"_qs, u"Redo-"_qs, u"Cut"_qs, u"Copy"_qs, u"Paste"_qs, u"Delete"_qs, u"Select All"_qs, u"Find..."_qs}));
    // Copy through the menu put the whole selection on the clipboard, which is the entry with its
    // CR LF.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("[ts] one\r\n"));
}

// Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y on the widget, with entries appended between the edits and the undo.
void TestLogView::undoKeys()
{
    m_view->document().appendEntry("[ts] one");
    m_text = appended(m_text, "[ts] one");
    const QByteArray start = m_text;
    // The typed text follows the entry and is the first undoable edit.
    QTest::keyClicks(m_view.get(), QStringLiteral("typed"));
    appendDump(1, 40);
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home then Delete removes the first byte, a second edit made after the dump was
    // appended.
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    const QByteArray edited = m_view->text();
    m_view->document().appendEntry("[ts] two");
    // Two undos take back the Delete and the typing, while the dump and "[ts] two" that were
    // appended in between stay.
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    {
        // Expected result: the starting text plus the two appended entries, without the typed
        // text.
        QByteArray expected = start;
        expected = appended(expected, DumpEntryText(head(1), HexDump(bytesOf(40, 1))));
        expected = appended(expected, "[ts] two");
        QCOMPARE(m_view->text(), expected);
    }
    // Appends are not undo steps, so nothing is left to undo.
    QVERIFY(!m_view->isUndoAvailable());
    // Ctrl+Shift+Z and Ctrl+Y each redo one step, replaying the typing and then the Delete.
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Y, Qt::ControlModifier);
    // `edited` already holds the dump, so only "[ts] two" needs appending.
    QCOMPARE(m_view->text(), appended(edited, "[ts] two"));
    QVERIFY(!m_view->isRedoAvailable());
}

// Ctrl+A and Delete on a log of 256 MiB received (1.1 GB of text), then undo and redo with assistive
// technology listening: none of the text is rendered, and undo puts back the very same dump entries.
void TestLogView::deleteAllOfAHugeLog()
{
    // A 4 MiB buffer; 64 entries of it make the 256 MiB received.
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4093);
    LogDocument &log = m_view->document();
    for (int i = 0; i < 64; ++i)
        log.appendDumpEntry(head(i), bytes); // a buffer this large is kept as it is, shared by all
    const qint64 size = log.size();
    const qsizetype segments = log.segmentCount();
    QCOMPARE(segments, qsizetype(64));
    // The last 100000 bytes of text are kept so the undo can be checked on content, not only on
    // length.
    const QByteArray end = log.mid(size - 100000, 100000);
    LogAccessibleNotifier::setEventSink(measureEvent);
    longestEventText = 0;
    // The peak is reset just before the edits, so the growth counts only them.
    resetPeak();
    const qint64 resident = peakResident();
    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    // The limit checked below is 64 MiB, far below the 1.1 GB of text, so the delete cannot have
    // built the whole text in memory.
    const qint64 deleteGrowth = peakResident() - resident;
    const qint64 deleted = log.size();
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    const qint64 undone = log.size();
    QTest::keyClick(m_view.get(), Qt::Key_Y, Qt::ControlModifier);
    const qint64 redone = log.size();
    // A final undo after the redo leaves the full log in place for the checks below.
    QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
    // Painting right after the last undo puts its memory inside the measured growth too.
    m_view->viewport()->repaint();
    const qint64 growth = peakResident() - resident;
    LogAccessibleNotifier::setEventSink(nullptr);
    QVERIFY2(deleteGrowth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB").arg(deleteGrowth >> 20)));
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB").arg(growth >> 20)));
    QCOMPARE(deleted, 0);
    QCOMPARE(undone, size);
    QCOMPARE(redone, 0);
    QCOMPARE(log.size(), size);
    QCOMPARE(log.segmentCount(), segments);
    for (qsizetype i = 0; i < segments; ++i) {
        QVERIFY(log.segmentIsDump(i));
        // Pointer comparison: after undo, each segment holds the very buffer that was appended,
        // not a copy of it.
        QCOMPARE(log.segment(i).bytes(), bytes.constData());
    }
    QCOMPARE(log.mid(size - 100000, 100000), end);
    QVERIFY(longestEventText > 0);
    // At least one text event was sent, and none carried more than 16 Ki characters, however large
    // the edit was.
    QVERIFY(longestEventText <= 16 * 1024);
}

// The find bar through the keyboard: Ctrl+F, Enter, F3, Shift+F3, wrap-around, not found, bytes mode, Esc.
void TestLogView::findKeys()
{
    // Two lower-case "alpha" and one "ALPHA", which matches only when case is ignored.
    m_view->document().appendEntry("[ts] alpha");
    appendDump(1, 40);
    m_view->document().appendEntry("[ts] ALPHA");
    m_view->document().appendEntry("[ts] alpha again");
    const QByteArray text = m_view->text();
    const QRect viewport = m_view->viewport()->geometry();
    QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(m_view->isFindOpen());
    FindBar *bar = m_view->findBar();
    QVERIFY(bar->isAncestorOf(QApplication::focusWidget()));
    // The open bar takes height from the viewport.
    QVERIFY(m_view->viewport()->height() < viewport.height());
    // The bar uses the application font, not the view's fixed-pitch font.
    QCOMPARE(bar->font(), QApplication::font());
    const auto status = [bar] { return bar->findChild<QLabel *>(QStringLiteral("findStatus"))->text(); };
    // Every focusable control directly in the bar needs an accessible name; the class name in the
    // message tells which one lacks it.
    for (QWidget *w : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->focusPolicy() != Qt::NoFocus)
            QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
    }
    // From the caret at the end, Enter wraps around to the first match, once: Enter is one find, not two.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("alpha"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The two case-sensitive matches; they are the only ones until ignoring case is turned on.
    const qint64 first = text.indexOf("alpha");
    const qint64 second = text.indexOf("alpha", first + 1);
    QCOMPARE(m_view->selectionStart(), first);
    QCOMPARE(m_view->selectedText(), QByteArray("alpha"));
    QCOMPARE(status(), QStringLiteral("Wrapped around"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    // A plain step to the next match clears the "Wrapped around" status.
    QCOMPARE(m_view->selectionStart(), second);
    QCOMPARE(status(), QString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(m_view->selectionStart(), first);
    // From the first match, Shift+F3 wraps back to the second and reports the wrap.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(m_view->selectionStart(), second);
    QCOMPARE(status(), QStringLiteral("Wrapped around"));
    // Ignoring case, by the keyboard: Tab to the box, Space; a letter typed there never reaches the log.
    auto *ignoreCase = bar->findChild<QCheckBox *>();
    // Tab moves focus through the bar until it reaches the check box.
    while (QApplication::focusWidget() != ignoreCase)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(ignoreCase, Qt::Key_Space);
    QVERIFY(ignoreCase->isChecked());
    // X is sent to the check box; the log's text must stay unchanged.
    QTest::keyClick(ignoreCase, Qt::Key_X);
    QCOMPARE(m_view->text(), text);
    // With case ignored, searching back from the second "alpha" meets "ALPHA" first.
    QTest::keyClick(ignoreCase, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(m_view->selectedText(), QByteArray("ALPHA"));
    // Typed text is found too, and F3 works from the log itself.
    m_view->setFocus();
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(m_view.get(), QStringLiteral("Alpha typed"));
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_F3, Qt::ShiftModifier);
    // From the top, Shift+F3 wraps to the last match. " typed" is 6 bytes, so the match ends 6
    // bytes before the document's end.
    QCOMPARE(m_view->selectedText(), QByteArray("Alpha"));
    QCOMPARE(m_view->selectionEnd() + 6, m_view->document().size());
    // Bytes: hex pairs over the dump's bytes, shown as the selected cells; also once the user edited the
    // dump's head, which turns it into text.
    m_view->setCaretPosition(text.indexOf("\r\n") + 2);
    QTest::keyClicks(m_view.get(), QStringLiteral("x"));
    for (qsizetype k = 0; k < m_view->document().segmentCount(); ++k)
        QVERIFY(!m_view->document().segmentIsDump(k));
    // Index 1 selects bytes mode, as the hex input and hint below show.
    bar->findChild<QComboBox *>()->setCurrentIndex(1);
    // Ctrl+F with the bar already open moves focus back into the search field.
    QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), bar->findChild<QLineEdit *>());
    // Bytes 15 and 16 of the dump (i * 13 + 1): the last of one row and the first of the next.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("c4 d1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The match spans a row break, so the selected hex text contains CR LF and runs from C4 to D1.
    QVERIFY(m_view->selectedText().contains("\r\n"));
    QVERIFY(m_view->selectedText().startsWith("C4") && m_view->selectedText().endsWith("D1"));
    // Ctrl+A in the field selects the old query, so the typing below replaces it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("FF FF FF"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(status(), QStringLiteral("Not found"));
    // " F" leaves a lone hex digit that is not a pair, so the bar shows the hint instead of
    // searching.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" F"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(status(), QStringLiteral("Enter hex pairs, such as 0D 0A"));
    // The hint appears in the bar, never as a dialog.
    QVERIFY(!QApplication::activeModalWidget());
    // Esc closes the bar; the viewport regains its height and focus returns to the view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!m_view->isFindOpen());
    QCOMPARE(m_view->viewport()->geometry(), viewport);
    QCOMPARE(QApplication::focusWidget(), m_view.get());
    // The context menu opens the bar as well.
    QTimer::singleShot(0, this, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("&Find..."))
                action->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), m_view->viewport()->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(m_view->viewport(), &event);
    QTRY_VERIFY(m_view->isFindOpen());
}

// On a big log the search runs in slices: the event loop turns while it runs, the result comes later, and an
// edit meanwhile stops it instead of searching text that moved.
void TestLogView::findInSlices()
{
    // 48 dumps of 1 MiB with one repeated byte value, and the marker entry last, so a forward
    // search from the top must cross all of them.
    const QByteArray bytes(1024 * 1024, '\x55');
    for (int i = 0; i < 48; ++i)
        m_view->document().appendDumpEntry(head(i), bytes);
    m_view->document().appendEntry("[ts] the marker");
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = m_view->findBar();
    const auto status = [bar] { return bar->findChild<QLabel *>(QStringLiteral("findStatus"))->text(); };
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("marker"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Right after Enter nothing is selected, because the search is still running.
    QCOMPARE(status(), QStringLiteral("Searching..."));
    QCOMPARE(m_view->selectionStart(), m_view->selectionEnd());
    // QTRY turns the event loop until the slices reach the marker.
    QTRY_COMPARE(m_view->selectedText(), QByteArray("marker"));
    QCOMPARE(status(), QString());

    // Back at the top, F3 starts a new search from there.
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    QCOMPARE(status(), QStringLiteral("Searching..."));
    // A plain Z key types 'z' at position 0. That edit stops the search and clears the status,
    // leaving the caret at 1.
    QTest::keyClick(m_view.get(), Qt::Key_Z);
    QCOMPARE(status(), QString());
    QVERIFY(!m_view->isSearching());
    QCOMPARE(m_view->caretPosition(), 1);
    QVERIFY(m_view->text().startsWith('z'));
    // Changing what to look for stops the search for the old text as well.
    auto *what = bar->findChild<QLineEdit *>();
    // Enter in the field starts a search from the caret again.
    QTest::keyClick(what, Qt::Key_Return);
    QCOMPARE(status(), QStringLiteral("Searching..."));
    // Typing S into the field changes the query and stops the search. The log itself is untouched,
    // so the caret and selection stay at 1.
    QTest::keyClick(what, Qt::Key_S);
    QCOMPARE(status(), QString());
    QVERIFY(!m_view->isSearching());
    QCOMPARE(m_view->caretPosition(), 1);
    QCOMPARE(m_view->selectionStart(), 1);
}

// The match the bar holds outlasts appends: highlighted apart from the selection, Next and Previous go on from
// it, and the view stays on it until the user goes back to the end. An edit before it moves it along; an edit
// that touches it, "Not found" and Esc let it go.
void TestLogView::findHoldsMatchWhileAppending()
{
    QScrollBar *bar = m_view->verticalScrollBar();
    // Thirty "[ts] marker i" entries, each followed by a 64-byte dump.
    for (int i = 0; i < 30; ++i) {
        m_view->document().appendEntry("[ts] marker " + QByteArray::number(i));
        appendDump(i, 64);
    }
    QTRY_VERIFY(!m_view->isRepaintPending());
    m_view->showFind();
    auto *what = m_view->findBar()->findChild<QLineEdit *>();
    const auto *status = m_view->findBar()->findChild<QLabel *>(QStringLiteral("findStatus"));
    QTest::keyClicks(what, QStringLiteral("marker"));
    // From the caret at the end, Enter wraps to the first marker.
    QTest::keyClick(what, Qt::Key_Return);
    const QByteArray text = m_view->text();
    const qint64 first = text.indexOf("marker");
    const qint64 second = text.indexOf("marker", first + 1);
    QCOMPARE(m_view->findMatch().position, first);
    QCOMPARE(m_view->findMatch().length, 6);
    // Only the held match is painted as highlighted, not every occurrence.
    QVERIFY(!highlighted(second));
    // The top row is noted, because appends must not scroll away from the held match.
    const qint64 top = m_view->firstVisibleRow();

    for (int i = 30; i < 40; ++i)
        appendDump(i, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    // Appends collapse the selection to the end, yet the held match stays and keeps its highlight.
    QCOMPARE(m_view->selectionStart(), m_view->selectionEnd());
    QCOMPARE(m_view->caretPosition(), m_view->document().size());
    QCOMPARE(m_view->findMatch().position, first);
    QCOMPARE(m_view->firstVisibleRow(), top);
    QVERIFY(highlighted(first));
    // F3 continues from the held match, not from the caret at the end; there is no wrap, so the
    // status stays empty.
    QTest::keyClick(what, Qt::Key_F3);
    QCOMPARE(m_view->findMatch().position, second);
    QCOMPARE(status->text(), QString());
    appendDump(40, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    QVERIFY(highlighted(second));
    // The highlight moved with the match.
    QVERIFY(!highlighted(first));
    QTest::keyClick(what, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(m_view->findMatch().position, first);
    QCOMPARE(status->text(), QString());

    // A match on the last page: the view no longer follows the end, until the user scrolls back there.
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    m_view->document().appendEntry("[ts] marker last");
    QTRY_VERIFY(!m_view->isRepaintPending());
    QCOMPARE(bar->value(), bar->maximum());
    // From the first match, Shift+F3 wraps back to the marker just appended.
    QTest::keyClick(what, Qt::Key_F3, Qt::ShiftModifier);
    const qint64 last = m_view->text().lastIndexOf("marker");
    QCOMPARE(m_view->findMatch().position, last);
    const qint64 lastTop = m_view->firstVisibleRow();
    // The held match now pins the view: appends leave the top row as it is, and the bar falls
    // below its maximum.
    for (int i = 41; i < 50; ++i)
        appendDump(i, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    QCOMPARE(m_view->firstVisibleRow(), lastTop);
    QVERIFY(bar->value() < bar->maximum());
    QVERIFY(highlighted(last));
    // Dragging the bar to its maximum resumes following even while a match is held.
    bar->setValue(bar->maximum());
    appendDump(50, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(m_view->firstVisibleRow() > lastTop);
    // Ctrl+End brings the following back as well.
    QTest::keyClick(what, Qt::Key_F3);
    QCOMPARE(m_view->findMatch().position, first);
    QCOMPARE(status->text(), QStringLiteral("Wrapped around"));
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    const qint64 endTop = m_view->firstVisibleRow();
    appendDump(51, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(m_view->firstVisibleRow() > endTop);

    m_view->setCaretPosition(0);
    QTest::keyClicks(m_view.get(), QStringLiteral("ab"));
    // Inserting before the match shifts it by the two bytes, and it still covers "marker".
    QCOMPARE(m_view->findMatch().position, first + 2);
    QCOMPARE(m_view->document().mid(first + 2, 6), QByteArray("marker"));
    // first + 4 lies inside the shifted match, which covers first + 2 to first + 8, so the insert
    // there drops it.
    m_view->setCaretPosition(first + 4);
    QTest::keyClicks(m_view.get(), QStringLiteral("x"));
    QCOMPARE(m_view->findMatch().position, -1);
    // After the drop, F3 finds a match again.
    QTest::keyClick(what, Qt::Key_F3);
    QVERIFY(m_view->findMatch().position >= 0);
    QTest::keyClick(what, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(what, QStringLiteral("absent"));
    QTest::keyClick(what, Qt::Key_Return);
    // "Not found" also drops the held match.
    QCOMPARE(status->text(), QStringLiteral("Not found"));
    QCOMPARE(m_view->findMatch().position, -1);
    QTest::keyClick(what, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(what, QStringLiteral("marker"));
    QTest::keyClick(what, Qt::Key_Return);
    // A match found again, which must survive an append and then be released by Esc along with its
    // highlight.
    const qint64 held = m_view->findMatch().position;
    QVERIFY(held >= 0);
    appendDump(52, 64);
    QTRY_VERIFY(!m_view->isRepaintPending());
    QVERIFY(highlighted(held));
    QTest::keyClick(what, Qt::Key_Escape);
    QCOMPARE(m_view->findMatch().position, -1);
    QVERIFY(!highlighted(held));
}

// Whatever status the bar shows, and however narrow it is, its controls stay where they are, and each change
// reaches assistive technology.
void TestLogView::findBarHoldsStill_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("room");
    // 900 pixels leave room for the longest status; at 380 pixels the status may be elided, so
    // only the positions of the controls are checked there.
    QTest::newRow("room to spare") << 900 << true;
    QTest::newRow("narrow") << 380 << false;
}

void TestLogView::findBarHoldsStill()
{
    QFETCH(int, width);
    QFETCH(bool, room);
    m_view->resize(width, 300);
    m_view->showFind();
    FindBar *bar = m_view->findBar();
    // QTRY, because the bar may take the viewport's width only after the event loop runs.
    QTRY_COMPARE(bar->width(), m_view->viewport()->width());
    auto *label = bar->findChild<QLabel *>(QStringLiteral("findStatus"));
    auto *what = bar->findChild<QLineEdit *>();
    // The geometry of the direct children is recorded before any status is shown.
    const QList<QWidget *> controls = bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QList<QRect> placed;
    for (const QWidget *w : controls)
        placed.append(w->geometry());

    // Static so the capture-less lambda can append to it; it is cleared before each status.
    static QList<std::pair<QObject *, QAccessible::Event>> events;
    events.clear();
    LogAccessibleNotifier::setEventSink([](QAccessibleEvent *event) { events.append({event->object(), event->type()}); });
    // Each status with the text the label must show. None comes last, so the bar ends with an
    // empty status.
    const std::pair<FindBar::Status, QString> statuses[] = {
        {FindBar::Status::Wrapped, u"Wrapped around"_qs},
        {FindBar::Status::NotFound, u"Not found"_qs},
        {FindBar::Status::HexHint, u"Enter hex pairs, such as 0D 0A"_qs},
        {FindBar::Status::Searching, u"Searching..."_qs},
        {FindBar::Status::None, QString()},
    };
    for (const auto &[status, text] : statuses) {
        events.clear();
        bar->setStatus(status);
        // activate() applies the pending layout now, so the geometries reflect the new status
        // before they are compared.
        bar->layout()->activate();
        for (qsizetype i = 0; i < controls.size(); ++i)
            QVERIFY2(controls[i]->geometry() == placed[i], controls[i]->metaObject()->className());
        QCOMPARE(label->text(), text);
        // Where the bar has room, the status is shown whole.
        if (room)
            QCOMPARE(label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width()), text);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(label);
        // The label's accessible name stays fixed, while its description carries the status.
        QCOMPARE(read->text(QAccessible::Name), u"Find status"_qs);
        QCOMPARE(read->text(QAccessible::Description), text);
        // Exactly one DescriptionChanged event, from the label, per status change, and no other
        // event reaches the sink.
        QCOMPARE(events, (QList<std::pair<QObject *, QAccessible::Event>>{{label, QAccessible::DescriptionChanged}}));
        // The search field's description mirrors the status, so assistive technology focused on
        // the field gets it too.
        QCOMPARE(QAccessible::queryAccessibleInterface(what)->text(QAccessible::Description), text);
    }
    LogAccessibleNotifier::setEventSink(nullptr);
}

// QTEST_MAIN supplies main() with the application object. The moc include follows because the
// Q_OBJECT class is defined in this file.
QTEST_MAIN(TestLogView)
#include "test_logview.moc"
