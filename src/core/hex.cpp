#include "core/hex.h"

#include "core/dumprow.h"

#include <cstring>

// The loops below are plain code that the compiler vectorizes (at -O3). On x86-64 the two codecs are built
// twice, for AVX2 and for the baseline processor, and the loader picks the one the processor can run.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define VELMORA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VELMORA_VECTOR_CLONES
#endif

namespace velmora {

namespace {

VELMORA_VECTOR_CLONES
void encodeHex(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    for (qsizetype i = 0; i < n; ++i) {
        out[2 * i] = HexDigit(in[i] >> 4);
        out[2 * i + 1] = HexDigit(in[i] & 15);
    }
}

// The strict pair rule: a pair gives its byte only when both characters are hex digits, and 0 otherwise.
VELMORA_VECTOR_CLONES
void decodeHex(const unsigned char *__restrict in, qsizetype pairs, char *__restrict out)
{
    for (qsizetype k = 0; k < pairs; ++k) {
        // d: the value of a decimal digit; x: the value minus 10 of a letter digit, either case
        const unsigned char d1 = in[2 * k] - '0', x1 = (in[2 * k] | 0x20) - 'a';
        const unsigned char d2 = in[2 * k + 1] - '0', x2 = (in[2 * k + 1] | 0x20) - 'a';
        const bool valid = (d1 < 10 || x1 < 6) && (d2 < 10 || x2 < 6);
        const unsigned char hi = d1 < 10 ? d1 : x1 + 10;
        const unsigned char lo = d2 < 10 ? d2 : x2 + 10;
        out[k] = valid ? char(hi << 4 | lo) : char(0);
    }
}

} // namespace

QByteArray StrToHex(const QByteArray &bytes)
{
    QByteArray out(2 * bytes.size(), Qt::Uninitialized);
    encodeHex(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(), out.data());
    return out;
}

QByteArray HexToStr(const QByteArray &hexText)
{
    QByteArray out(hexText.size() / 2, Qt::Uninitialized);
    decodeHex(reinterpret_cast<const unsigned char *>(hexText.constData()), out.size(), out.data());
    return out;
}

void HexDumpRow(const char *data, qsizetype size, qsizetype row, char *out)
{
    if (row * 16 >= size) {
        std::memset(out, ' ', HexDumpRowWidth);
        return;
    }
    char line[HexDumpLineWidth];
    WriteDumpRows(data, size, row, 1, line);
    std::memcpy(out, line, HexDumpRowWidth);
}

QByteArray HexDump(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    QByteArray out(HexDumpSize(size), Qt::Uninitialized);
    // floor(size / 16) + 1 rows: every row but the last is full and ends with CR LF; the last is never full.
    const qsizetype fullRows = size / 16;
    WriteDumpRows(bytes.constData(), size, 0, fullRows, out.data());
    HexDumpRow(bytes.constData(), size, fullRows, out.data() + fullRows * HexDumpLineWidth);
    return out;
}

} // namespace velmora
