/*
 * Computes a packet's checksum, either an 8-bit sum or a CRC given by width, polynomial, initial
 * value, reflection flags and final XOR. Checksum turns a ChecksumChoice into a one-byte sum or a
 * shared Crc whose lookup tables its constructor builds. Catalogue CRCs are built once per kind
 * and kept; custom ones are cached one parameter set at a time. append writes the value in the
 * chosen byte order, and frameNote checks a received frame's trailing bytes against a freshly
 * computed checksum.
 */
#include "core/checksum.h"

#include <QtEndian>

#include <mutex>

namespace velmora {

namespace {

struct CatalogueEntry {
    const char *name;
    CrcParams params;
};

// Catalogue parameters; each algorithm's check value over "123456789" is in the tests.
constexpr CatalogueEntry CatalogueCrcs[] = {
    {"CRC-8/SMBUS", {8, 0x07, 0x00, false, false, 0x00}},
    {"CRC-16/MODBUS", {16, 0x8005, 0xFFFF, true, true, 0x0000}},
    {"CRC-16/IBM-3740", {16, 0x1021, 0xFFFF, false, false, 0x0000}},
    {"CRC-16/XMODEM", {16, 0x1021, 0x0000, false, false, 0x0000}},
    {"CRC-16/KERMIT", {16, 0x1021, 0x0000, true, true, 0x0000}},
    {"CRC-16/ARC", {16, 0x8005, 0x0000, true, true, 0x0000}},
    {"CRC-32/ISO-HDLC", {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}},
    {"CRC-32/ISCSI", {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}},
};
// catalogueCrc and ChecksumName index this array by kind - Crc8Smbus, so the entries must follow
// the enum's order from Crc8Smbus to Crc32Iscsi.
static_assert(std::size(CatalogueCrcs) == Crc32Iscsi - Crc8Smbus + 1);

bool isCatalogueCrc(int kind)
{
    return kind >= Crc8Smbus && kind <= Crc32Iscsi;
}

// Keeping the width within 1 to 32 keeps the shifts by 32 - width between 0 and 31 and gives
// widthMask a valid width; a width of 0 is treated as 1.
int clampedWidth(int width)
{
    return qBound(1, width, 32);
}

// Shifting 1u by 32 is undefined, so width 32 is handled separately; width 16 gives 0xFFFF.
quint32 widthMask(int width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Reverses the low `width` bits and drops the bits above them, e.g. reflect(0x8005, 16) is 0xA001.
quint32 reflect(quint32 value, int width)
{
    quint32 out = 0;
    for (int i = 0; i < width; ++i, value >>= 1)
        out = (out << 1) | (value & 1);
    return out;
}

// The caller must pass a catalogue kind. call_once lets threads that ask for the same kind at once
// still build its tables only once.
std::shared_ptr<const Crc> catalogueCrc(int kind)
{
    // Built on first use, then shared by every choice of the kind.
    static std::once_flag once[std::size(CatalogueCrcs)];
    static std::shared_ptr<const Crc> crcs[std::size(CatalogueCrcs)];
    const size_t i = size_t(kind - Crc8Smbus);
    std::call_once(once[i], [i] { crcs[i] = std::make_shared<const Crc>(CatalogueCrcs[i].params); });
    return crcs[i];
}

// The last custom parameter set's tables, so repeated sends and composes do not rebuild them.
std::shared_ptr<const Crc> customCrc(const CrcParams &params)
{
    // The mutex guards `last` across threads. A Checksum that holds older tables keeps them alive
    // through its own shared_ptr after `last` moves on.
    static std::mutex mutex;
    static std::shared_ptr<const Crc> last;
    const std::lock_guard lock(mutex);
    if (!last || !(last->params() == params))
        last = std::make_shared<const Crc>(params);
    return last;
}

// Uppercase digit pairs separated by single spaces, with no trailing blank: {0x0A, 0xFF} appends
// "0A FF".
void appendHex(QByteArray &out, QByteArrayView bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.append(' ');
        out.append(Digits[uchar(bytes[i]) >> 4]).append(Digits[uchar(bytes[i]) & 0xF]);
    }
}

} // namespace

QByteArray ChecksumName(int kind)
{
    switch (kind) {
    case Sum8:
        return "SUM8";
    case Xor8:
        return "XOR8";
    case Lrc:
        return "LRC";
    case CustomCrc:
        return "Custom CRC";
    default:
        // NoChecksum and unknown kinds fall through to an empty name.
        return isCatalogueCrc(kind) ? QByteArray(CatalogueCrcs[kind - Crc8Smbus].name) : QByteArray();
    }
}

ChecksumOrder DefaultChecksumOrder(int kind)
{
    return kind == Crc16Modbus || kind == Crc16Kermit || kind == Crc16Arc ? LowByteFirst : HighByteFirst;
}

bool CatalogueCrcParams(int kind, CrcParams &params)
{
    if (!isCatalogueCrc(kind))
        return false;
    params = CatalogueCrcs[kind - Crc8Smbus].params;
    return true;
}

// Reflected CRCs keep the register reflected in its low `width` bits and shift right; the others keep it
// in the top `width` bits of 32 and shift left, so one loop of each kind serves every width.
Crc::Crc(const CrcParams &params)
    : m_params(params)
{
    const int width = clampedWidth(params.width);
    m_mask = widthMask(width);
    auto &t = m_tables;
    // t[0][n] is the register after byte n has been shifted through eight steps. t[k][n] carries
    // that result through k more zero bytes, which lets compute fold 16 bytes in one step.
    if (params.refin) {
        // The polynomial is reflected to match the reflected register: 0x8005 at width 16 becomes
        // 0xA001.
        const quint32 poly = reflect(params.poly & m_mask, width);
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = c & 1 ? (c >> 1) ^ poly : c >> 1;
            t[0][n] = c;
        }
        for (size_t k = 1; k < t.size(); ++k) {
            for (size_t n = 0; n < 256; ++n)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        }
    } else {
        // The polynomial is aligned to the top of 32 bits: 0x1021 at width 16 becomes 0x10210000.
        const quint32 poly = (params.poly & m_mask) << (32 - width);
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = c & 0x80000000u ? (c << 1) ^ poly : c << 1;
            t[0][n] = c;
        }
        for (size_t k = 1; k < t.size(); ++k) {
            for (size_t n = 0; n < 256; ++n)
                t[k][n] = (t[k - 1][n] << 8) ^ t[0][t[k - 1][n] >> 24];
        }
    }
}

