#include "core/dumprow.h"

#include "core/hex.h"

#include <array>
#include <cstdint>
#include <cstring>

// The vector writers are compiled for their instruction sets whatever the build's baseline, and picked at
// run time by what the processor reports.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_DUMP_X86 1
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__) // its C _Bool is not C++ to clang
// The C library's loader has asked the processor already; __builtin_cpu_supports would bring libgcc's own
// detection, run at every start of the program.
#include <sys/platform/x86.h>
#define VELMORA_CPU_HAS(glibcName, gccName) CPU_FEATURE_ACTIVE(glibcName)
#else
#define VELMORA_CPU_HAS(glibcName, gccName) __builtin_cpu_supports(gccName)
#endif
#endif

namespace velmora {

namespace {

// A writer's core: `rows` full rows of 16 bytes from `in`, each followed by CR LF, HexDumpLineWidth bytes a row.
// Each writes exactly that many bytes and reads exactly 16 bytes a row.
using FullRows = void (*)(const unsigned char *in, qsizetype rows, char *out);

// Bytes 0 to 28 show as '~'.
constexpr char dumpChar(unsigned char byte)
{
    return byte >= 29 ? char(byte) : '~';
}

// Each byte's dump cell, two digits and two blanks, so that one 4-byte store writes a cell; the second
// blank is overwritten by the next cell or is the separator after the last one.
constexpr std::array<char, 256 * 4> HexCells = [] {
    std::array<char, 256 * 4> cells{};
    for (unsigned b = 0; b < 256; ++b) {
        cells[4 * b] = HexDigit(b >> 4);
        cells[4 * b + 1] = HexDigit(b & 15);
        cells[4 * b + 2] = cells[4 * b + 3] = ' ';
    }
    return cells;
}();

void portableRows(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += HexDumpLineWidth) {
        for (int i = 0; i < 16; ++i)
            std::memcpy(out + 3 * i, &HexCells[4 * in[i]], 4);
        for (int i = 0; i < 16; ++i)
            out[49 + i] = dumpChar(in[i]);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
    }
}

#ifdef VELMORA_DUMP_X86

// The hex part of a row is 16 cells "XY " in 48 bytes, written as three 16-byte stores. Each store
// picks digits from the interleaved digit vectors of bytes 0-7 (first) and 8-15 (second); blanks come
// from a mask where neither picks.
struct Ssse3Masks {
    std::array<std::array<signed char, 16>, 3> first{};
    std::array<std::array<signed char, 16>, 3> second{};
    std::array<std::array<char, 16>, 3> blanks{};
    constexpr Ssse3Masks()
    {
        for (int p = 0; p < 48; ++p) {
            const int c = p / 3;
            const int k = p % 3;
            signed char a = -128;
            signed char b = -128;
            char blank = 0;
            if (k == 2)
                blank = ' ';
            else if (c < 8)
                a = static_cast<signed char>(2 * c + k);
            else
                b = static_cast<signed char>(2 * (c - 8) + k);
            first[size_t(p / 16)][size_t(p % 16)] = a;
            second[size_t(p / 16)][size_t(p % 16)] = b;
            blanks[size_t(p / 16)][size_t(p % 16)] = blank;
        }
    }
};

constexpr Ssse3Masks Masks;

inline __m128i load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

__attribute__((target("ssse3")))
void ssse3Rows(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i below = _mm_set1_epi8(28);
    const __m128i tilde = _mm_set1_epi8('~');
    __m128i first[3];
    __m128i second[3];
    __m128i blanks[3];
    for (int i = 0; i < 3; ++i) {
        first[i] = load(Masks.first[size_t(i)].data());
        second[i] = load(Masks.second[size_t(i)].data());
        blanks[i] = load(Masks.blanks[size_t(i)].data());
    }
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += HexDumpLineWidth) {
        const __m128i v = load(in);
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
        const __m128i a = _mm_unpacklo_epi8(high, low);
        const __m128i b = _mm_unpackhi_epi8(high, low);
        for (int i = 0; i < 3; ++i) {
            const __m128i cells = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, first[i]), _mm_shuffle_epi8(b, second[i])),
                                               blanks[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), cells);
        }
        out[48] = ' ';
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v); // v <= 28
        const __m128i shown = _mm_or_si128(_mm_and_si128(control, tilde), _mm_andnot_si128(control, v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 49), shown);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
    }
}

// Four rows (64 input bytes) make 268 output bytes, written as four 64-byte stores and a 16-byte store
// that ends the group, so nothing is written outside it. Each store's bytes come from one masked two-table
// byte permute: the first table holds the digits of rows 0 and 1 (stores 0 and 1) or of rows 2 and 3 (the
// others), high digits then low; the second the characters of all four rows. A blank, CR or LF is in
// neither table: its mask bit is clear and its index byte is the character itself, which the permute
// passes through.
constexpr int GroupOutput = 4 * HexDumpLineWidth;
constexpr std::array<int, 5> GroupStoreAt = {0, 64, 128, 192, GroupOutput - 16};

struct GroupStore {
    alignas(64) std::array<unsigned char, 64> index{};
    std::uint64_t fromTables = 0; // bit j: byte j comes from the tables
};

