#include "core/hex.h"

#include "core/dumprow.h"

#include <cstring>

// The loops below are plain code that the compiler vectorizes (at -O3). On x86-64 the two codecs are built
// three times, for AVX-512, for AVX2 and for the baseline processor, and the first call picks the one the
// processor can run. Not target_clones: its resolver runs libgcc's CPU detection, a dozen cpuid instructions
// that a virtual machine traps, at every start of the program, also for a command that never converts hex.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define VELMORA_HEX_DISPATCH 1
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__) // its C _Bool is not C++ to clang
#include <sys/platform/x86.h>
#endif
#endif

namespace velmora {

namespace {

[[gnu::always_inline]] inline void encodeHexLoop(const unsigned char *__restrict in, qsizetype n,
                                                 char *__restrict out)
{
    for (qsizetype i = 0; i < n; ++i) {
        out[2 * i] = HexDigit(in[i] >> 4);
        out[2 * i + 1] = HexDigit(in[i] & 15);
    }
}

// The strict pair rule: a pair gives its byte only when both characters are hex digits, and 0 otherwise.
[[gnu::always_inline]] inline void decodeHexLoop(const unsigned char *__restrict in, qsizetype pairs,
                                                 char *__restrict out)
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

using Codec = void (*)(const unsigned char *__restrict, qsizetype, char *__restrict);

void encodeHexBase(const unsigned char *__restrict in, qsizetype n, char *__restrict out) { encodeHexLoop(in, n, out); }
void decodeHexBase(const unsigned char *__restrict in, qsizetype n, char *__restrict out) { decodeHexLoop(in, n, out); }

#ifdef VELMORA_HEX_DISPATCH
[[gnu::target("arch=x86-64-v4")]] void encodeHexV4(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    encodeHexLoop(in, n, out);
}
[[gnu::target("arch=x86-64-v4")]] void decodeHexV4(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    decodeHexLoop(in, n, out);
}
[[gnu::target("avx2")]] void encodeHexAvx2(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    encodeHexLoop(in, n, out);
}
[[gnu::target("avx2")]] void decodeHexAvx2(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
    decodeHexLoop(in, n, out);
}

// 2 for AVX-512 (x86-64-v4), 1 for AVX2, 0 for the baseline. The C library's loader has already asked the
// processor and the system, so reading its answer costs no cpuid.
int vectorLevel()
{
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__) // its C _Bool is not C++ to clang
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512CD)
        && CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX2)
        && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(F16C)
        && CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(LZCNT) && CPU_FEATURE_ACTIVE(MOVBE))
        return 2;
    return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
#else
    __builtin_cpu_init();
    // Feature by feature: not every compiler knows "x86-64-v4" here; a processor with these has the rest.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2")
        && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma"))
        return 2;
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
}

// Asked once, on the first conversion.
Codec pick(Codec v4, Codec avx2, Codec base)
{
    static const int level = vectorLevel();
    return level == 2 ? v4 : level == 1 ? avx2 : base;
}
#endif

void encodeHex(const unsigned char *__restrict in, qsizetype n, char *__restrict out)
{
#ifdef VELMORA_HEX_DISPATCH
    static const Codec codec = pick(encodeHexV4, encodeHexAvx2, encodeHexBase);
    codec(in, n, out);
#else
    encodeHexBase(in, n, out);
#endif
}

void decodeHex(const unsigned char *__restrict in, qsizetype pairs, char *__restrict out)
{
#ifdef VELMORA_HEX_DISPATCH
    static const Codec codec = pick(decodeHexV4, decodeHexAvx2, decodeHexBase);
    codec(in, pairs, out);
#else
    decodeHexBase(in, pairs, out);
#endif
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
