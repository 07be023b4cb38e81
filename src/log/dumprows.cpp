/*
 * Turns 16-byte blocks of log data into hex dump text rows, each ended by CR LF, picking a vector
 * path or a byte-by-byte path on the first call. The Shuffle masks, built at compile time, say
 * where each digit and blank of a row's hex cells comes from. renderSsse3 loads them once, then
 * builds every row from shuffles. renderPortable hands each row to HexDumpRow. Both advance `in`
 * by 16 and `out` by RowBytes per row, so `in` must hold rows × 16 bytes and `out` rows ×
 * RowBytes.
 */
#include "log/dumprows.h"

#include "core/hex.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELMORA_DUMP_SSSE3 1
#endif

namespace velmora {

namespace {

// The text row plus CR LF: 48 hex bytes, a space and 16 characters make 65, so 67 in all.
constexpr qsizetype RowBytes = HexDumpRowWidth + 2;

void renderPortable(const char *in, qsizetype rows, char *out)
{
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += RowBytes) {
        HexDumpRow(in, 16, 0, out);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
    }
}

#ifdef VELMORA_DUMP_SSSE3

// The hex part of a row is 16 cells "XY " in 48 bytes, written as three 16-byte stores. Each store
// picks digits from the interleaved digit vectors of bytes 0-7 (first) and 8-15 (second); blanks come
// from a mask where neither picks.
struct Shuffle {
    std::array<std::array<signed char, 16>, 3> first{};
    std::array<std::array<signed char, 16>, 3> second{};
    std::array<std::array<char, 16>, 3> blanks{};
    constexpr Shuffle()
    {
        for (int p = 0; p < 48; ++p) {
            const int c = p / 3;
            const int k = p % 3;
            // An index with its top bit set makes _mm_shuffle_epi8 write zero, so ORing the three
            // picks leaves exactly one source for each byte.
            signed char a = -128;
            signed char b = -128;
            char blank = 0;
            // For example, p = 25 gives c = 8 and k = 1, so b = 1 (byte 8's low digit), stored at
            // position 9 of the second store.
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

constexpr Shuffle Masks;

inline __m128i load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

__attribute__((target("ssse3"))) void renderSsse3(const char *in, qsizetype rows, char *out)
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
    for (qsizetype r = 0; r < rows; ++r, in += 16, out += RowBytes) {
        const __m128i v = load(in);
        // The 16-bit shift pulls the next byte's bits into the top nibble; the 0x0F mask drops
        // them. For example, 0x3A gives '3' and 'A'.
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
        // Interleaving gives high and low digits in pairs, which the 2*c+k indices expect.
        const __m128i a = _mm_unpacklo_epi8(high, low);
        const __m128i b = _mm_unpackhi_epi8(high, low);
        for (int i = 0; i < 3; ++i) {
            const __m128i cells = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, first[i]), _mm_shuffle_epi8(b, second[i])),
                                               blanks[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), cells);
        }
        out[48] = ' ';
        // Bytes 0 to 28 show as "~".
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        const __m128i shown = _mm_or_si128(_mm_and_si128(control, tilde), _mm_andnot_si128(control, v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 49), shown);
        out[HexDumpRowWidth] = '\r';
        out[HexDumpRowWidth + 1] = '\n';
    }
}

#endif

} // namespace

void RenderFullDumpRows(const char *in, qsizetype rows, char *out)
{
#ifdef VELMORA_DUMP_SSSE3
    // The static is initialised once, so the processor is queried only on the first call.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        renderSsse3(in, rows, out);
        return;
    }
#endif
    renderPortable(in, rows, out);
}

} // namespace velmora
