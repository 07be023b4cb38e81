// Table-driven CRCs over any parameter set against the bit-by-bit definition, every checksum of the list
// against a plain reading of it, received frames that carry their own checksum, and packets composed with one.
#include "core/checksum.h"
#include "core/hex.h"
#include "core/packet.h"
#include "fuzzcheck.h"

#include <QList>

#include <QtEndian>

using namespace velmora;

namespace {

// A bit-at-a-time CRC in a 64-bit register. Each input bit, taken lowest first when refin is set
// and highest first otherwise, is compared with the register's top bit. The register shifts left,
// and when the two bits differ the polynomial is XORed in.
quint32 referenceCrc(const CrcParams &p, const QByteArray &data)
{
    // Built in 64 bits so that width 32 gives 0xFFFFFFFF without shifting a 32-bit one by 32. Bits
    // of poly, init and xorout above the width are masked away.
    const quint64 mask = (quint64(1) << p.width) - 1;
    quint64 reg = p.init & mask;
    for (const char c : data) {
        for (int i = 0; i < 8; ++i) {
            const unsigned bit = p.refin ? (uchar(c) >> i) & 1 : (uchar(c) >> (7 - i)) & 1;
            const bool top = ((reg >> (p.width - 1)) & 1) != bit;
            reg = (reg << 1) & mask;
            if (top)
                reg ^= p.poly & mask;
        }
    }
    // Reverses the low width bits, so width 4 with register 0011 becomes 1100.
    if (p.refout) {
        quint64 r = 0;
        for (int i = 0; i < p.width; ++i)
            r |= ((reg >> i) & 1) << (p.width - 1 - i);
        reg = r;
    }
    return quint32((reg ^ p.xorout) & mask);
}

// Sum8 is the byte sum modulo 256 and Xor8 is all bytes XORed. Lrc is the sum's complement: bytes
// 01 02 sum to 3 and give 253, and an empty input gives 0 through the outer modulo. Catalogue
// kinds get their parameters from CatalogueCrcParams, and a kind it rejects gives 0.
quint32 referenceValue(int kind, const CrcParams &custom, const QByteArray &data)
{
    unsigned sum = 0, xorred = 0;
    for (const char c : data) {
        sum += uchar(c);
        xorred ^= uchar(c);
    }
    CrcParams params = custom;
    switch (kind) {
    case Sum8:
        return sum % 256;
    case Xor8:
        return xorred;
    case Lrc:
        return (256 - sum % 256) % 256;
    case CustomCrc:
        return referenceCrc(params, data);
    default:
        return CatalogueCrcParams(kind, params) ? referenceCrc(params, data) : 0;
    }
}

// One byte for the three 8-bit checks, enough whole bytes for a CRC's width (width 12 needs 2),
// and 0 for a kind with no parameters.
int referenceSize(int kind, const CrcParams &custom)
{
    CrcParams params = custom;
    if (kind == Sum8 || kind == Xor8 || kind == Lrc)
        return 1;
    if (kind == CustomCrc || CatalogueCrcParams(kind, params))
        return (params.width + 7) / 8;
    return 0;
}

// Takes the low size bytes of value: 0x1234 with size 2 gives 12 34 high byte first and 34 12 low
// byte first.
QByteArray referenceBytes(quint32 value, int size, int order)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char(value >> (8 * (order == LowByteFirst ? i : size - 1 - i))));
    return out;
}

