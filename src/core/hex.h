#pragma once

#include <QByteArray>

namespace velmora {

// Upper-case digit of a value 0 to 15; computed rather than looked up, so that loops over it vectorize.
constexpr char HexDigit(unsigned value)
{
    return char(value + (value < 10 ? '0' : 'A' - 10));
}

// The value of a hex digit of either case, or -1.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two upper-case hex digits per byte.
QByteArray StrToHex(const QByteArray &bytes);
// Strict pairs from the first character: a pair that is not two hex digits gives 0, an odd last character is dropped.
QByteArray HexToStr(const QByteArray &hexText);
// 16 bytes a row, 65 characters a row, rows joined by CR LF; floor(L/16)+1 rows, so the last row may be blank.
QByteArray HexDump(const QByteArray &bytes);

// The dump's geometry, shared with code that renders dump rows on demand (see dumprow.h for whole rows).
inline constexpr int HexDumpRowWidth = 65;
// A row with its CR LF: the distance from one row of a dump to the next.
inline constexpr int HexDumpLineWidth = HexDumpRowWidth + 2;
inline qsizetype HexDumpRowCount(qsizetype byteCount) { return byteCount / 16 + 1; }
inline qsizetype HexDumpSize(qsizetype byteCount) { return HexDumpLineWidth * HexDumpRowCount(byteCount) - 2; }
// Writes row `row` of the dump of [data, data+size) into out (HexDumpRowWidth bytes, no line break).
void HexDumpRow(const char *data, qsizetype size, qsizetype row, char *out);

} // namespace velmora
