#pragma once

#include "log/logdocument.h"
#include "log/logsearch.h"

#include <QAbstractScrollArea>

#include <span>

namespace velmora {

class FindBar;

// An editable, word-wrapping text box over a LogDocument that lays out only the visible rows
// and coalesces repaints, so a flood of entries never stalls the event loop.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Entries are appended to the document, which the view follows: after each append the caret stands after
    // it and any selection is given up. A view that showed the end scrolls on to show the entry (at the next
    // coalesced repaint); one scrolled up stays where it is until it is brought back to the end.
    // The user's edits go through the view, which keeps its caret, selection, undo and scrolling in step.
    LogDocument &document();
    const LogDocument &document() const;

    QByteArray text() const;
    qint64 caretPosition() const;
    void setCaretPosition(qint64 position, bool keepAnchor = false);
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    QByteArray selectedText() const;
    qint64 firstVisibleRow() const;
    // The cell of the character at a position on a visible row (else a null rectangle), and the character
    // drawn at a point (else -1), in viewport coordinates.
    QRect cellRect(qint64 position) const;
    qint64 characterAt(const QPoint &point) const;

    // The editing commands of the keyboard and the context menu.
    void insertText(const QByteArray &bytes);
    void cut();
    void copy() const;
    void paste();
    void deleteSelection();
    void selectAll();
    // Empties the log as one undo step. Undo keeps one cleared log at most: the steps before this one go,
    // and with them what an earlier clear held, whose file space returns to the disk.
    void clearLog();
    // Undo and redo of the user's edits; never of an appended entry.
    void undo();
    void redo();
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;

    // The find bar under the log (Ctrl+F); find() looks for the bar's text, in slices, and selects the match
    // (F3 next, Shift+F3 previous). The bar holds the match it found and the view highlights it apart from the
    // selection, so it outlasts appends; Next and Previous go on from it unless the user has moved the caret
    // since. A held match keeps the view where it is until the user goes back to the end (Ctrl+End, or
    // scrolling there). "Not found", closing the bar, or an edit that touches the match lets it go.
    void showFind();
    void closeFind();
    void find(bool backward = false);
    bool isFindOpen() const;
    // The held match; position -1 when there is none.
    LogSearch::Match findMatch() const;
    // A search runs on in slices; appended entries wait for the next coalesced repaint.
    bool isSearching() const;
    bool isRepaintPending() const;
    FindBar *findBar() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void replaceSelection(const QByteArray &bytes, bool typing);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora
