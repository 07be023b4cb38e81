#include "ui/textboxes.h"

#include "core/codepage.h"

#include <QPlainTextEdit>
#include <QTextDocument>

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
    // toPlainText() would turn every no-break space (byte A0 of the code page) into a blank; the raw text
    // keeps it, and only the document's own line separators become line breaks.
    QString text = box->document()->toRawText();
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0xFDD0 || u == 0xFDD1)
            c = QLatin1Char('\n');
    }
    QByteArray bytes = TextToBytes(text);
    return bytes.replace('\n', "\r\n");
}

void SetBoxBytes(QPlainTextEdit *box, const QByteArray &bytes)
{
    QByteArray text = TextBoxText(bytes);
    box->setPlainText(BytesToText(text.replace("\r\n", "\n")));
}

} // namespace velmora
