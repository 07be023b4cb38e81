#include "core/hex.h"

#include <array>
#include <cstdint>
#include <cstring>

// The loops below are plain code that the compiler vectorizes (at -O3). On x86-64 the two codecs are built
// twice, for AVX2 and for the baseline processor, and the loader picks the one the processor can run.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define VELMORA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VELMORA_VECTOR_CLONES
#endif

// The dump has its own AVX-512 writer (byte permutes), chosen at run time; see dumpRowGroups.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_DUMP_AVX512 1
#include <immintrin.h>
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

constexpr int DumpLineWidth = HexDumpRowWidth + 2; // a row and its CR LF

// Rows of 16 bytes, each followed by CR LF, on any processor. (AVX2 does not speed this one up: the cell
// stores bound it.)
void dumpRowsByTable(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += DumpLineWidth) {
        for (int i = 0; i < 16; ++i)
            std::memcpy(out + 3 * i, &HexCells[4 * in[i]], 4);
        for (int i = 0; i < 16; ++i)
            out[49 + i] = dumpChar(in[i]);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
    }
}

#ifdef VELMORA_DUMP_AVX512

// Four rows (64 input bytes) make 268 output bytes, written as four 64-byte stores and a 16-byte store
// that ends the group, so nothing is written outside it. Each store's bytes come from one masked two-table
// byte permute: the first table holds the digits of rows 0 and 1 (stores 0 and 1) or of rows 2 and 3 (the
// others), high digits then low; the second the characters of all four rows. A blank, CR or LF is in
// neither table: its mask bit is clear and its index byte is the character itself, which the permute
// passes through.
constexpr int GroupOutput = 4 * DumpLineWidth;
constexpr std::array<int, 5> GroupStoreAt = {0, 64, 128, 192, GroupOutput - 16};

struct GroupStore {
    alignas(64) std::array<unsigned char, 64> index{};
    std::uint64_t fromTables = 0; // bit j: byte j comes from the tables
};

constexpr std::array<GroupStore, 5> GroupStores = [] {
    std::array<GroupStore, 5> stores{};
    for (int s = 0; s < 5; ++s) {
        for (int j = 0; j < 64 && GroupStoreAt[s] + j < GroupOutput; ++j) {
            const int row = (GroupStoreAt[s] + j) / DumpLineWidth;
            const int p = (GroupStoreAt[s] + j) % DumpLineWidth; // position in the row
            const int cell = p / 3;
            int index = -1;
            if (p < 48 && p % 3 == 0)
                index = 16 * (row % 2) + cell; // high digit
            else if (p < 48 && p % 3 == 1)
                index = 32 + 16 * (row % 2) + cell; // low digit
            else if (p >= 49 && p < HexDumpRowWidth)
                index = 64 + 16 * row + p - 49; // character
            if (index >= 0) {
                stores[s].index[j] = static_cast<unsigned char>(index);
                stores[s].fromTables |= std::uint64_t(1) << j;
            } else {
                stores[s].index[j] = p == HexDumpRowWidth ? '\r' : p == HexDumpRowWidth + 1 ? '\n' : ' ';
            }
        }
    }
    return stores;
}();

// GCC 12 warns about the deliberately undefined placeholders inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
void dumpRowGroups(const unsigned char *__restrict in, qsizetype groups, char *__restrict out)
{
    const __m512i digits = _mm512_broadcast_i32x4(_mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                                                 'A', 'B', 'C', 'D', 'E', 'F'));
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512i index[5];
    __mmask64 fromTables[5];
    for (int s = 0; s < 5; ++s) {
        index[s] = _mm512_load_si512(GroupStores[s].index.data());
        fromTables[s] = GroupStores[s].fromTables;
    }
    for (qsizetype g = 0; g < groups; ++g, in += 64, out += GroupOutput) {
        const __m512i bytes = _mm512_loadu_si512(in);
        const __m512i high = _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble));
        const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(bytes, nibble));
        const __m512i chars = _mm512_mask_blend_epi8(_mm512_cmplt_epu8_mask(bytes, _mm512_set1_epi8(29)), bytes,
                                                     _mm512_set1_epi8('~'));
        // 128-bit lanes: the digits of rows 0 and 1, then of rows 2 and 3.
        const __m512i digits01 = _mm512_shuffle_i64x2(high, low, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512i digits23 = _mm512_shuffle_i64x2(high, low, _MM_SHUFFLE(3, 2, 3, 2));
        _mm512_storeu_si512(out, _mm512_mask2_permutex2var_epi8(digits01, index[0], fromTables[0], chars));
        _mm512_storeu_si512(out + 64, _mm512_mask2_permutex2var_epi8(digits01, index[1], fromTables[1], chars));
        _mm512_storeu_si512(out + 128, _mm512_mask2_permutex2var_epi8(digits23, index[2], fromTables[2], chars));
        _mm512_storeu_si512(out + 192, _mm512_mask2_permutex2var_epi8(digits23, index[3], fromTables[3], chars));
        const __m512i end = _mm512_mask2_permutex2var_epi8(digits23, index[4], fromTables[4], chars);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + GroupStoreAt[4]), _mm512_castsi512_si128(end));
    }
}

#pragma GCC diagnostic pop

#endif

void dumpFullRows(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
#ifdef VELMORA_DUMP_AVX512
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
        const qsizetype groups = rows / 4;
        dumpRowGroups(in, groups, out);
        in += 64 * groups;
        out += GroupOutput * groups;
        rows -= 4 * groups;
    }
#endif
    dumpRowsByTable(in, rows, out);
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
        char line[DumpLineWidth];
        dumpRowsByTable(reinterpret_cast<const unsigned char *>(data + start), 1, line);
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
    HexDumpRow(bytes.constData(), size, fullRows, out.data() + fullRows * DumpLineWidth);
    return out;
}

} // namespace velmora
