#include "ui/textboxes.h"

#include "core/codepage.h"

#include <QPlainTextEdit>

namespace velmora {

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
