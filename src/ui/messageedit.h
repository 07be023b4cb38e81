#pragma once

#include <QPlainTextEdit>

namespace velmora {

class HexPairMarks;

// The message box. While hex marks are on, every character that the hex pair rule turns into 00 (a pair
// that is not two hex digits) or drops (a lone last character) is underlined as a spell checker does, with
// the reason as its tooltip; a line break, whose CR LF always spoils a pair, is marked after the line's end.
// The text itself, and so what goes on the wire, is never changed.
class MessageEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MessageEdit(QWidget *parent = nullptr);
    ~MessageEdit() override;

    void setHexMarks(bool on);
    bool hexMarks() const;

    // The reason shown at a point of the viewport, or an empty text where nothing is marked.
    QString markAt(const QPoint &viewportPos) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    QRectF breakMarkRect(const QTextBlock &block) const;

    HexPairMarks *m_marks = nullptr;
};

} // namespace velmora
