/*
 * A scroll area that shows the log document in fixed-width cells wrapped into rows, with a caret,
 * a selection, editing, undo, incremental find and accessibility reports. Appends from the
 * document arrive through followEnd, which coalesces them on flushTimer into at most one flush per
 * FlushInterval. Edits all take one path: stop any running search, tell accessibility and the held
 * match while the old text is still there, let the undo stack change the document, then move the
 * caret. The flags pinned, holdView and follow decide together whether new entries scroll the view
 * to the end. Every caret move goes through moveTo, which keeps blinking, scrolling and
 * accessibility in step.
 */
#include "log/logview.h"

#include "core/codepage.h"
#include "core/linebreaks.h"
#include "log/findbar.h"
#include "log/logaccessible.h"
#include "log/logcursor.h"
#include "log/logsearch.h"
#include "log/logrowpainter.h"
#include "log/logundo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <climits>
#include <cmath>

namespace velmora {

namespace {

// Pixels left clear around the text; every conversion between points and rows or columns subtracts
// it, and relayout takes it off both sides of the width.
constexpr int Margin = 4;
// At most about 60 coalesced repaints a second while entries pour in.
constexpr int FlushInterval = 16;
// Lone CR, lone LF and the paragraph separators of pasted text become the log's CR LF.
QByteArray pastedBytes(QString text)
{
    // Replaced while still text, before TextToBytes turns the string into the log's bytes and
    // NormalizeLineBreaks settles the lone CR and LF.
    text.replace(QChar(0x2029), QStringLiteral("\r\n"));
    text.replace(QChar(0x2028), QStringLiteral("\r\n"));
    return NormalizeLineBreaks(TextToBytes(text), "\r\n");
}

// Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo, whatever the platform's own list of keys holds.
bool isUndoKey(const QKeyEvent *key)
{
    return key->matches(QKeySequence::Undo)
        || key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Z);
}

bool isRedoKey(const QKeyEvent *key)
{
    const QKeyCombination k = key->keyCombination();
    return key->matches(QKeySequence::Redo) || k == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)
        || k == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}

} // namespace

// All the view's state, which the public methods of LogView mostly forward to. caret and anchor
// are byte positions in doc with the selection between them, while top is a row index.
struct LogView::Private {
    LogView *q;
    LogDocument doc;
    qint64 caret = 0;
    qint64 anchor = 0;
    qint64 top = 0; // first visible row
    // Pixel width of one byte's cell and pixel height of a row; updateMetrics sets both from the
    // row painter, so these defaults last only until the constructor calls it.
    qreal cell = 8;
    int lineHeight = 16;
    qint64 goalColumn = -1; // kept by Up and Down
    // Set by followEnd when entries arrived since the last flush, and cleared by flush once it has
    // acted on it.
    bool follow = false;
    // The view shows the end: appends keep it there. Scrolled up, it stays where it is while data arrives.
    bool pinned = true;
    // Toggled by blinkTimer; restartBlink sets it so the caret shows at once after a move.
    bool caretShown = true;
    // Set by a left press and cleared on release; mouse moves extend the selection only while it
    // holds.
    bool dragging = false;
    // True while syncScrollBar sets the bar, so scrollContentsBy does not read those values back
    // into top and pinned.
    bool settingScroll = false;
    // Single-shot; a pending shot absorbs every append until it fires, so a burst of entries costs
    // one flush.
    QTimer flushTimer;
    QTimer blinkTimer;
    // Time since the last flush, which scheduleFlush uses to keep flushes FlushInterval apart.
    QElapsedTimer sinceFlush;
    LogRowPainter rows;
    LogUndoStack undo;
    FindBar *findBar = nullptr;
    LogSearch search;
    // Zero-interval timer that runs one searchStep slice per shot, letting other events run
    // between slices.
    QTimer searchTimer;
    // The match the find bar holds (position -1 for none). Appends never move text, so it stays valid
    // while entries arrive; edits before it shift it.
    LogSearch::Match match;
    // Next and Previous go on from the held match until the user puts the caret elsewhere.
    bool fromMatch = false;
    // A shown match keeps the view still while entries arrive, until the user goes back to the end.
    bool holdView = false;
    // Told of caret moves, replacements and appends so assistive tools can follow the log.
    LogAccessibleNotifier a11y;