quint32 Crc::compute(QByteArrayView data) const
{
    const int width = clampedWidth(m_params.width);
    const auto &t = m_tables;
    const auto *p = reinterpret_cast<const uchar *>(data.data());
    qsizetype n = data.size();
    quint32 crc;
    if (m_params.refin) {
        // The register overlaps only the first four input bytes, so only the first word is XORed
        // with it. Little-endian loads feed the lowest byte first, as the reflected register
        // consumes it.
        crc = reflect(m_params.init & m_mask, width);
        for (; n >= 16; p += 16, n -= 16) {
            const quint32 a = qFromLittleEndian<quint32>(p) ^ crc;
            const quint32 b = qFromLittleEndian<quint32>(p + 4);
            const quint32 c = qFromLittleEndian<quint32>(p + 8);
            const quint32 d = qFromLittleEndian<quint32>(p + 12);
            crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24]
                ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24]
                ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24]
                ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        }
        // The bytes left after the 16-byte steps, from 0 to 15, are folded one at a time;
        // "123456789" takes only this loop.
        for (; n > 0; --n)
            crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    } else {
        crc = (m_params.init & m_mask) << (32 - width);
        for (; n >= 16; p += 16, n -= 16) {
            const quint32 a = qFromBigEndian<quint32>(p) ^ crc;
            const quint32 b = qFromBigEndian<quint32>(p + 4);
            const quint32 c = qFromBigEndian<quint32>(p + 8);
            const quint32 d = qFromBigEndian<quint32>(p + 12);
            crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF]
                ^ t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF]
                ^ t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF]
                ^ t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
        }
        for (; n > 0; --n)
            crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
        // The top-aligned register is moved down to its low `width` bits. With empty data the
        // result is init, reflected as the flags require, XORed with xorout.
        crc >>= 32 - width;
    }
    // The register is held reflected exactly when the input is; the output wants it reflected when refout.
    if (m_params.refin != m_params.refout)
        crc = reflect(crc, width);
    return (crc ^ m_params.xorout) & m_mask;
}

