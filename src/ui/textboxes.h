#pragma once

#include <QByteArray>
#include <QString>

class QPlainTextEdit;

namespace velmora {

// What a text box holds after its whole text is set: the text up to its first zero byte, with every
// lone CR and every lone LF turned into CR LF.
QByteArray TextBoxText(const QByteArray &text);

// The byte-string text of a text box: its lines joined by CR LF, characters through the code page.
QByteArray BoxBytes(const QPlainTextEdit *box);
// The characters a text box shows for `bytes` as it takes them (TextBoxText), line breaks as LF.
QString TextBoxString(const QByteArray &bytes);
// Sets the whole text as a text box takes it (TextBoxText).
void SetBoxBytes(QPlainTextEdit *box, const QByteArray &bytes);

} // namespace velmora
