#pragma once

#include "log/logdocument.h"

#include <QAbstractScrollArea>

namespace velmora {

// An editable, word-wrapping text box over a LogDocument that lays out only the visible rows
// and coalesces repaints, so a flood of entries never stalls the event loop.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    LogDocument &document();
    const LogDocument &document() const;

    // Appends by the append rule; afterwards the caret stands after the entry, any selection is given up
    // and the view shows the entry (at the next coalesced repaint).
    void appendEntry(const QByteArray &line);
    void appendDumpEntry(const QByteArray &head, const QByteArray &bytes);

    QByteArray text() const;
    qint64 caretPosition() const;
    void setCaretPosition(qint64 position, bool keepAnchor = false);
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    QByteArray selectedText() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora
