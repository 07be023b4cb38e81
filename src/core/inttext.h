#pragma once

#include <QByteArray>

namespace velmora {

// Leading spaces, an optional sign, then decimal digits or a hex marker ($, x, X, 0x, 0X) and hex digits;
// nothing may follow. Decimal must fit 32 bits signed; hex may reach FFFFFFFF and wraps to two's complement
// before the sign applies. Anything else gives defaultValue.
qint32 StrToIntDef(const QByteArray &text, qint32 defaultValue);

// Decimal text of a 32-bit integer: "-" for negatives, no "+", no padding.
QByteArray IntToStr(qint32 value);

} // namespace velmora
