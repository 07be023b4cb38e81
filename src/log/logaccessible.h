#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <utility>

class QByteArray;

namespace velmora {

class LogDocument;
class LogFragment;
class LogView;

// The log's text as assistive technology reads it: [from, to) as the view shows it, one character per
// byte (the code page's character, a middle dot for a control character) with a CR LF line break as
// "\r\n", so offsets are byte positions. At most `limit` characters from `from`: a reader asking for the
// whole of a huge log gets its start rather than a copy of all of it.
QString LogAccessibleText(const LogDocument &doc, qint64 from, qint64 to, qint64 limit);

// The log as an editable text box for assistive technology: text by range and by boundary (characters,
// words, rows as lines, lines between line breaks as paragraphs), caret, selection and editing.
class LogAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface
{
public:
    explicit LogAccessible(LogView *view);
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    LogView *view() const;
    std::pair<qint64, qint64> unitAt(qint64 offset, QAccessible::TextBoundaryType type) const;
    QString unitText(std::pair<qint64, qint64> unit, int *startOffset, int *endOffset) const;
};

// Tells assistive technology what changes in a log view. Appends are announced as one insertion per
// call of announceAppends (the view makes it at its coalesced repaints), so a flood of entries makes at
// most one event per repaint; edits are announced as they are made. Event texts are cut to a bounded
// length at their end, so a huge append or deletion never puts megabytes on the accessibility bus.
class LogAccessibleNotifier
{
public:
    explicit LogAccessibleNotifier(LogView *view) : m_view(view) {}

    void announceAppends(const LogDocument &doc);
    // Just before doc replaces [position, position + length) with `bytes`, or with `inserted`.
    void replacing(const LogDocument &doc, qint64 position, qint64 length, const QByteArray &bytes);
    void replacing(const LogDocument &doc, qint64 position, qint64 length, const LogFragment &inserted);
    void caretMoved(qint64 caret, qint64 selectionStart, qint64 selectionEnd);

    // Events are made only while assistive technology listens, and go to Qt's accessibility bridge. A test
    // takes them here instead: the offscreen platform has no bridge that could switch them on. The find bar
    // under the log sends its own through here too.
    using EventSink = void (*)(QAccessibleEvent *event);
    static void setEventSink(EventSink sink);
    static bool isActive();
    static void send(QAccessibleEvent *event);

private:
    // `insertedStart` holds at least the start of the inserted text an event carries, and a byte more.
    void announceReplace(const LogDocument &doc, qint64 position, qint64 length, qint64 insertedSize,
                         const QByteArray &insertedStart);
    LogView *m_view;
    qint64 m_announced = 0; // the text up to here has been announced
    qint64 m_caret = 0;
    qint64 m_selectionStart = 0;
    qint64 m_selectionEnd = 0;
};

} // namespace velmora
