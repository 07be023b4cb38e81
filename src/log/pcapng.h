#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace velmora {

// An IPv4 address (first four bytes) or an IPv6 address, in network order.
struct IpAddress {
    // The bytes first, on a word's start: entries copy and compare them by the word.
    std::array<quint8, 16> bytes{};
    bool v6 = false;
    // Dotted IPv4 or IPv6 text (a zone after "%" is dropped); nothing valid for other text.
    static bool parse(QByteArrayView text, IpAddress &out);
    bool operator==(const IpAddress &) const = default;
};

struct PacketEnd {
    IpAddress address;
    quint16 port = 0;
};

// The Internet checksum's running sum over `length` bytes (RFC 1071), in the machine's byte order; fold
// with FoldChecksum. An odd length counts as padded with a zero byte.
inline quint64 ChecksumAdd(quint64 sum, const char *data, qint64 length)
{
    // 32-bit halves of 64-bit words into 64-bit sums: no carry to follow, so the loop vectorizes; the
    // sum stays equal to the 16-bit one modulo 0xFFFF. A packet is far too short to overflow it.
    quint64 a = 0;
    quint64 b = 0;
    qint64 i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        a += word & 0xFFFFFFFF;
        b += word >> 32;
    }
    // Byte by byte: a copy of a few bytes into a word, read at once, would wait on the copy.
    quint64 tail = 0;
    for (qint64 k = 0; i + k < length; ++k)
        tail |= quint64(quint8(data[i + k])) << (8 * k);
    a += (tail & 0xFFFFFFFF) + (tail >> 32);
    // Folded to 32 bits before adding, so the running sum of a few calls never overflows either.
    for (quint64 *v : {&a, &b}) {
        *v = (*v & 0xFFFFFFFF) + (*v >> 32);
        *v = (*v & 0xFFFFFFFF) + (*v >> 32);
    }
    sum += a + b;
    return sum;
}

// The checksum field from a running sum: folded and complemented, to be stored in the machine's order.
inline quint16 FoldChecksum(quint64 sum)
{
    sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    // Summed in the machine's order, so stored in it as well (RFC 1071: the sum is independent of byte order).
    return quint16(~sum);
}

// A buffer of bytes handed from the writer to whoever stores them: its first `length` bytes are filled.
struct PcapngStretch {
    std::unique_ptr<char[]> data;
    qint64 capacity = 0;
    qint64 length = 0;
};

// Writes a pcapng file (one section, one interface of raw IP with microsecond timestamps) as packets are
// given, handing the bytes to `sink` in large stretches. The sink may keep the stretch's buffer rather than
// copy it, and leave in its place a spare one (or none) for the writer to fill next. The last packet stays
// open for comments until the next packet or finish(). Once the sink refuses bytes, nothing more is written.
class PcapngWriter
{
public:
    using Sink = std::function<bool(PcapngStretch &stretch)>;
    static constexpr quint8 Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10;
    // The most a TCP segment carries here: what fits an IPv4 packet of 65,535 bytes with plain headers.
    static constexpr qint64 MaxSegmentPayload = 65495;
    static constexpr qint64 MaxDatagramPayload4 = 65507;
    static constexpr qint64 MaxDatagramPayload6 = 65527;

    explicit PcapngWriter(Sink sink);

    // What every TCP packet from one end to the other shares: its IP header but for the length (and the
    // checksum), and the sums of both checksums without the fields that change; made once for each
    // direction of a connection.
    struct Flow {
        char ip[40] = {};
        int ipLength = 0;
        quint64 ipSum = 0;
        quint64 tcpSum = 0;
        quint16 fromPort = 0;
        quint16 toPort = 0;
    };
    static Flow tcpFlow(const PacketEnd &from, const PacketEnd &to);

    // The section header (with the comments given) and the interface; called once, before the first packet.
    void begin(const QList<QByteArray> &sectionComments);
    bool hasBegun() const { return m_begun; }
    void tcp(qint64 timeUs, const Flow &flow, quint32 seq, quint32 ack, quint8 flags, const QByteArrayView &payload,
             const QByteArrayView &options = {});
    void udp(qint64 timeUs, const PacketEnd &from, const PacketEnd &to, QByteArrayView payload);
    qint64 packetCount() const { return m_packets; }
    // A comment (UTF-8) on the packet written last.
    void comment(QByteArrayView utf8);
    // Closes the last packet and hands over the rest; false when the sink refused bytes.
    bool finish();

private:
    char *grow(qint64 length);
    void append(const void *data, qint64 length) { std::memcpy(grow(length), data, size_t(length)); }
    void put32(quint32 value) { append(&value, 4); }
    // Starts a packet block with room for `length` bytes of packet; returns where the packet goes.
    char *openPacket(qint64 timeUs, qint64 length);
    void closePacket();
    void option(quint16 code, QByteArrayView value);
    // Writes the IP header and returns where the transport header goes.
    static char *ipHeader(char *out, const PacketEnd &from, const PacketEnd &to, quint8 protocol, qint64 transportLength);
    static quint64 pseudoHeaderSum(const PacketEnd &from, const PacketEnd &to, quint8 protocol, qint64 length);
    void flush(qint64 upTo);

    Sink m_sink;
    std::unique_ptr<char[]> m_buffer;
    PcapngStretch m_spare; // the buffer the sink gave back, to fill after the current one
    qint64 m_capacity = 0;
    qint64 m_used = 0;
    qint64 m_open = -1; // where the open packet block starts
    bool m_optioned = false;
    bool m_begun = false;
    bool m_failed = false;
    qint64 m_packets = 0;
};

} // namespace velmora
