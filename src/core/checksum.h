#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <memory>

namespace velmora {

// Item indexes of the checksum list, in its order; any other value means no checksum.
enum ChecksumKind : int {
    NoChecksum = 0,
    Sum8,
    Xor8,
    Lrc,
    Crc8Smbus,
    Crc16Modbus,
    Crc16Ibm3740,
    Crc16Xmodem,
    Crc16Kermit,
    Crc16Arc,
    Crc32IsoHdlc,
    Crc32Iscsi,
    CustomCrc,
};
constexpr int ChecksumKindCount = CustomCrc + 1;

// Item indexes of the order list: the checksum's bytes on the wire.
enum ChecksumOrder : int { HighByteFirst = 0, LowByteFirst = 1 };

// A CRC in the catalogue's terms. Width 1 to 32 bits (the dialog offers 8, 16 and 32); poly, init and
// xorout are read in their low `width` bits, unreflected, as catalogues print them.
struct CrcParams {
    int width = 16;
    quint32 poly = 0x1021;
    quint32 init = 0;
    bool refin = false;
    bool refout = false;
    quint32 xorout = 0;

    friend bool operator==(const CrcParams &, const CrcParams &) = default;
};

// The checksum a packet carries: the algorithm, its byte order, and the parameters "Custom CRC" uses.
struct ChecksumChoice {
    int kind = NoChecksum;
    int order = HighByteFirst;
    CrcParams custom{};

    friend bool operator==(const ChecksumChoice &, const ChecksumChoice &) = default;
};

// The catalogue name ("CRC-16/MODBUS"), "Custom CRC" for the custom one; empty for no checksum.
QByteArray ChecksumName(int kind);
// The order the algorithm's users expect: low byte first for CRC-16/MODBUS, CRC-16/KERMIT and CRC-16/ARC.
ChecksumOrder DefaultChecksumOrder(int kind);
// The parameters of a catalogue CRC; false for any other kind.
bool CatalogueCrcParams(int kind, CrcParams &params);

// A CRC of one parameter set, table-driven sixteen bytes a step (slicing by 16); the tables are built once,
// in the constructor.
class Crc
{
public:
    explicit Crc(const CrcParams &params);

    const CrcParams &params() const { return m_params; }
    // The CRC of data, in the low `width` bits.
    quint32 compute(QByteArrayView data) const;
    // The value over the ASCII text "123456789" that catalogues list beside each CRC.
    quint32 checkValue() const;

private:
    CrcParams m_params;
    quint32 m_mask;
    std::array<std::array<quint32, 256>, 16> m_tables;
};

// A choice ready to compute: catalogue tables are shared for the life of the program, a custom CRC's are
// built when the choice is made. Cheap to copy.
class Checksum
{
public:
    explicit Checksum(const ChecksumChoice &choice = {});

    const ChecksumChoice &choice() const { return m_choice; }
    // Bytes the checksum takes: 0 for none, then 1, 2 or 4 (the custom width's bytes, rounded up).
    int size() const { return m_size; }
    QByteArray name() const { return ChecksumName(m_choice.kind); }

    quint32 value(QByteArrayView data) const;
    // The checksum of data appended to `out` in the chosen order; nothing for none. Data may lie in `out`.
    void append(QByteArray &out, QByteArrayView data) const;
    QByteArray bytes(QByteArrayView data) const;

    // What a received frame says of itself: empty when its last size() bytes are the checksum of the bytes
    // before them, else the note to log after it. The frame's first `headerSize` bytes are its length
    // header: covered by the checksum, but no room for it.
    QByteArray frameNote(QByteArrayView frame, qsizetype headerSize) const;

private:
    ChecksumChoice m_choice;
    std::shared_ptr<const Crc> m_crc;
    int m_size = 0;
};

} // namespace velmora