// Splits only at CR LF pairs, so a lone CR or LF stays in its line. "a\r\n\r\nb" gives "a", "" and
// "b", while a trailing empty piece is dropped.
QList<QByteArray> referenceLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.append(line);
            line.clear();
            ++i;
        } else {
            line.append(text[i]);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// The rule read plainly: header of the whole count (checksum included), then the checksum of all before it.
QByteArray referencePacket(const QByteArray &text, const ComposeOptions &o, int size)
{
    // The header is a two-byte big-endian count of the data plus the checksum, plus 2 more when it
    // includes itself, taken modulo 65536. With 3 data bytes, a 2-byte checksum and IncludeHeader
    // the count is 7, written as 00 07, and the checksum covers header and data.
    const auto frame = [&o, size](const QByteArray &data) {
        const unsigned count = unsigned(data.size() + size + (o.HeaderMode == IncludeHeader ? 2 : 0)) % 65536;
        const QByteArray framed = QByteArray(1, char(count / 256)) + char(count % 256) + data;
        return framed + referenceBytes(referenceValue(o.Checksum.kind, o.Checksum.custom, framed), size, o.Checksum.order);
    };
    if (o.HeaderMode == ExcludeHeader || o.HeaderMode == IncludeHeader) {
        if (!o.HeaderPerLine)
            return frame(o.MsgType == HexString ? HexToStr(text) : o.MsgType == AsciiString ? text : QByteArray());
        QByteArray packet;
        for (const QByteArray &line : referenceLines(text))
            packet += frame(line);
        return packet;
    }
    // Any other header mode puts no header in: the checksum simply follows the whole message.
    const QByteArray message = o.MsgType == HexString ? HexToStr(text) : o.MsgType == AsciiString ? text : QByteArray();
    return message + referenceBytes(referenceValue(o.Checksum.kind, o.Checksum.custom, message), size, o.Checksum.order);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 13 bytes of custom parameters (width and reflection, poly, init, xorout), then the data.
    if (size < 13)
        return 0;
    CrcParams custom;
    // The low five bits give a width from 1 to 32, and bits 0x20 and 0x40 pick input and output
    // reflection.
    custom.width = 1 + data[0] % 32;
    custom.refin = (data[0] & 0x20) != 0;
    custom.refout = (data[0] & 0x40) != 0;
    custom.poly = qFromBigEndian<quint32>(data + 1);
    custom.init = qFromBigEndian<quint32>(data + 5);
    custom.xorout = qFromBigEndian<quint32>(data + 9);
    const QByteArray bytes = fuzz::bytesOf(data + 13, size - 13);

    FUZZ_CHECK(Crc(custom).compute(bytes) == referenceCrc(custom, bytes));

    // Runs from one below the list to one past it, so kinds outside the list are held to the
    // reference too.
    for (int kind = -1; kind <= ChecksumKindCount; ++kind) {
        const quint32 expected = referenceValue(kind, custom, bytes);
        for (int order : {int(HighByteFirst), int(LowByteFirst)}) {
            const Checksum checksum({kind, order, custom});
            const QByteArray sum = checksum.bytes(bytes);
            FUZZ_CHECK(sum.size() == checksum.size());
            FUZZ_CHECK(sum.size() == referenceSize(kind, custom));
            quint32 fromWire = 0;
            // Rebuilds the value highest byte first, reading from the end when the order is
            // LowByteFirst.
            for (qsizetype i = 0; i < sum.size(); ++i) {
                const qsizetype at = order == LowByteFirst ? sum.size() - 1 - i : i;
                fromWire = (fromWire << 8) | uchar(sum[at]);
            }
            FUZZ_CHECK(fromWire == expected);
            FUZZ_CHECK(checksum.value(bytes) == expected);

            // The data followed by its checksum is a good frame; a changed checksum byte is a bad one.
            QByteArray frame = bytes + sum;
            FUZZ_CHECK(checksum.frameNote(frame, 0).isEmpty());
            if (!sum.isEmpty()) {
                // XORs one checksum byte, chosen by data[0], with a value from 1 to 255, so the
                // frame always changes.
                frame[frame.size() - 1 - qsizetype(data[0] % sum.size())] ^= char(1 + data[12] % 255);
                FUZZ_CHECK(checksum.frameNote(frame, 0).startsWith("Checksum mismatch (" + checksum.name() + "): "));
                FUZZ_CHECK(checksum.frameNote(frame.left(sum.size() - 1), 0).startsWith("Checksum missing"));
            }
        }
    }

    // Packets: the byte after the parameters picks the compose options; the data is the compose text.
    const uchar pick = size > 13 ? data[13] : 0;
    ComposeOptions options;
    // These give MsgType -1 to 1 and HeaderMode -1 to 2. Bit 0x10 frames per line and bit 0x20
    // picks the byte order.
    options.MsgType = pick % 3 - 1;
    options.HeaderMode = (pick >> 2) % 4 - 1;
    options.HeaderPerLine = (pick & 0x10) != 0;
    options.Checksum = {data[12] % ChecksumKindCount, (pick >> 5) & 1, custom};
    FUZZ_CHECK(ComposePacket(bytes, options) == referencePacket(bytes, options, referenceSize(options.Checksum.kind, custom)));
    return 0;
}
