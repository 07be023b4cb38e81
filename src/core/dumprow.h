#pragma once

#include <QList>
#include <QtGlobal>

namespace velmora {

// The ways of writing hex dump rows. All write the same text; they differ in the instructions they need.
enum class DumpRowWriter { Portable, Ssse3, Avx512 };

// The writers this processor can run, slowest first: Portable always, the fastest last.
QList<DumpRowWriter> SupportedDumpRowWriters();
// The fastest writer this processor can run, which WriteDumpRows uses.
DumpRowWriter FastestDumpRowWriter();
const char *DumpRowWriterName(DumpRowWriter writer);

// Writes rows [firstRow, firstRow + rowCount) of the dump of the `size` bytes at `data` (HexDump's layout),
// each followed by CR LF: 67 bytes a row. A row past the end of the data is blank, like the dump's last row
// when the size is a multiple of 16.
void WriteDumpRows(const char *data, qsizetype size, qsizetype firstRow, qsizetype rowCount, char *out);
// The same with a given writer, which must be one that SupportedDumpRowWriters() lists.
void WriteDumpRows(DumpRowWriter writer, const char *data, qsizetype size, qsizetype firstRow, qsizetype rowCount,
                   char *out);

} // namespace velmora
