#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// "Version a.b.c Build d", each part in plain decimal.
QByteArray FormatFileVersion(quint16 a, quint16 b, quint16 c, quint16 d);
// The file version that an executable built by this project carries, formatted as above;
// empty when the file carries none or cannot be read.
QByteArray FileVersionText(const QString &executablePath);

} // namespace velmora
