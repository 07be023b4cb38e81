// The hex dump and every dump row writer this processor can run against the dump written out plainly:
// row count, row widths and every character, for any data at any offset and any range of rows.
#include "core/dumprow.h"
#include "core/hex.h"
#include "fuzzcheck.h"
#include "referencedump.h"

#include <memory>

using namespace velmora;

// Names the writers under test in the log, so a run on a processor without AVX-512 says so.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::fprintf(stderr, "dump row writers:");
    for (const DumpRowWriter writer : SupportedDumpRowWriters())
        std::fprintf(stderr, " %s", DumpRowWriterName(writer));
    std::fprintf(stderr, "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first two bytes pick the range of rows; the data runs to the end of libFuzzer's buffer, so a
    // writer reading past it is caught.
    if (size < 2)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data) + 2;
    const auto length = qsizetype(size - 2);
    const QByteArray copy(bytes, length);
    const QByteArray expected = fuzz::referenceDump(copy);

    const QByteArray dump = HexDump(copy);
    const qsizetype rows = length / 16 + 1;
    FUZZ_CHECK(HexDumpRowCount(length) == rows);
    FUZZ_CHECK(dump.size() == 67 * rows - 2 && HexDumpSize(length) == dump.size());
    FUZZ_CHECK(dump.count("\r\n") == rows - 1);
    for (qsizetype r = 0; r < rows; ++r)
        FUZZ_CHECK(dump.indexOf("\r\n", r * 67) == (r + 1 < rows ? r * 67 + 65 : -1));
    FUZZ_CHECK(dump == expected);

    const qsizetype row = data[0] % (rows + 2);
    char cell[HexDumpRowWidth];
    HexDumpRow(bytes, length, row, cell);
    FUZZ_CHECK(QByteArray(cell, HexDumpRowWidth) == fuzz::referenceDumpRow(copy, row));

    // Rows past the data are blank; the output buffer is sized exactly, so a write past it is caught too.
    const qsizetype firstRow = data[0] % (rows + 2);
    const qsizetype rowCount = data[1] % (rows + 3 - firstRow);
    QByteArray wanted;
    for (qsizetype r = firstRow; r < firstRow + rowCount; ++r)
        wanted += fuzz::referenceDumpRow(copy, r) + "\r\n";
    for (const DumpRowWriter writer : SupportedDumpRowWriters()) {
        const auto out = std::make_unique<char[]>(size_t(67 * rowCount));
        WriteDumpRows(writer, bytes, length, firstRow, rowCount, out.get());
        if (QByteArray(out.get(), 67 * rowCount) != wanted) {
            std::fprintf(stderr, "writer %s, rows %lld + %lld of %lld bytes\n", DumpRowWriterName(writer),
                         qlonglong(firstRow), qlonglong(rowCount), qlonglong(length));
            FUZZ_CHECK(false);
        }
    }
    return 0;
}
