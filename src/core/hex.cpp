#include "core/hex.h"

#include <array>
#include <cstring>

namespace velmora {

namespace {

constexpr char UpperDigits[] = "0123456789ABCDEF";

struct Tables {
    std::array<char, 512> hexPair{};      // byte -> two digits
    std::array<char, 256 * 3> hexCell{};  // byte -> two digits and a blank
    std::array<signed char, 256> digitValue{};
    std::array<char, 256> dumpChar{};
    constexpr Tables()
    {
        for (int b = 0; b < 256; ++b) {
            hexPair[2 * b] = UpperDigits[b >> 4];
            hexPair[2 * b + 1] = UpperDigits[b & 15];
            hexCell[3 * b] = UpperDigits[b >> 4];
            hexCell[3 * b + 1] = UpperDigits[b & 15];
            hexCell[3 * b + 2] = ' ';
            digitValue[b] = -1;
            dumpChar[b] = b >= 29 ? char(b) : '~';
        }
        for (int d = 0; d < 10; ++d)
            digitValue['0' + d] = static_cast<signed char>(d);
        for (int d = 0; d < 6; ++d) {
            digitValue['A' + d] = static_cast<signed char>(10 + d);
            digitValue['a' + d] = static_cast<signed char>(10 + d);
        }
    }
};

constexpr Tables T;

inline unsigned char byteAt(const char *p, qsizetype i) { return static_cast<unsigned char>(p[i]); }

} // namespace

QByteArray StrToHex(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    QByteArray out(2 * n, Qt::Uninitialized);
    const char *in = bytes.constData();
    char *o = out.data();
    for (qsizetype i = 0; i < n; ++i)
        std::memcpy(o + 2 * i, &T.hexPair[2 * byteAt(in, i)], 2);
    return out;
}

QByteArray HexToStr(const QByteArray &hexText)
{
    const qsizetype n = hexText.size() / 2;
    QByteArray out(n, Qt::Uninitialized);
    const char *in = hexText.constData();
    char *o = out.data();
    for (qsizetype k = 0; k < n; ++k) {
        const int hi = T.digitValue[byteAt(in, 2 * k)];
        const int lo = T.digitValue[byteAt(in, 2 * k + 1)];
        o[k] = (hi | lo) < 0 ? char(0) : char(hi * 16 + lo);
    }
    return out;
}

void HexDumpRow(const char *data, qsizetype size, qsizetype row, char *out)
{
    const qsizetype start = row * 16;
    const qsizetype count = start >= size ? 0 : qMin<qsizetype>(16, size - start);
    const char *p = data + start;
    if (count == 16) {
        for (int i = 0; i < 16; ++i)
            std::memcpy(out + 3 * i, &T.hexCell[3 * byteAt(p, i)], 3);
        out[48] = ' ';
        for (int i = 0; i < 16; ++i)
            out[49 + i] = T.dumpChar[byteAt(p, i)];
        return;
    }
    std::memset(out, ' ', HexDumpRowWidth);
    for (qsizetype i = 0; i < count; ++i) {
        std::memcpy(out + 3 * i, &T.hexCell[3 * byteAt(p, i)], 3);
        out[49 + i] = T.dumpChar[byteAt(p, i)];
    }
}

QByteArray HexDump(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    const qsizetype rows = HexDumpRowCount(size);
    QByteArray out(HexDumpSize(size), Qt::Uninitialized);
    char *o = out.data();
    for (qsizetype r = 0; r < rows; ++r) {
        HexDumpRow(bytes.constData(), size, r, o);
        o += HexDumpRowWidth;
        if (r + 1 < rows) {
            o[0] = '\r';
            o[1] = '\n';
            o += 2;
        }
    }
    return out;
}

} // namespace velmora
