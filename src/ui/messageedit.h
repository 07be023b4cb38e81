#pragma once

#include <QByteArray>
#include <QPlainTextEdit>

class QFrame;
class QLabel;
class QPushButton;

namespace velmora {

class HexPairMarks;

// Hex pairs written apart, as a log or a datasheet shows them ("0D 0A", "0x0D, 0x0A"): the text without its
// separators (blanks, tabs, commas and the 0x before a pair), line breaks kept. A null array when the text is
// anything but such pairs, or has no separator.
QByteArray WithoutHexSeparators(const QByteArray &text);
// Whether the separators of such a text change the bytes HexToStr gives: they take pair places, so a pair
// that holds one is sent as 00.
bool HexSeparatorsSent(const QByteArray &text);

// The message box. While hex marks are on, every character that the hex pair rule turns into 00 (a pair
// that is not two hex digits) or drops (a lone last character) is underlined as a spell checker does, with
// the reason as its tooltip; a line break, whose CR LF always spoils a pair, is marked after the line's end.
// The text itself, and so what goes on the wire, is never changed on its own: where the hex text is pairs
// written apart, a note under the text says so and offers to take the separators out, as one step the user
// can undo.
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

    // The note "Separators between pairs are sent as 00 bytes", shown while hex marks are on and the text
    // is pairs whose separators change what is sent.
    QFrame *separatorNote() const { return m_note; }
    // Takes out the separators the note speaks of, as one edit; nothing when the note has nothing to say.
    void removeHexSeparators();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRectF breakMarkRect(const QTextBlock &block) const;
    void updateSeparatorNote();
    // The note stands between the text and the horizontal scroll bar, in a margin kept for it.
    void placeSeparatorNote();

    HexPairMarks *m_marks = nullptr;
    QFrame *m_note = nullptr;
    QLabel *m_noteText = nullptr;
    QPushButton *m_removeSeparators = nullptr;
};

} // namespace velmora