quint32 Crc::checkValue() const
{
    return compute("123456789");
}

Checksum::Checksum(const ChecksumChoice &choice)
    : m_choice(choice)
{
    switch (choice.kind) {
    case Sum8:
    case Xor8:
    case Lrc:
        m_size = 1;
        break;
    case CustomCrc:
        m_crc = customCrc(choice.custom);
        // Size in whole bytes, rounded up: a width of 12 takes 2 bytes.
        m_size = (clampedWidth(choice.custom.width) + 7) / 8;
        break;
    // Kinds with no checksum keep m_size 0 and no Crc, so append and frameNote do nothing for
    // them.
    default:
        if (isCatalogueCrc(choice.kind)) {
            m_crc = catalogueCrc(choice.kind);
            m_size = (m_crc->params().width + 7) / 8;
        }
        break;
    }
}

quint32 Checksum::value(QByteArrayView data) const
{
    if (m_crc)
        return m_crc->compute(data);
    const auto *p = reinterpret_cast<const uchar *>(data.data());
    uchar sum = 0;
    switch (m_choice.kind) {
    // Sum8 is the byte sum modulo 256. LRC is its two's complement, so the data plus the LRC sums
    // to 0: bytes 01 02 give Sum8 03 and LRC FD.
    case Sum8:
    case Lrc:
        for (qsizetype i = 0; i < data.size(); ++i)
            sum = uchar(sum + p[i]);
        return m_choice.kind == Lrc ? uchar(-sum) : sum;
    case Xor8:
        for (qsizetype i = 0; i < data.size(); ++i)
            sum ^= p[i];
        return sum;
    default:
        return 0;
    }
}

void Checksum::append(QByteArray &out, QByteArrayView data) const
{
    if (m_size == 0)
        return;
    // The value is taken before `out` grows, so data that lies in `out` is read before any byte is
    // appended.
    const quint32 v = value(data);
    for (int i = 0; i < m_size; ++i) {
        // With HighByteFirst, a value of 0x1234 and a size of 2 append 12 then 34; LowByteFirst
        // appends 34 then 12.
        const int shift = 8 * (m_choice.order == LowByteFirst ? i : m_size - 1 - i);
        out.append(char(v >> shift));
    }
}

QByteArray Checksum::bytes(QByteArrayView data) const
{
    QByteArray out;
    append(out, data);
    return out;
}

QByteArray Checksum::frameNote(QByteArrayView frame, qsizetype headerSize) const
{
    if (m_size == 0)
        return {};
    // A frame of 3 bytes with a 2-byte header and CRC-16 leaves room 1 and logs "frame of 1 byte".
    // A negative room is shown as 0.
    const qsizetype room = frame.size() - headerSize;
    if (room < m_size)
        return "Checksum missing (" + name() + "): frame of " + QByteArray::number(qMax<qsizetype>(room, 0))
            + (room == 1 ? " byte" : " bytes");
    const QByteArrayView received = frame.last(m_size);
    QByteArray expected;
    // The checksum covers every byte before the trailing ones, the length header included.
    append(expected, frame.chopped(m_size));
    if (received == expected)
        return {};
    QByteArray note = "Checksum mismatch (" + name() + "): expected ";
    appendHex(note, expected);
    note.append(", received ");
    appendHex(note, received);
    return note;
}

} // namespace velmora