    explicit Private(LogView *view) : q(view), a11y(view) {}

    // False before showFind first makes the bar, as findBar stays null until then.
    bool findOpen() const { return findBar && findBar->isVisible(); }

    // Reserves the bar's height as a margin below the viewport and lays the bar into that strip
    // across the viewport's width; with the bar closed the margin goes back to zero.
    void placeFindBar()
    {
        if (!findOpen()) {
            q->setViewportMargins(0, 0, 0, 0);
            return;
        }
        const int h = findBar->sizeHint().height();
        q->setViewportMargins(0, 0, 0, h);
        const QRect area = q->viewport()->geometry();
        findBar->setGeometry(area.left(), area.bottom() + 1, area.width(), h);
    }

    // Runs the search in slices of about 10 ms, so the window stays responsive on any size of log. The
    // first slice runs in the key's handler: short, as the timer's slice may follow right after it.
    void searchStep(int budgetMs = 10)
    {
        switch (search.step(doc, budgetMs)) {
        // The match becomes the selection, anchor at its start and caret at its end. moveTo clears
        // fromMatch and may clear holdView, so both are set only after it.
        case LogSearch::State::Found: {
            searchTimer.stop();
            match = search.match();
            anchor = match.position;
            moveTo(match.position + match.length, true);
            fromMatch = true;
            holdView = true;
            findBar->setStatus(search.wrapped() ? FindBar::Status::Wrapped : FindBar::Status::None);
            break;
        }
        case LogSearch::State::NotFound:
            searchTimer.stop();
            dropMatch();
            findBar->setStatus(FindBar::Status::NotFound);
            break;
        // Started only when idle, so each slice is queued once.
        case LogSearch::State::Running:
            if (!searchTimer.isActive())
                searchTimer.start(0);
            findBar->setStatus(FindBar::Status::Searching);
            break;
        case LogSearch::State::Idle:
            searchTimer.stop();
            break;
        }
    }

    // An edit moves text under a running search: it stops, and the next find starts afresh.
    void stopSearch()
    {
        // Only a running search is cancelled; a held match stays, as textReplaced moves or drops
        // it.
        if (search.state() == LogSearch::State::Running) {
            search.cancel();
            searchTimer.stop();
            findBar->setStatus(FindBar::Status::None);
        }
    }

    void dropMatch()
    {
        // Nothing held: no repaint is asked for.
        if (match.position < 0)
            return;
        match = {};
        fromMatch = false;
        holdView = false;
        q->viewport()->update();
    }

    // [position, position + removed) became `inserted` bytes: a held match the edit touches is let go, one
    // after the edit moves with the text.
    void textReplaced(qint64 position, qint64 removed, qint64 inserted)
    {
        if (match.position < 0)
            return;
        const qint64 end = match.position + match.length;
        // With a match at 10 of length 5: inserting 3 bytes at 12 drops it, inserting at 10 moves
        // it to 13, deleting [5, 8) moves it to 7, and an edit at or after 15 leaves it where it
        // is.
        const bool overlaps = position < end && position + removed > match.position;
        const bool inside = removed == 0 && position > match.position && position < end;
        if (overlaps || inside)
            dropMatch();
        else if (position + removed <= match.position)
            match.position += inserted - removed;
    }

    qint64 selStart() const { return qMin(caret, anchor); }
    qint64 selEnd() const { return qMax(caret, anchor); }
    // Full rows that fit below the top margin, at least 1: a 100-pixel viewport with 16-pixel rows
    // gives (100 - 4) / 16 = 6.
    int visibleRows() const { return qMax(1, (q->viewport()->height() - Margin) / lineHeight); }

    // Columns depend on the cell width, so a font change must lay the rows out again after the
    // painter has measured the font.
    void updateMetrics()
    {
        rows.setFont(q->font());
        cell = rows.cellWidth();
        lineHeight = rows.lineHeight();
        relayout();
    }

    void relayout()
    {
        // Columns that fit between both margins: a 500-pixel viewport with 8-pixel cells gives
        // (500 - 8) / 8 = 61.
        const int columns = qMax(1, int((q->viewport()->width() - 2 * Margin) / cell));
        // Rewrapping changes every row index, so the first visible row is found again from the
        // byte position it started at.
        if (columns != doc.wrapColumns()) {
            const qint64 keep = doc.row(top).position;
            doc.setWrapColumns(columns);
            top = doc.rowOfPosition(keep);
        }
        // A view at the end is set past the last row; syncScrollBar then clamps top to the last
        // full page.
        if (pinned && !holdView)
            top = doc.rowCount();
        syncScrollBar();
    }

