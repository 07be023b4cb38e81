#pragma once

#include <QtGlobal>

namespace velmora {

// Writes `rows` full dump rows (16 bytes each, HexDump's layout), each followed by CR LF, for the bytes
// at `in`: 67 bytes a row. Vector instructions where the processor has them; the same text as HexDump.
void RenderFullDumpRows(const char *in, qsizetype rows, char *out);

} // namespace velmora
