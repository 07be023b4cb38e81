#include "ui/textboxes.h"

#include "core/codepage.h"
#include "core/linebreaks.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace velmora {

QByteArray TextBoxText(const QByteArray &text)
{
    const qsizetype nul = text.indexOf('\0');
    return NormalizeLineBreaks(QByteArrayView(text).first(nul < 0 ? text.size() : nul), "\r\n");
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
    return NormalizeLineBreaks(TextToBytes(text), "\r\n");
}

QString TextBoxString(const QByteArray &bytes)
{
    return BytesToText(NormalizeLineBreaks(TextBoxText(bytes), "\n"));
}

void SetBoxBytes(QPlainTextEdit *box, const QByteArray &bytes)
{
    box->setPlainText(TextBoxString(bytes));
}

} // namespace velmora
