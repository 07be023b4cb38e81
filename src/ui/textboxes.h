#pragma once

#include <QByteArray>

class QPlainTextEdit;

namespace velmora {

// The byte-string text of a text box: its lines joined by CR LF, characters through the code page.
QByteArray BoxBytes(const QPlainTextEdit *box);
// Sets the whole text as a text box takes it: up to the first zero byte, lone CR or LF as line breaks.
void SetBoxBytes(QPlainTextEdit *box, const QByteArray &bytes);

} // namespace velmora
