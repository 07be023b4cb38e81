/*
 * Parses and prints 32-bit integers as text; StrToIntDef scans by hand and answers the caller's
 * default for anything malformed or out of range.
 */
#include "core/inttext.h"

#include "core/hex.h"

namespace velmora {

qint32 StrToIntDef(const QByteArray &text, qint32 defaultValue)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A lone sign, or spaces only, gives the default.
    if (i >= n)
        return defaultValue;

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return defaultValue;

    quint64 value = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = HexDigitValue(text[i]);
            if (d < 0)
                return defaultValue;
            value = value * 16 + quint64(d);
            // Checked after every digit, so the 64-bit accumulator can never overflow.
            if (value > 0xFFFFFFFFull)
                return defaultValue;
        }
        // Example: "-$1" gives bits 0xFFFFFFFF, which is -1, and "$FFFFFFFF" gives -1 as well.
        const quint32 bits = negative ? quint32(0) - quint32(value) : quint32(value);
        return qint32(bits);
    }

    // The negative limit is one larger, so "-2147483648" parses while "2147483648" gives the
    // default.
    const quint64 limit = negative ? 2147483648ull : 2147483647ull;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return defaultValue;
        value = value * 10 + quint64(c - '0');
        if (value > limit)
            return defaultValue;
    }
    // Negating through 64 bits keeps -2147483648 in range.
    return negative ? qint32(-qint64(value)) : qint32(value);
}

QByteArray IntToStr(qint32 value)
{
    return QByteArray::number(value);
}

} // namespace velmora
