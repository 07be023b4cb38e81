#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace velmora {

// Every line break of the text (CR LF, a lone CR or a lone LF) written as `lineBreak`: CR LF for the
// byte strings the program keeps, LF for the text a text box takes.
QByteArray NormalizeLineBreaks(QByteArrayView text, QByteArrayView lineBreak);

} // namespace velmora
