/*
 * Exposes a LogView to Qt's accessibility layer as an editable multi-line text box, and reports
 * its changes. LogAccessible answers reader queries by reading small byte ranges from the view's
 * LogDocument and rendering them one character per byte through LogAccessibleText. It finds
 * characters, words, rows and CR LF paragraphs with bounded scans, and it sends caret, selection
 * and edits back through the view's caret calls. LogAccessibleNotifier keeps the caret, the
 * selection and the end of the text already announced, and turns appends, replacements and caret
 * moves into insert, remove, update, selection and cursor events. It sends them to a test sink
 * when one is set, or to Qt otherwise.
 */
#include "log/logaccessible.h"

#include "core/codepage.h"
#include "log/logcursor.h"
#include "log/logdocument.h"
#include "log/logfragment.h"
#include "log/logview.h"

#include <QByteArrayView>
#include <QScrollBar>

#include <climits>

namespace velmora {

namespace {

// The most a reader gets for one query, and the most an event carries.
constexpr qint64 QueryLimit = 1024 * 1024;
constexpr qint64 EventLimit = 16 * 1024;
// Paragraph boundaries are looked for this far either way at most, word boundaries this far.
constexpr qint64 ScanLimit = 64 * 1024;
// A word unit reaches at most this far either side of the offset, so a run of 3000 letters is
// split into units of up to 2048 bytes.
constexpr qint64 WordLimit = 1024;

// The interfaces count in int: a log past 2 GiB is readable up to there.
int toInt(qint64 v)
{
    // Negative values report as 0 and values past the int range as INT_MAX, so a 3 GiB offset
    // reads as 2147483647.
    return int(qBound<qint64>(0, v, qint64(INT_MAX)));
}

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Matched by class name; the widget check comes before the static_cast, and null lets Qt fall
    // back to its other factories.
    if (className == QLatin1String("velmora::LogView") && object && object->isWidgetType())
        return new LogAccessible(static_cast<LogView *>(object));
    return nullptr;
}

// bytes[lead, lead + n) as the view shows them; the bytes around that part tell a CR LF line break from a
// lone CR or LF, which shows as a dot.
QString shownText(const QByteArray &bytes, qsizetype lead, qsizetype n)
{
    // Uninitialized is enough because the loop writes every one of the n characters.
    QString text(n, Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype k = i + lead;
        // The neighbours are looked at only inside `bytes`, so a CR that is the last byte given
        // shows as a dot; callers pass a byte either side of the range for this.
        const char b = bytes[k];
        const bool lineBreak = (b == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')
            || (b == '\n' && k > 0 && bytes[k - 1] == '\r');
        out[i] = lineBreak ? QChar(QLatin1Char(b)) : ByteToShownChar(static_cast<unsigned char>(b));
    }
    return text;
}

bool isWordByte(char c)
{
    // A byte counts as a word byte by the character the code page maps it to (letter, digit or
    // "_").
    const QChar ch = ByteToChar(static_cast<unsigned char>(c));
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Words, runs of blanks and single other characters (a CR LF is one) tile the text, so that stepping from
// unit to unit visits every character once.
std::pair<qint64, qint64> wordUnitAt(const LogDocument &doc, qint64 offset)
{
    const qint64 size = doc.size();
    // At or past the end the unit is empty and sits at the size.
    if (offset >= size)
        return {size, size};
    // An offset on the LF of a CR LF moves back to the CR, so the break is one unit.
    offset = SnapToCharacter(doc, offset, false);
    const qint64 from = qMax<qint64>(0, offset - WordLimit);
    const QByteArray w = doc.mid(from, offset - from + WordLimit);
    const qsizetype i = qsizetype(offset - from);
    // The byte's class picks the test that extends the run; any other byte (punctuation, a CR LF)
    // is a unit of one character. For "foo  bar", offset 4 is a blank and gives [3, 5).
    bool (*const same)(char) = isWordByte(w[i]) ? isWordByte : isBlank(w[i]) ? isBlank : nullptr;
    if (!same)
        return {offset, NextCharacter(doc, offset)};
    qsizetype s = i;
    qsizetype e = i;
    // Both scans stop at the window's edges, which cut runs longer than WordLimit.
    while (s > 0 && same(w[s - 1]))
        --s;
    while (e < w.size() && same(w[e]))
        ++e;
    return {from + s, from + e};
}

} // namespace

QString LogAccessibleText(const LogDocument &doc, qint64 from, qint64 to, qint64 limit)
{
    const qint64 size = doc.size();
    from = qBound<qint64>(0, from, size);
    // `to` is held to at most `limit` past `from`, e.g. from 0, to 5 MiB gives the first 1 MiB.
    to = qBound<qint64>(from, to, qMin(size, from + limit));
    if (from == to)
        return {};
    // One byte before and one after the range are read when they exist. For "x\r\ny", [2, 3) reads
    // "\r\ny" with lead 1, so the LF shows as a line break and not as a dot.
    const qint64 lead = from > 0 ? 1 : 0;
    const QByteArray bytes = doc.mid(from - lead, to - from + lead + (to < size ? 1 : 0));
    return shownText(bytes, qsizetype(lead), qsizetype(to - from));
}

LogAccessible::LogAccessible(LogView *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void LogAccessible::install()
{
    static const bool installed = [] {
        // The static local's initialization runs once, so repeated calls register the factory only
        // once.
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

LogView *LogAccessible::view() const
{
    return static_cast<LogView *>(object());
}

void *LogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString LogAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return LogAccessibleText(view()->document(), 0, view()->document().size(), QueryLimit);
    return QAccessibleWidget::text(t);
}

void LogAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // Only index 0 exists, and only while the selection is non-empty; otherwise both offsets are
    // 0.
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = toInt(view()->selectionStart());
        *endOffset = toInt(view()->selectionEnd());
    }
}

int LogAccessible::selectionCount() const
{
    // A caret with an empty selection counts as no selection.
    return view()->selectionStart() < view()->selectionEnd() ? 1 : 0;
}

void LogAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection at most: a new one replaces it.
    setSelection(0, startOffset, endOffset);
}

void LogAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setCaretPosition(view()->caretPosition());
}

void LogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // The first call anchors the selection at startOffset, and the extending call moves the caret
    // to endOffset, so the caret ends at the end given.
    view()->setCaretPosition(startOffset);
    view()->setCaretPosition(endOffset, true);
}

int LogAccessible::cursorPosition() const
{
    return toInt(view()->caretPosition());
}

void LogAccessible::setCursorPosition(int position)
{
    view()->setCaretPosition(position);
}

QString LogAccessible::text(int startOffset, int endOffset) const
{
    const LogDocument &doc = view()->document();
    // A negative end is read as the end of the log.
    return LogAccessibleText(doc, startOffset, endOffset < 0 ? doc.size() : endOffset, QueryLimit);
}

std::pair<qint64, qint64> LogAccessible::unitAt(qint64 offset, QAccessible::TextBoundaryType type) const
{
    const LogDocument &doc = view()->document();
    const qint64 size = doc.size();
    switch (type) {
    case QAccessible::CharBoundary: {
        // A CR LF is one character, as the caret steps over it.
        const qint64 start = SnapToCharacter(doc, offset, false);
        // On "ab\r\n", offset 3 (the LF) snaps to 2 and gives [2, 4).
        return {start, NextCharacter(doc, start)};
    }
    case QAccessible::WordBoundary:
        return wordUnitAt(doc, offset);
    case QAccessible::LineBoundary: {
        // A line is a row as the log shows it, with the line break that ends it.
        const qint64 row = doc.rowOfPosition(offset);
        // Rows are wrapped rows, so one long log line gives several lines; the last row ends at
        // the size.
        return {doc.row(row).position, row + 1 < doc.rowCount() ? doc.row(row + 1).position : size};
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
        // A paragraph runs from one line break to the next, the break included.
        const qint64 from = qMax<qint64>(0, offset - ScanLimit);
        const qint64 rel = offset - from;
        const qsizetype br = rel < 2 ? -1 : doc.mid(from, rel).lastIndexOf("\r\n", rel - 2);
        const qint64 start = br < 0 ? from : from + br + 2;
        const QByteArray after = doc.mid(start, offset - start + ScanLimit);
        const qsizetype next = QByteArrayView(after).indexOf("\r\n", qMax<qint64>(0, offset - start - 1));
        return {start, next < 0 ? start + after.size() : start + next + 2};
    }
    case QAccessible::NoBoundary:
        break;
    }
    // NoBoundary makes the whole log one unit.
    return {0, size};
}

