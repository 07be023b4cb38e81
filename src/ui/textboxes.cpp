#include "ui/textboxes.h"

#include "core/codepage.h"

#include <QPlainTextEdit>

namespace velmora {

QByteArray TextBoxText(const QByteArray &text)
{
    const qsizetype nul = text.indexOf('\0');
    const qsizetype n = nul < 0 ? text.size() : nul;
    QByteArray out;
    out.reserve(n + n / 8);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.append("\r\n");
            if (i + 1 < n && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n");
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray BoxBytes(const QPlainTextEdit *box)
{
    QByteArray bytes = TextToBytes(box->toPlainText());
    return bytes.replace('\n', "\r\n");
}

void SetBoxBytes(QPlainTextEdit *box, const QByteArray &bytes)
{
    QByteArray text = TextBoxText(bytes);
    box->setPlainText(BytesToText(text.replace("\r\n", "\n")));
}

} // namespace velmora
