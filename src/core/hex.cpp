#include "core/hex.h"

#include <array>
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

// Upper-case digit of a value 0 to 15; computed rather than looked up, so that loops over it vectorize.
constexpr char hexDigit(unsigned value)
{
    return char(value + (value < 10 ? '0' : 'A' - 10));
}

constexpr char dumpChar(unsigned char byte)
{
    return byte >= 29 ? char(byte) : '~';
}

// Each byte's dump cell, two digits and two blanks, so that one 4-byte store writes a cell; the second
// blank is overwritten by the next cell or is the separator after the last one.
constexpr std::array<char, 256 * 4> HexCells = [] {
    std::array<char, 256 * 4> cells{};
    for (unsigned b = 0; b < 256; ++b) {
        cells[4 * b] = hexDigit(b >> 4);
        cells[4 * b + 1] = hexDigit(b & 15);
        cells[4 * b + 2] = cells[4 * b + 3] = ' ';
    }
    return cells;
}();

VELMORA_VECTOR_CLONES
void encodeHex(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    for (qsizetype i = 0; i < n; ++i) {
        out[2 * i] = hexDigit(in[i] >> 4);
        out[2 * i + 1] = hexDigit(in[i] & 15);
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

// Rows of 16 bytes, each followed by CR LF. (AVX2 does not speed this one up: the cell stores bound it.)
void dumpFullRows(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += HexDumpRowWidth + 2) {
        for (int i = 0; i < 16; ++i)
            std::memcpy(out + 3 * i, &HexCells[4 * in[i]], 4);
        for (int i = 0; i < 16; ++i)
            out[49 + i] = dumpChar(in[i]);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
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
    const qsizetype start = row * 16;
    const qsizetype count = start >= size ? 0 : qMin<qsizetype>(16, size - start);
    if (count == 16) {
        char line[HexDumpRowWidth + 2]; // the row and its CR LF
        dumpFullRows(reinterpret_cast<const unsigned char *>(data + start), 1, line);
        std::memcpy(out, line, HexDumpRowWidth);
        return;
    }
    std::memset(out, ' ', HexDumpRowWidth);
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[start + i]);
        out[3 * i] = hexDigit(b >> 4);
        out[3 * i + 1] = hexDigit(b & 15);
        out[49 + i] = dumpChar(b);
    }
}

QByteArray HexDump(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    QByteArray out(HexDumpSize(size), Qt::Uninitialized);
    // floor(size / 16) + 1 rows: every row but the last is full and ends with CR LF; the last is never full.
    const qsizetype fullRows = size / 16;
    dumpFullRows(reinterpret_cast<const unsigned char *>(bytes.constData()), fullRows, out.data());
    HexDumpRow(bytes.constData(), size, fullRows, out.data() + fullRows * (HexDumpRowWidth + 2));
    return out;
}

} // namespace velmora
