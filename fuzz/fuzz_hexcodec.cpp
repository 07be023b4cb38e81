// Hex text: encoding then decoding gives the bytes back, and the decoder follows the strict pair rule.
#include "core/hex.h"
#include "fuzzcheck.h"

#include <string_view>

using namespace velmora;

namespace {

int digitValue(char c)
{
    constexpr std::string_view upper = "0123456789ABCDEF";
    constexpr std::string_view lower = "0123456789abcdef";
    if (const size_t at = upper.find(c); at != std::string_view::npos)
        return int(at);
    if (const size_t at = lower.find(c); at != std::string_view::npos)
        return int(at);
    return -1;
}

QByteArray referenceDecode(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype k = 0; 2 * k + 1 < text.size(); ++k) {
        const int high = digitValue(text[2 * k]);
        const int low = digitValue(text[2 * k + 1]);
        out.append(high >= 0 && low >= 0 ? char(high * 16 + low) : '\0');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);

    const QByteArray hex = StrToHex(bytes);
    FUZZ_CHECK(hex.size() == 2 * bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        FUZZ_CHECK(hex[2 * i] == "0123456789ABCDEF"[b >> 4] && hex[2 * i + 1] == "0123456789ABCDEF"[b & 15]);
    }
    FUZZ_CHECK(HexToStr(hex) == bytes);

    const QByteArray decoded = HexToStr(bytes);
    FUZZ_CHECK(decoded == referenceDecode(bytes));
    // Encoding the decoding gives the text back only for an even run of hex digits (in upper case).
    bool allDigits = bytes.size() % 2 == 0;
    for (char c : bytes)
        allDigits = allDigits && digitValue(c) >= 0;
    FUZZ_CHECK((StrToHex(decoded) == bytes.toUpper()) == allDigits);
    return 0;
}