    void syncScrollBar()
    {
        // The last top row that still fills the viewport: 100 rows with 6 visible give 94.
        const qint64 maxTop = qMax<qint64>(0, doc.rowCount() - visibleRows());
        top = qBound<qint64>(0, top, maxTop);
        // The view counts as at the end whenever the last row shows, also when the whole log fits
        // in one page and maxTop is 0.
        pinned = top >= maxTop;
        QScrollBar *bar = q->verticalScrollBar();
        settingScroll = true;
        // The bar holds int, so its range and value are capped at INT_MAX while top keeps its own
        // value.
        bar->setRange(0, int(qMin<qint64>(maxTop, INT_MAX)));
        bar->setPageStep(visibleRows());
        bar->setSingleStep(1);
        bar->setValue(int(qMin<qint64>(top, INT_MAX)));
        settingScroll = false;
    }

    // Scrolls the least that brings the caret's row into view: with 6 visible rows and top 10, a
    // caret on row 20 makes top 15, and one on row 4 makes top 4.
    void ensureCaretVisible()
    {
        const qint64 row = doc.rowOfPosition(caret);
        const int rows = visibleRows();
        if (row < top)
            top = row;
        else if (row >= top + rows)
            top = row - rows + 1;
        syncScrollBar();
        q->viewport()->update();
    }

    // Runs once per flushTimer shot: restarts the interval, tells accessibility of the appended
    // text and the caret, and scrolls to the caret only when entries arrived, the view was at the
    // end and no match holds it.
    void flush()
    {
        sinceFlush.restart();
        a11y.announceAppends(doc);
        a11y.caretMoved(caret, selStart(), selEnd());
        if (follow && pinned && !holdView)
            ensureCaretVisible();
        else
            syncScrollBar();
        follow = false;
        q->viewport()->update();
    }

    void scheduleFlush()
    {
        if (!flushTimer.isActive())
            flushTimer.start(int(qBound(qint64(0), qint64(FlushInterval) - sinceFlush.elapsed(), qint64(FlushInterval))));
    }

    // After an append: the caret stands after it, the selection is given up, and the next repaint shows
    // it when the view showed the end before.
    void followEnd()
    {
        // The caret jumps even when the view is scrolled up; flush decides whether the view
        // follows it.
        caret = anchor = doc.size();
        goalColumn = -1;
        follow = true;
        scheduleFlush();
    }

    // Shows the caret and blinks it at half the platform's flash period; without focus, or with a
    // period of 0 or less, the timer stops and the caret stays shown.
    void restartBlink()
    {
        caretShown = true;
        const int flash = QApplication::cursorFlashTime();
        if (q->hasFocus() && flash > 0)
            blinkTimer.start(flash / 2);
        else
            blinkTimer.stop();
    }

    qint64 snap(qint64 position, bool forward) const { return SnapToCharacter(doc, position, forward); }

    // The end of a row; on a row that wraps, the last cell before the wrap.
    qint64 rowEnd(qint64 row) const
    {
        // Example: a row at 0 of length 61 followed by a row starting at 61 ends at 60, so End
        // stays on the wrapped row instead of landing at the next row's start.
        const LogDocument::Row r = doc.row(row);
        const qint64 end = r.position + r.length;
        if (r.length > 0 && row + 1 < doc.rowCount() && doc.row(row + 1).position == end)
            return end - 1;
        return end;
    }

    // keepGoal is passed only by moveRows, so Up and Down keep their column while every other move
    // forgets it.
    void moveTo(qint64 position, bool keepAnchor, bool keepGoal = false)
    {
        caret = position;
        if (!keepAnchor)
            anchor = position;
        if (!keepGoal)
            goalColumn = -1;
        // The caret placed anew: the next find starts from it, and at the end the view follows again.
        fromMatch = false;
        if (caret == doc.size())
            holdView = false;
        restartBlink();
        ensureCaretVisible();
        a11y.caretMoved(caret, selStart(), selEnd());
    }