QString LogAccessible::unitText(std::pair<qint64, qint64> unit, int *startOffset, int *endOffset) const
{
    *startOffset = toInt(unit.first);
    *endOffset = toInt(unit.second);
    return LogAccessibleText(view()->document(), unit.first, unit.second, QueryLimit);
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                    int *endOffset) const
{
    *startOffset = *endOffset = -1;
    // The size itself is a valid offset; at the end, character and word units are empty.
    if (offset < 0 || offset > view()->document().size())
        return {};
    return unitText(unitAt(offset, boundaryType), startOffset, endOffset);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > view()->document().size())
        return {};
    const qint64 first = unitAt(offset, boundaryType).first;
    if (first <= 0)
        return {};
    // Stepping one character back from the current unit's start, with a CR LF as one step, lands
    // inside the unit before it.
    return unitText(unitAt(PreviousCharacter(view()->document(), first), boundaryType), startOffset, endOffset);
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                       int *endOffset) const
{
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > view()->document().size())
        return {};
    const qint64 last = unitAt(offset, boundaryType).second;
    if (last >= view()->document().size())
        return {};
    // The next unit starts where this one ends; there is none when this one reaches the end.
    return unitText(unitAt(last, boundaryType), startOffset, endOffset);
}

int LogAccessible::characterCount() const
{
    return toInt(view()->document().size());
}

QRect LogAccessible::characterRect(int offset) const
{
    const QRect cell = view()->cellRect(offset);
    // When the view gives a null cell, the rect is empty; otherwise it is moved from viewport to
    // screen coordinates.
    if (cell.isNull())
        return {};
    return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

int LogAccessible::offsetAtPoint(const QPoint &point) const
{
    const qint64 position = view()->characterAt(view()->viewport()->mapFromGlobal(point));
    // The view gives a negative position where no character is, and Qt takes -1 for that.
    return position < 0 ? -1 : toInt(position);
}

void LogAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    Q_UNUSED(endIndex);
    // Scrolls the row into view without moving the caret.
    const qint64 row = view()->document().rowOfPosition(qMax(0, startIndex));
    QScrollBar *bar = view()->verticalScrollBar();
    const qint64 top = view()->firstVisibleRow();
    // The scroll bar's value is the top row here and its page step the rows a page shows. With top
    // 100 and page step 40, row 150 is out of view and becomes the top row; rows 100 to 139 leave
    // it alone.
    if (row < top || row >= top + bar->pageStep())
        bar->setValue(int(qMin<qint64>(row, INT_MAX)));
}

QString LogAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // No formatting: the whole text is one run.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    // An empty attribute string with a single run covering the whole text.
    return {};
}

void LogAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void LogAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void LogAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    view()->setCaretPosition(startOffset);
    view()->setCaretPosition(endOffset, true);
    // The range is selected as setSelection does, then the view's insertText puts the bytes from
    // TextToBytes over it; deleteText and insertText take this same path.
    view()->insertText(TextToBytes(text));
}

