#pragma once

#include <QByteArray>

namespace velmora::fuzz {

// The hex dump written out plainly, cell by cell: 16 bytes a row, floor(L/16)+1 rows of 65 characters
// joined by CR LF; bytes below 29 show as "~" in the character column.
inline QByteArray referenceDumpRow(const QByteArray &bytes, qsizetype row)
{
    QByteArray out;
    for (qsizetype p = 16 * row; p < 16 * row + 16; ++p) {
        if (p < bytes.size())
            out += QByteArray(1, "0123456789ABCDEF"[uchar(bytes[p]) / 16]) + "0123456789ABCDEF"[uchar(bytes[p]) % 16] + ' ';
        else
            out += "   ";
    }
    out += ' ';
    for (qsizetype p = 16 * row; p < 16 * row + 16; ++p)
        out += p < bytes.size() ? (uchar(bytes[p]) >= 29 ? bytes[p] : '~') : ' ';
    return out;
}

inline QByteArray referenceDump(const QByteArray &bytes)
{
    QByteArray out;
    const qsizetype rows = bytes.size() / 16 + 1;
    for (qsizetype r = 0; r < rows; ++r) {
        out += referenceDumpRow(bytes, r);
        if (r + 1 < rows)
            out += "\r\n";
    }
    return out;
}

} // namespace velmora::fuzz