    void moveRows(qint64 delta, bool keepAnchor)
    {
        // The goal column is measured at the first vertical move and reused: from column 40
        // through a 10-byte row and into a long row the caret returns to column 40.
        const qint64 row = doc.rowOfPosition(caret);
        if (goalColumn < 0)
            goalColumn = caret - doc.row(row).position;
        const qint64 target = qBound<qint64>(0, row + delta, doc.rowCount() - 1);
        // Clamped to the row's end, so a short row puts the caret at its end without losing
        // goalColumn.
        const qint64 position = qMin(doc.row(target).position + goalColumn, rowEnd(target));
        moveTo(snap(position, false), keepAnchor, true);
    }

    // x is rounded to the nearest cell edge, so a click on a cell's right half puts the caret
    // after it (x = Margin + 12 with 8-pixel cells gives column 2); y beyond the rows is clamped
    // to the first or last row.
    qint64 positionAt(const QPoint &point) const
    {
        const qint64 row = qBound<qint64>(0, top + qint64(std::floor(qreal(point.y() - Margin) / lineHeight)),
                                          doc.rowCount() - 1);
        const qint64 column = qMax<qint64>(0, qRound((point.x() - Margin) / cell));
        return snap(qMin(doc.row(row).position + column, rowEnd(row)), false);
    }

    // Runs before each replacement undo or redo makes, so accessibility and the held match see the
    // text as it was, in the same order replaceSelection keeps.
    LogUndoStack::Observer a11yObserver()
    {
        return [this](qint64 position, qint64 length, const LogFragment &inserted) {
            a11y.replacing(doc, position, length, inserted);
            textReplaced(position, length, inserted.size());
        };
    }

    void selectWordAt(qint64 position)
    {
        const auto [start, end] = WordAt(doc, position);
        anchor = start;
        moveTo(end, true);
    }
};

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , d(std::make_unique<Private>(this))
{
    // Before anything here can make Qt look up (and cache) the view's accessible interface.
    LogAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Restarted only by scheduleFlush, and only when no shot is pending.
    d->flushTimer.setSingleShot(true);
    connect(&d->flushTimer, &QTimer::timeout, this, [this] { d->flush(); });
    connect(&d->blinkTimer, &QTimer::timeout, this, [this] {
        d->caretShown = !d->caretShown;
        viewport()->update();
    });
    d->sinceFlush.start();
    connect(&d->searchTimer, &QTimer::timeout, this, [this] { d->searchStep(); });
    // Each append leads through followEnd to at most one flush per interval.
    connect(&d->doc, &LogDocument::appended, this, [this] { d->followEnd(); });
    // Sets cell size, row height and wrap columns before the first paint.
    d->updateMetrics();
    setAccessibleName(tr("Traffic log"));
}

LogView::~LogView() = default;

bool LogView::isSearching() const
{
    // True while slices remain queued; a search that ends in its first slice never starts the
    // timer.
    return d->searchTimer.isActive();
}

bool LogView::isRepaintPending() const
{
    // True between an append and the flush it scheduled.
    return d->flushTimer.isActive();
}

LogDocument &LogView::document()
{
    return d->doc;
}

const LogDocument &LogView::document() const
{
    return d->doc;
}

QByteArray LogView::text() const
{
    return d->doc.text();
}

qint64 LogView::caretPosition() const
{
    return d->caret;
}

void LogView::setCaretPosition(qint64 position, bool keepAnchor)
{
    // A position inside a character is moved back to its start before the caret is placed.
    d->moveTo(d->snap(position, false), keepAnchor);
}

qint64 LogView::selectionStart() const
{
    return d->selStart();
}

qint64 LogView::selectionEnd() const
{
    return d->selEnd();
}

QByteArray LogView::selectedText() const
{
    // Bytes between anchor and caret; empty without a selection.
    return d->doc.mid(d->selStart(), d->selEnd() - d->selStart());
}

qint64 LogView::firstVisibleRow() const
{
    return d->top;
}

void LogView::insertText(const QByteArray &bytes)
{
    replaceSelection(bytes, false);
}

