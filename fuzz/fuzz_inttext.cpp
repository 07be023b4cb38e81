// The integer-text rule against a plain reading of it, and decimal text read back.
#include "core/inttext.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>

using namespace velmora;

namespace {

// Digits without their leading zeros compared as text against the limit, so no arithmetic can overflow.
std::optional<qint32> referenceRead(const std::string &text)
{
    // Leading spaces are skipped; empty text, or text of spaces only, has no reading, so the
    // default is expected.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    // At most one sign is taken; only "-" makes the number negative.
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    const std::string rest = text.substr(i);
    std::string digits;
    int base = 10;
    // Hex is read only when a marker is followed by at least one character and every remaining
    // character is a hex digit: "$1F" reads as 31, while "$" alone or "0x1G" fall through to the
    // decimal test and fail it.
    for (const char *marker : {"0x", "0X", "$", "x", "X"}) {
        const std::string m(marker);
        if (rest.size() > m.size() && rest.compare(0, m.size(), m) == 0
            && rest.find_first_not_of("0123456789abcdefABCDEF", m.size()) == std::string::npos) {
            digits = rest.substr(m.size());
            base = 16;
            break;
        }
    }
    if (base == 10) {
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        digits = rest;
    }
    // Leading zeros are stripped so that length alone decides range below; all zeros become "0".
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    // Up to 8 significant hex digits are taken as 32 bits and wrap: "0xFFFFFFFF" and "-$1" both
    // read as -1.
    if (base == 16) {
        if (digits.size() > 8)
            return std::nullopt;
        const auto bits = quint32(std::stoul(digits, nullptr, 16));
        return qint32(negative ? 0u - bits : bits);
    }
    // Digit strings of equal length compare as numbers when compared as text; "2147483648" is out
    // of range unless negative, where it gives the lowest qint32.
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return std::nullopt;
    const long long value = std::stoll(digits);
    return qint32(negative ? -value : value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto defaultValue = input.ConsumeIntegral<qint32>();
    const std::string text = input.ConsumeRemainingBytesAsString();
    const QByteArray bytes(text.data(), qsizetype(text.size()));

    FUZZ_CHECK(StrToIntDef(bytes, defaultValue) == referenceRead(text).value_or(defaultValue));
    // Decimal text from IntToStr must read back exactly, and ~defaultValue always differs from it,
    // so a failed read cannot pass by returning the default.
    FUZZ_CHECK(StrToIntDef(IntToStr(defaultValue), ~defaultValue) == defaultValue);
    return 0;
}
