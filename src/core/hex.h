#pragma once

#include <QByteArray>

namespace velmora {

// Two upper-case hex digits per byte.
QByteArray StrToHex(const QByteArray &bytes);
// Strict pairs from the first character: a pair that is not two hex digits gives 0, an odd last character is dropped.
QByteArray HexToStr(const QByteArray &hexText);
// 16 bytes a row, 65 characters a row, rows joined by CR LF; floor(L/16)+1 rows, so the last row may be blank.
QByteArray HexDump(const QByteArray &bytes);

// The dump's geometry, shared with code that renders dump rows on demand (see dumprow.h for whole rows).
inline constexpr int HexDumpRowWidth = 65;
inline qsizetype HexDumpRowCount(qsizetype byteCount) { return byteCount / 16 + 1; }
inline qsizetype HexDumpSize(qsizetype byteCount) { return 67 * HexDumpRowCount(byteCount) - 2; }
// Writes row `row` of the dump of [data, data+size) into out (HexDumpRowWidth bytes, no line break).
void HexDumpRow(const char *data, qsizetype size, qsizetype row, char *out);

} // namespace velmora