namespace {

// Shared by every notifier in the process.
LogAccessibleNotifier::EventSink eventSink = nullptr;

} // namespace

void LogAccessibleNotifier::setEventSink(EventSink sink)
{
    eventSink = sink;
}

bool LogAccessibleNotifier::isActive()
{
    // A sink makes events flow even when Qt reports no assistive technology.
    return eventSink || QAccessible::isActive();
}

void LogAccessibleNotifier::send(QAccessibleEvent *event)
{
    if (eventSink)
        eventSink(event);
    else
        QAccessible::updateAccessibility(event);
}

void LogAccessibleNotifier::announceAppends(const LogDocument &doc)
{
    const qint64 size = doc.size();
    if (size > m_announced && isActive()) {
        QAccessibleTextInsertEvent event(m_view, toInt(m_announced),
                                         LogAccessibleText(doc, m_announced, size, EventLimit));
        send(&event);
    }
    // This advances even while nobody listens, so a reader that starts later gets no replay of old
    // text.
    m_announced = size;
}

void LogAccessibleNotifier::replacing(const LogDocument &doc, qint64 position, qint64 length, const QByteArray &bytes)
{
    announceReplace(doc, position, length, bytes.size(), bytes);
}

void LogAccessibleNotifier::replacing(const LogDocument &doc, qint64 position, qint64 length, const LogFragment &inserted)
{
    // An undo may put back the whole log: only what an event carries is rendered.
    const QByteArray start = isActive() ? inserted.mid(0, qMin(inserted.size(), EventLimit + 1)) : QByteArray();
    announceReplace(doc, position, length, inserted.size(), start);
}

void LogAccessibleNotifier::announceReplace(const LogDocument &doc, qint64 position, qint64 length,
                                            qint64 insertedSize, const QByteArray &insertedStart)
{
    // Appends not yet announced come first, so that the positions of the edit hold for the reader.
    announceAppends(doc);
    // This keeps m_announced at the end of the text as the edit leaves it: 2000 announced, then
    // 300 deleted, gives 1700.
    m_announced += insertedSize - length;
    if (!isActive() || (length == 0 && insertedSize == 0))
        return;
    const QString inserted = shownText(insertedStart, 0, qsizetype(qMin(insertedSize, EventLimit)));
    if (length == 0) {
        QAccessibleTextInsertEvent event(m_view, toInt(position), inserted);
        send(&event);
        return;
    }
    // Read before the document changes, so the removed bytes are still there.
    const QString removed = LogAccessibleText(doc, position, position + length, EventLimit);
    if (insertedSize == 0) {
        QAccessibleTextRemoveEvent event(m_view, toInt(position), removed);
        send(&event);
    } else {
        QAccessibleTextUpdateEvent event(m_view, toInt(position), removed, inserted);
        send(&event);
    }
}

void LogAccessibleNotifier::caretMoved(qint64 caret, qint64 selectionStart, qint64 selectionEnd)
{
    // Empty selections are all alike, wherever the caret stands.
    const bool selectionChanged = (selectionStart != selectionEnd || m_selectionStart != m_selectionEnd)
        && (selectionStart != m_selectionStart || selectionEnd != m_selectionEnd);
    const bool caretChanged = caret != m_caret;
    // Stored before the activity check, so the next comparison is against the latest state even
    // while nobody listens.
    m_caret = caret;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    if (!isActive())
        return;
    if (selectionChanged) {
        // An empty selection is told as none.
        const bool none = selectionStart == selectionEnd;
        QAccessibleTextSelectionEvent event(m_view, none ? -1 : toInt(selectionStart), none ? -1 : toInt(selectionEnd));
        event.setCursorPosition(toInt(caret));
        send(&event);
    } else if (caretChanged) {
        QAccessibleTextCursorEvent event(m_view, toInt(caret));
        send(&event);
    }
}

} // namespace velmora
