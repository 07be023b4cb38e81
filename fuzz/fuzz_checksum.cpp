// Table-driven CRCs over any parameter set against the bit-by-bit definition, every checksum of the list
// against a plain reading of it, and received frames that carry their own checksum.
#include "core/checksum.h"
#include "fuzzcheck.h"

#include <QtEndian>

using namespace velmora;

namespace {

quint32 referenceCrc(const CrcParams &p, const QByteArray &data)
{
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
    if (p.refout) {
        quint64 r = 0;
        for (int i = 0; i < p.width; ++i)
            r |= ((reg >> i) & 1) << (p.width - 1 - i);
        reg = r;
    }
    return quint32((reg ^ p.xorout) & mask);
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 13 bytes of custom parameters (width and reflection, poly, init, xorout), then the data.
    if (size < 13)
        return 0;
    CrcParams custom;
    custom.width = 1 + data[0] % 32;
    custom.refin = (data[0] & 0x20) != 0;
    custom.refout = (data[0] & 0x40) != 0;
    custom.poly = qFromBigEndian<quint32>(data + 1);
    custom.init = qFromBigEndian<quint32>(data + 5);
    custom.xorout = qFromBigEndian<quint32>(data + 9);
    const QByteArray bytes = fuzz::bytesOf(data + 13, size - 13);

    FUZZ_CHECK(Crc(custom).compute(bytes) == referenceCrc(custom, bytes));

    for (int kind = -1; kind <= ChecksumKindCount; ++kind) {
        const quint32 expected = referenceValue(kind, custom, bytes);
        for (int order : {int(HighByteFirst), int(LowByteFirst)}) {
            const Checksum checksum({kind, order, custom});
            const QByteArray sum = checksum.bytes(bytes);
            FUZZ_CHECK(sum.size() == checksum.size());
            FUZZ_CHECK((kind > NoChecksum && kind < ChecksumKindCount) == (sum.size() > 0));
            quint32 fromWire = 0;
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
                frame[frame.size() - 1 - qsizetype(data[0] % sum.size())] ^= char(1 + data[12] % 255);
                FUZZ_CHECK(checksum.frameNote(frame, 0).startsWith("Checksum mismatch (" + checksum.name() + "): "));
                FUZZ_CHECK(checksum.frameNote(frame.left(sum.size() - 1), 0).startsWith("Checksum missing"));
            }
        }
    }
    return 0;
}