void LogView::replaceSelection(const QByteArray &bytes, bool typing)
{
    // Nothing selected and nothing to insert changes nothing and makes no undo step.
    const qint64 start = d->selStart();
    if (start == d->selEnd() && bytes.isEmpty())
        return;
    d->stopSearch();
    // Accessibility and the held match are told before undo.replace changes the document, while it
    // still holds the old text; the caret then stands after the inserted bytes with no selection.
    d->a11y.replacing(d->doc, start, d->selEnd() - start, bytes);
    d->textReplaced(start, d->selEnd() - start, bytes.size());
    d->undo.replace(d->doc, start, d->selEnd() - start, bytes, typing);
    d->moveTo(start + bytes.size(), false);
    d->syncScrollBar();
}

QRect LogView::cellRect(qint64 position) const
{
    // For callers outside the view: empty for a position outside the log or on a row off screen,
    // where the row just below the last full row still counts, as it may show in part.
    if (position < 0 || position > d->doc.size())
        return {};
    const qint64 row = d->doc.rowOfPosition(position);
    if (row < d->top || row > d->top + d->visibleRows())
        return {};
    const qreal x = Margin + (position - d->doc.row(row).position) * d->cell;
    const qreal y = Margin + qreal(row - d->top) * d->lineHeight;
    return QRectF(x, y, d->cell, d->lineHeight).toRect();
}

qint64 LogView::characterAt(const QPoint &point) const
{
    // Unlike positionAt, x is floored and nothing is clamped: a point in the margins, past a row's
    // bytes or below the last row gives -1.
    const qint64 row = d->top + qint64(std::floor(qreal(point.y() - Margin) / d->lineHeight));
    const qint64 column = qint64(std::floor((point.x() - Margin) / d->cell));
    if (point.y() < Margin || row >= d->doc.rowCount() || column < 0 || column >= d->doc.row(row).length)
        return -1;
    return d->doc.row(row).position + column;
}

void LogView::cut()
{
    // Both steps do nothing without a selection.
    copy();
    deleteSelection();
}

void LogView::copy() const
{
    if (d->selStart() < d->selEnd())
        QApplication::clipboard()->setText(BytesToText(selectedText()));
}

void LogView::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (data && data->hasText())
        insertText(pastedBytes(data->text()));
}

void LogView::deleteSelection()
{
    if (d->selStart() < d->selEnd())
        insertText(QByteArray());
}

void LogView::clearLog()
{
    // History goes first, so the deletion below becomes the only step and can still be undone,
    // while the text older steps held is let go.
    d->undo.clear();
    selectAll();
    deleteSelection();
}

bool LogView::isUndoAvailable() const
{
    return d->undo.canUndo();
}

bool LogView::isRedoAvailable() const
{
    return d->undo.canRedo();
}

void LogView::undo()
{
    d->stopSearch();
    // Caret goes after the restored text; -1 means no step and the caret stays.
    const qint64 caret = d->undo.undo(d->doc, d->a11yObserver());
    if (caret >= 0)
        d->moveTo(caret, false);
}

void LogView::redo()
{
    d->stopSearch();
    const qint64 caret = d->undo.redo(d->doc, d->a11yObserver());
    if (caret >= 0)
        d->moveTo(caret, false);
}

void LogView::showFind()
{
    // Made on first use and then kept; changing its criteria stops a running search so the next
    // find starts afresh.
    if (!d->findBar) {
        d->findBar = new FindBar(this);
        connect(d->findBar, &FindBar::findRequested, this, [this](bool backward) { find(backward); });
        connect(d->findBar, &FindBar::closeRequested, this, &LogView::closeFind);
        connect(d->findBar, &FindBar::criteriaChanged, this, [this] {
            d->stopSearch();
            d->findBar->setStatus(FindBar::Status::None);
        });
    }
    d->findBar->show();
    // After show, as placeFindBar reads the bar's visibility.
    d->placeFindBar();
    d->findBar->focusText();
}