constexpr std::array<GroupStore, 5> GroupStores = [] {
    std::array<GroupStore, 5> stores{};
    for (int s = 0; s < 5; ++s) {
        for (int j = 0; j < 64 && GroupStoreAt[s] + j < GroupOutput; ++j) {
            const int row = (GroupStoreAt[s] + j) / HexDumpLineWidth;
            const int p = (GroupStoreAt[s] + j) % HexDumpLineWidth; // position in the row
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
void avx512RowGroups(const unsigned char *__restrict in, qsizetype groups, char *__restrict out)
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

// Groups of four rows by byte permutes; the one to three rows left over by the SSSE3 writer, which every
// processor with these instructions has.
void avx512Rows(const unsigned char *__restrict in, qsizetype rows, char *__restrict out)
{
    const qsizetype groups = rows / 4;
    avx512RowGroups(in, groups, out);
    if (rows > 4 * groups)
        ssse3Rows(in + 64 * groups, rows - 4 * groups, out + GroupOutput * groups);
}

#endif // VELMORA_DUMP_X86

bool supports(DumpRowWriter writer)
{
    switch (writer) {
    case DumpRowWriter::Portable:
        return true;
#ifdef VELMORA_DUMP_X86
    case DumpRowWriter::Ssse3:
        return VELMORA_CPU_HAS(SSSE3, "ssse3");
    case DumpRowWriter::Avx512:
        return VELMORA_CPU_HAS(SSSE3, "ssse3") && VELMORA_CPU_HAS(AVX512F, "avx512f")
            && VELMORA_CPU_HAS(AVX512BW, "avx512bw") && VELMORA_CPU_HAS(AVX512VL, "avx512vl")
            && VELMORA_CPU_HAS(AVX512_VBMI, "avx512vbmi");
#else
    case DumpRowWriter::Ssse3:
    case DumpRowWriter::Avx512:
        return false;
#endif
    }
    return false;
}

FullRows fullRowsOf(DumpRowWriter writer)
{
    Q_ASSERT(supports(writer));
    switch (writer) {
    case DumpRowWriter::Portable:
        break;
#ifdef VELMORA_DUMP_X86
    case DumpRowWriter::Ssse3:
        return ssse3Rows;
    case DumpRowWriter::Avx512:
        return avx512Rows;
#else
    case DumpRowWriter::Ssse3:
    case DumpRowWriter::Avx512:
        break;
#endif
    }
    return portableRows;
}

FullRows fastestFullRows()
{
    static const FullRows fastest = fullRowsOf(FastestDumpRowWriter());
    return fastest;
}

void writeRows(FullRows fullRows, const char *data, qsizetype size, qsizetype firstRow, qsizetype rowCount,
               char *out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    const qsizetype fullCount = size / 16;
    qsizetype row = firstRow;
    const qsizetype end = firstRow + rowCount;
    if (row < fullCount) {
        const qsizetype n = qMin(end, fullCount) - row;
        fullRows(in + 16 * row, n, out);
        out += HexDumpLineWidth * n;
        row += n;
    }
    // The short last row and any blank ones: the writer works on a padded copy, then the cells and
    // characters past the data are blanked.
    for (; row < end; ++row, out += HexDumpLineWidth) {
        const qsizetype count = row == fullCount ? size % 16 : 0;
        if (count == 0) {
            std::memset(out, ' ', HexDumpRowWidth);
            out[HexDumpRowWidth] = '\r';
            out[HexDumpRowWidth + 1] = '\n';
            continue;
        }
        unsigned char padded[16] = {};
        std::memcpy(padded, in + 16 * row, size_t(count));
        fullRows(padded, 1, out);
        std::memset(out + 3 * count, ' ', size_t(48 - 3 * count));
        std::memset(out + 49 + count, ' ', size_t(16 - count));
    }
}

} // namespace

QList<DumpRowWriter> SupportedDumpRowWriters()
{
    QList<DumpRowWriter> writers;
    for (const DumpRowWriter w : {DumpRowWriter::Portable, DumpRowWriter::Ssse3, DumpRowWriter::Avx512}) {
        if (supports(w))
            writers.append(w);
    }
    return writers;
}

DumpRowWriter FastestDumpRowWriter()
{
    static const DumpRowWriter fastest = SupportedDumpRowWriters().constLast();
    return fastest;
}

const char *DumpRowWriterName(DumpRowWriter writer)
{
    switch (writer) {
    case DumpRowWriter::Portable:
        return "portable";
    case DumpRowWriter::Ssse3:
        return "SSSE3";
    case DumpRowWriter::Avx512:
        return "AVX-512 VBMI";
    }
    return "?";
}

void WriteDumpRows(const char *data, qsizetype size, qsizetype firstRow, qsizetype rowCount, char *out)
{
    writeRows(fastestFullRows(), data, size, firstRow, rowCount, out);
}

void WriteDumpRows(DumpRowWriter writer, const char *data, qsizetype size, qsizetype firstRow, qsizetype rowCount,
                   char *out)
{
    writeRows(fullRowsOf(writer), data, size, firstRow, rowCount, out);
}

} // namespace velmora