void LogView::closeFind()
{
    if (!d->findOpen())
        return;
    // Read before hiding, which moves focus away; focus returns to the log only when it was inside
    // the bar.
    const bool hadFocus = d->findBar->isAncestorOf(QApplication::focusWidget());
    d->stopSearch();
    d->dropMatch();
    d->findBar->setStatus(FindBar::Status::None);
    d->findBar->hide();
    d->placeFindBar();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

bool LogView::isFindOpen() const
{
    return d->findOpen();
}

FindBar *LogView::findBar() const
{
    return d->findBar;
}

LogSearch::Match LogView::findMatch() const
{
    return d->match;
}

void LogView::find(bool backward)
{
    // With the bar closed, Find or F3 first opens it, and a search runs only if the bar already
    // holds text.
    if (!d->findOpen()) {
        showFind();
        if (d->findBar->text().isEmpty())
            return;
    }
    const QString text = d->findBar->text();
    QByteArray needle;
    if (text.isEmpty()) {
        d->stopSearch();
        d->findBar->setStatus(FindBar::Status::None);
        return;
    }
    if (d->findBar->bytesMode()) {
        const std::optional<QByteArray> bytes = LogSearch::parseHex(text);
        if (!bytes) {
            d->stopSearch();
            d->findBar->setStatus(FindBar::Status::HexHint);
            return;
        }
        needle = *bytes;
    } else {
        needle = TextToBytes(text);
        // A character the log's code page cannot hold is in no log; searching for its '?' would be wrong.
        if (BytesToText(needle) != text) {
            d->stopSearch();
            d->dropMatch();
            d->findBar->setStatus(FindBar::Status::NotFound);
            return;
        }
    }
    // From just after the start of the current match, so Next moves on and Previous goes back: the held one
    // while the caret is where appends left it, else the selection or the caret the user placed.
    qint64 from = backward ? d->selStart() : (d->selStart() < d->selEnd() ? d->selStart() + 1 : d->caret);
    if (d->fromMatch && d->match.position >= 0)
        from = backward ? d->match.position : d->match.position + 1;
    d->search.start(d->doc, needle, d->findBar->bytesMode() ? LogSearch::Mode::Bytes : LogSearch::Mode::Text,
                    d->findBar->ignoreCase(), from, backward);
    // The first slice gets 2 ms inside the key's handler, the timer's later slices 10 ms each.
    d->searchStep(2);
}

void LogView::selectAll()
{
    d->anchor = 0;
    d->moveTo(d->doc.size(), true);
}

bool LogView::event(QEvent *event)
{
    // Editing keys go to the log even where a window shortcut would claim them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Standard editing and navigation keys the log handles itself in keyPressEvent.
        static const QKeySequence::StandardKey editing[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
            QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
            QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
            QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord};
        // Find, F3, and Escape while the bar is open are handled in keyPressEvent.
        if (key->matches(QKeySequence::Find) || key->key() == Qt::Key_F3
            || (key->key() == Qt::Key_Escape && d->findOpen())) {
            event->accept();
            return true;
        }
        bool ours = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete || isUndoKey(key)
            || isRedoKey(key);
        for (const QKeySequence::StandardKey k : editing)
            ours = ours || key->matches(k);
        // Printable text without Control, Alt or Meta is typing, so a window shortcut on a plain
        // key cannot take it.
        const bool plainText = !key->text().isEmpty() && key->text().front().isPrint()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (ours || plainText) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    const qint64 rows = d->doc.rowCount();
    const qint64 selStart = d->selStart();
    const qint64 selEnd = d->selEnd();
    // One row more than the full rows, for the partly shown row at the bottom.
    const int visible = d->visibleRows() + 1;
    for (int i = 0; i < visible && d->top + i < rows; ++i) {
        const LogDocument::Row r = d->doc.row(d->top + i);
        // Selection clamped to this row: a row at 100 of length 61 with [120, 300) selected gets
        // from 20 to 61.
        const qint64 from = qBound<qint64>(0, selStart - r.position, r.length);
        const qint64 to = qBound<qint64>(0, selEnd - r.position, r.length);
        // A selection that runs over the line break shows it as half a cell.
        const bool overBreak = selStart <= r.position + r.length && selEnd > r.position + r.length
            && d->rowEnd(d->top + i) == r.position + r.length;
        // Painted before the row, so the row is drawn over the highlight.
        if (d->match.position >= 0)
            d->rows.drawMatch(p, palette(), Margin, Margin + qreal(i) * d->lineHeight,
                              qBound<qint64>(0, d->match.position - r.position, r.length),
                              qBound<qint64>(0, d->match.position + d->match.length - r.position, r.length));
        d->rows.drawRow(p, palette(), d->doc.mid(r.position, r.length), Margin, Margin + qreal(i) * d->lineHeight, from,
                        to, overBreak);
    }
    // A one-pixel bar at the caret, drawn only with focus and in the blink's shown phase.
    if (hasFocus() && d->caretShown) {
        const qint64 row = d->doc.rowOfPosition(d->caret);
        if (row >= d->top && row < d->top + visible) {
            const qreal x = Margin + (d->caret - d->doc.row(row).position) * d->cell;
            const qreal y = Margin + qreal(row - d->top) * d->lineHeight;
            p.fillRect(QRectF(x, y, 1, d->lineHeight), palette().brush(QPalette::Text));
        }
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The bar first, as its margin changes the viewport's size, which relayout then wraps to.
    d->placeFindBar();
    d->relayout();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    struct Move {
        QKeySequence::StandardKey key;
        bool select;
        int kind;
    };
    enum { Left, Right, Up, Down, PageUp, PageDown, LineStart, LineEnd, DocStart, DocEnd, WordLeft, WordRight };
    static const Move moves[] = {
        {QKeySequence::MoveToPreviousChar, false, Left}, {QKeySequence::SelectPreviousChar, true, Left},
        {QKeySequence::MoveToNextChar, false, Right}, {QKeySequence::SelectNextChar, true, Right},
        {QKeySequence::MoveToPreviousLine, false, Up}, {QKeySequence::SelectPreviousLine, true, Up},
        {QKeySequence::MoveToNextLine, false, Down}, {QKeySequence::SelectNextLine, true, Down},
        {QKeySequence::MoveToPreviousPage, false, PageUp}, {QKeySequence::SelectPreviousPage, true, PageUp},
        {QKeySequence::MoveToNextPage, false, PageDown}, {QKeySequence::SelectNextPage, true, PageDown},
        {QKeySequence::MoveToStartOfLine, false, LineStart}, {QKeySequence::SelectStartOfLine, true, LineStart},
        {QKeySequence::MoveToEndOfLine, false, LineEnd}, {QKeySequence::SelectEndOfLine, true, LineEnd},
        {QKeySequence::MoveToStartOfDocument, false, DocStart}, {QKeySequence::SelectStartOfDocument, true, DocStart},
        {QKeySequence::MoveToEndOfDocument, false, DocEnd}, {QKeySequence::SelectEndOfDocument, true, DocEnd},
        {QKeySequence::MoveToPreviousWord, false, WordLeft}, {QKeySequence::SelectPreviousWord, true, WordLeft},
        {QKeySequence::MoveToNextWord, false, WordRight}, {QKeySequence::SelectNextWord, true, WordRight},
    };
    for (const Move &m : moves) {
        if (!event->matches(m.key))
            continue;
        const qint64 c = d->caret;
        // Left or Right without Shift on a selection collapses it to its start or end instead of
        // moving.
        const bool collapse = !m.select && d->selStart() < d->selEnd();
        switch (m.kind) {
        case Left: d->moveTo(collapse ? d->selStart() : PreviousCharacter(d->doc, c), m.select); break;
        case Right: d->moveTo(collapse ? d->selEnd() : NextCharacter(d->doc, c), m.select); break;
        case Up: d->moveRows(-1, m.select); break;
        case Down: d->moveRows(1, m.select); break;
        // Page keys scroll the view a page along with the caret, so the caret keeps its place on
        // screen; syncScrollBar, through moveTo, clamps top.
        case PageUp: d->top -= d->visibleRows(); d->moveRows(-d->visibleRows(), m.select); break;
        case PageDown: d->top += d->visibleRows(); d->moveRows(d->visibleRows(), m.select); break;
        case LineStart: d->moveTo(d->doc.row(d->doc.rowOfPosition(c)).position, m.select); break;
        case LineEnd: d->moveTo(d->snap(d->rowEnd(d->doc.rowOfPosition(c)), false), m.select); break;
        case DocStart: d->moveTo(0, m.select); break;
        case DocEnd: d->moveTo(d->doc.size(), m.select); break;
        case WordLeft: d->moveTo(PreviousWord(d->doc, c), m.select); break;
        case WordRight: d->moveTo(NextWord(d->doc, c), m.select); break;
        }
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        showFind();
    } else if (event->key() == Qt::Key_F3) {
        find(event->modifiers() & Qt::ShiftModifier);
    } else if (event->key() == Qt::Key_Escape && d->findOpen()) {
        closeFind();
    } else if (isUndoKey(event)) {
        undo();
    } else if (isRedoKey(event)) {
        redo();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::InsertParagraphSeparator)
               || event->matches(QKeySequence::InsertLineSeparator)) {
        insertText(QByteArrayLiteral("\r\n"));
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // Without a selection the anchor is set one character, or with Control one word, from the
        // caret, so deleteSelection removes that span; at either end of the log the span is empty
        // and nothing goes.
        if (d->selStart() == d->selEnd()) {
            const bool back = event->key() == Qt::Key_Backspace;
            const bool word = event->modifiers() & Qt::ControlModifier;
            const qint64 c = d->caret;
            d->anchor = back ? (word ? PreviousWord(d->doc, c) : PreviousCharacter(d->doc, c))
                             : (word ? NextWord(d->doc, c) : NextCharacter(d->doc, c));
        }
        deleteSelection();
    } else {
        QByteArray typed;
        const QString text = event->text();
        // Control characters below 0x20 and DEL are dropped; the rest go through CharToByte to the
        // log's bytes.
        for (const char32_t cp : text.toUcs4()) {
            if (cp >= 0x20 && cp != 0x7F)
                typed.append(CharToByte(cp));
        }
        // Keys with no printable text go on to the base class.
        if (typed.isEmpty()) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        // Typing joins the previous typed step in the undo stack when it follows straight on.
        replaceSelection(typed, true);
    }
    event->accept();
}

void LogView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only the committed string is inserted, as an undo step of its own.
    if (!event->commitString().isEmpty())
        insertText(TextToBytes(event->commitString()));
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        // Same rectangle as the painted caret, for placing the input method's window.
        const qint64 row = d->doc.rowOfPosition(d->caret);
        const qreal x = Margin + (d->caret - d->doc.row(row).position) * d->cell;
        return QRectF(x, Margin + qreal(row - d->top) * d->lineHeight, 1, d->lineHeight).toRect();
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    d->dragging = true;
    // Shift extends the selection from the old anchor.
    d->moveTo(d->positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!d->dragging || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls a row at a time.
    if (point.y() < 0)
        point.setY(-d->lineHeight);
    else if (point.y() >= viewport()->height())
        point.setY(viewport()->height() + d->lineHeight);
    // A point a row beyond an edge makes positionAt pick the row past top or the bottom, and
    // moveTo scrolls it into view.
    d->moveTo(d->positionAt(point), true);
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    d->dragging = false;
    // Where the platform has a primary selection, it gets the selected text when the drag ends.
    if (event->button() == Qt::LeftButton && d->selStart() < d->selEnd()
        && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(BytesToText(selectedText()), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->selectWordAt(d->positionAt(event->position().toPoint()));
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Each action is enabled only when it can act.
    menu.addAction(tr("&Undo"), QKeySequence::Undo, this, &LogView::undo)->setEnabled(d->undo.canUndo());
    menu.addAction(tr("&Redo"), QKeySequence::Redo, this, &LogView::redo)->setEnabled(d->undo.canRedo());
    menu.addSeparator();
    const bool selection = d->selStart() < d->selEnd();
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &LogView::cut)->setEnabled(selection);
    menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &LogView::copy)->setEnabled(selection);
    menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &LogView::paste)->setEnabled(clip && clip->hasText());
    menu.addAction(tr("Delete"), this, &LogView::deleteSelection)->setEnabled(selection);
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &LogView::selectAll)
        ->setEnabled(!d->doc.isEmpty());
    menu.addSeparator();
    menu.addAction(tr("&Find..."), QKeySequence::Find, this, &LogView::showFind);
    menu.exec(event->globalPos());
}

// The caret blinks only while the view has focus.
void LogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->restartBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    d->blinkTimer.stop();
    viewport()->update();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // Cell width and row height follow the font, and with them the wrap.
    if (event->type() == QEvent::FontChange)
        d->updateMetrics();
}

// The scroll bar moved: changes made by syncScrollBar are skipped through settingScroll. The user
// reaching the bottom pins the view again and lets go of a held match, so appends are followed
// once more.
void LogView::scrollContentsBy(int, int)
{
    if (!d->settingScroll) {
        QScrollBar *bar = verticalScrollBar();
        d->top = bar->value();
        d->pinned = bar->value() >= bar->maximum();
        if (d->pinned)
            d->holdView = false;
    }
    viewport()->update();
}

} // namespace velmora
