#include "log/pcapng.h"

#include <algorithm>
#include <arpa/inet.h>

namespace velmora {

namespace {

// Bytes gathered before they go to the sink: large writes, and the room a packet needs without moving.
constexpr qint64 FlushSize = 4 * 1024 * 1024;
constexpr quint32 SectionHeaderBlock = 0x0A0D0D0A;
constexpr quint32 InterfaceBlock = 1;
constexpr quint32 EnhancedPacketBlock = 6;
constexpr quint16 LinkTypeRaw = 101;
constexpr quint16 OptionComment = 1;
constexpr quint16 OptionApplication = 4;
constexpr quint16 OptionTimestampResolution = 9;
constexpr quint8 Tcp = 6;
constexpr quint8 Udp = 17;

// memcpy of a view that may be empty (and then without data).
void copyView(char *out, QByteArrayView from)
{
    const char *in = from.data();
    const size_t n = size_t(from.size());
    // A small payload, as most are, in two overlapping moves of a fixed size rather than a call.
    if (n >= 16 && n <= 64) {
        if (n <= 32) {
            std::memcpy(out, in, 16);
            std::memcpy(out + n - 16, in + n - 16, 16);
        } else {
            std::memcpy(out, in, 32);
            std::memcpy(out + n - 32, in + n - 32, 32);
        }
        return;
    }
    if (n > 0)
        std::memcpy(out, in, n);
}

qint64 padded(qint64 length)
{
    return (length + 3) & ~qint64(3);
}

void putBig16(char *out, quint16 value)
{
    out[0] = char(value >> 8);
    out[1] = char(value);
}

void putBig32(char *out, quint32 value)
{
    putBig16(out, quint16(value >> 16));
    putBig16(out + 2, quint16(value));
}

} // namespace

bool IpAddress::parse(QByteArrayView text, IpAddress &out)
{
    const qsizetype zone = text.indexOf('%');
    if (zone >= 0)
        text = text.first(zone);
    char buffer[64];
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buffer))
        return false;
    std::memcpy(buffer, text.data(), size_t(text.size()));
    buffer[text.size()] = 0;
    out = {};
    if (::inet_pton(AF_INET, buffer, out.bytes.data()) == 1)
        return true;
    out.v6 = true;
    return ::inet_pton(AF_INET6, buffer, out.bytes.data()) == 1;
}

PcapngWriter::PcapngWriter(Sink sink)
    : m_sink(std::move(sink))
{
}

char *PcapngWriter::grow(qint64 length)
{
    if (m_used + length > m_capacity) {
        flush(m_open >= 0 ? m_open : m_used);
        if (m_used + length > m_capacity) {
            const qint64 capacity = std::max(FlushSize + 256 * 1024, 2 * (m_used + length));
            auto bigger = std::make_unique_for_overwrite<char[]>(size_t(capacity));
            if (m_used > 0)
                std::memcpy(bigger.get(), m_buffer.get(), size_t(m_used));
            m_buffer = std::move(bigger);
            m_capacity = capacity;
        }
    }
    char *out = m_buffer.get() + m_used;
    m_used += length;
    return out;
}

void PcapngWriter::flush(qint64 upTo)
{
    if (upTo <= 0)
        return;
    // The bytes after `upTo` (the open packet) go on at the start of the next buffer, moved before the
    // full one is handed over, as its taker may write it out and free it at once.
    const qint64 rest = m_used - upTo;
    PcapngStretch next = std::move(m_spare);
    if (next.capacity < std::max(rest, FlushSize) || !next.data) {
        next.capacity = std::max(m_capacity, rest + FlushSize);
        next.data = std::make_unique_for_overwrite<char[]>(size_t(next.capacity));
    }
    if (rest > 0)
        std::memcpy(next.data.get(), m_buffer.get() + upTo, size_t(rest));
    PcapngStretch full{std::move(m_buffer), m_capacity, upTo};
    if (!m_failed && !m_sink(full))
        m_failed = true;
    m_spare = std::move(full);
    m_buffer = std::move(next.data);
    m_capacity = next.capacity;
    m_used = rest;
    if (m_open >= 0)
        m_open -= upTo;
}

void PcapngWriter::option(quint16 code, QByteArrayView value)
{
    // Option values are at most 65,535 bytes; a longer comment is cut there, at a UTF-8 character's start.
    qint64 length = std::min<qint64>(value.size(), 65532);
    while (length < value.size() && length > 0 && (quint8(value[length]) & 0xC0) == 0x80)
        --length;
    const qint64 room = 4 + padded(length);
    char *out = grow(room);
    std::memset(out, 0, size_t(room));
    const quint16 head[2] = {code, quint16(length)};
    std::memcpy(out, head, 4);
    copyView(out + 4, value.first(length));
}

void PcapngWriter::begin(const QList<QByteArray> &sectionComments)
{
    m_begun = true;
    const qint64 start = m_used;
    put32(SectionHeaderBlock);
    put32(0); // the length, once the options are in
    put32(0x1A2B3C4D);
    const quint16 version[2] = {1, 0};
    append(version, 4);
    const qint64 unknownLength = -1;
    append(&unknownLength, 8);
    for (const QByteArray &c : sectionComments)
        option(OptionComment, c);
    option(OptionApplication, "Velmora");
    put32(0); // end of options
    const quint32 length = quint32(m_used - start + 4);
    put32(length);
    std::memcpy(m_buffer.get() + start + 4, &length, 4);

    put32(InterfaceBlock);
    put32(32);
    const quint16 link[2] = {LinkTypeRaw, 0};
    append(link, 4);
    put32(0); // no snapshot length limit
    const char resolution[8] = {char(OptionTimestampResolution), 0, 1, 0, 6, 0, 0, 0}; // 10^-6 s
    append(resolution, 8);
    put32(0);
    put32(32);
}

char *PcapngWriter::openPacket(qint64 timeUs, qint64 length)
{
    closePacket();
    const qint64 room = 28 + padded(length);
    m_open = m_used;
    char *block = grow(room);
    const quint64 time = quint64(timeUs);
    // Field by field: a copy of the fields gathered on the stack would wait on their writes there.
    const auto put = [block](int at, quint32 value) { std::memcpy(block + 4 * at, &value, 4); };
    put(0, EnhancedPacketBlock);
    put(1, 0);
    put(2, 0);
    put(3, quint32(time >> 32));
    put(4, quint32(time));
    put(5, quint32(length));
    put(6, quint32(length));
    std::memset(block + room - 4, 0, 4); // the padding after the packet
    m_optioned = false;
    ++m_packets;
    return block + 28;
}

void PcapngWriter::comment(QByteArrayView utf8)
{
    if (m_open < 0)
        return;
    option(OptionComment, utf8);
    m_optioned = true;
}

void PcapngWriter::closePacket()
{
    if (m_open < 0)
        return;
    if (m_optioned)
        put32(0);
    const quint32 length = quint32(m_used - m_open + 4);
    put32(length);
    std::memcpy(m_buffer.get() + m_open + 4, &length, 4);
    m_open = -1;
}

char *PcapngWriter::ipHeader(char *out, const PacketEnd &from, const PacketEnd &to, quint8 protocol,
                             qint64 transportLength)
{
    if (from.address.v6) {
        putBig32(out, 0x60000000);
        putBig16(out + 4, quint16(transportLength));
        out[6] = char(protocol);
        out[7] = 64;
        std::memcpy(out + 8, from.address.bytes.data(), 16);
        std::memcpy(out + 24, to.address.bytes.data(), 16);
        return out + 40;
    }
    putBig16(out, 0x4500);
    putBig16(out + 2, quint16(20 + transportLength));
    putBig32(out + 4, 0x00004000); // identification 0, don't fragment
    out[8] = 64;
    out[9] = char(protocol);
    putBig16(out + 10, 0);
    std::memcpy(out + 12, from.address.bytes.data(), 4);
    std::memcpy(out + 16, to.address.bytes.data(), 4);
    const quint16 check = FoldChecksum(ChecksumAdd(0, out, 20));
    std::memcpy(out + 10, &check, 2);
    return out + 20;
}

quint64 PcapngWriter::pseudoHeaderSum(const PacketEnd &from, const PacketEnd &to, quint8 protocol, qint64 length)
{
    char pseudo[40];
    const int addressLength = from.address.v6 ? 16 : 4;
    std::memcpy(pseudo, from.address.bytes.data(), size_t(addressLength));
    std::memcpy(pseudo + addressLength, to.address.bytes.data(), size_t(addressLength));
    char tail[8] = {};
    putBig32(tail, quint32(length));
    tail[7] = char(protocol);
    quint64 sum = ChecksumAdd(0, pseudo, 2 * addressLength);
    return ChecksumAdd(sum, tail, 8);
}

namespace {

// A big-endian field's share of a sum in the machine's order (ChecksumAdd): its bytes read swapped.
quint64 fieldSum(quint32 value)
{
    return (value & 0xFF) << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}

} // namespace

PcapngWriter::Flow PcapngWriter::tcpFlow(const PacketEnd &from, const PacketEnd &to)
{
    Flow flow;
    flow.ipLength = int(ipHeader(flow.ip, from, to, Tcp, 0) - flow.ip);
    // The lengths go in per packet, their shares of the sums added then.
    if (!from.address.v6) {
        putBig16(flow.ip + 2, 0);
        putBig16(flow.ip + 10, 0);
        flow.ipSum = ChecksumAdd(0, flow.ip, 20);
    }
    // With the ports and the window, which are the same in every packet.
    flow.tcpSum = pseudoHeaderSum(from, to, Tcp, 0) + fieldSum(quint32(from.port) << 16 | to.port) + fieldSum(0xFFFF);
    flow.fromPort = from.port;
    flow.toPort = to.port;
    return flow;
}

void PcapngWriter::tcp(qint64 timeUs, const Flow &flow, quint32 seq, quint32 ack, quint8 flags,
                       const QByteArrayView &payload, const QByteArrayView &options)
{
    const qint64 headerLength = 20 + options.size();
    const qint64 transportLength = headerLength + payload.size();
    char *out = openPacket(timeUs, flow.ipLength + transportLength);
    // The checksums are summed from the fields and the log's bytes, not read back from what was just
    // written: reading back small writes waits on them.
    if (flow.ipLength == 20) {
        std::memcpy(out, flow.ip, 20);
        const quint16 length = quint16(20 + transportLength);
        putBig16(out + 2, length);
        const quint16 check = FoldChecksum(flow.ipSum + fieldSum(length));
        std::memcpy(out + 10, &check, 2);
    } else {
        std::memcpy(out, flow.ip, 40);
        putBig16(out + 4, quint16(transportLength));
    }
    char *t = out + flow.ipLength;
    putBig16(t, flow.fromPort);
    putBig16(t + 2, flow.toPort);
    putBig32(t + 4, seq);
    putBig32(t + 8, ack);
    const quint8 offset = quint8(headerLength / 4 << 4);
    t[12] = char(offset);
    t[13] = char(flags);
    putBig16(t + 14, 0xFFFF);
    putBig32(t + 16, 0); // checksum and urgent pointer
    copyView(t + 20, options);
    copyView(t + headerLength, payload);
    quint64 sum = flow.tcpSum + fieldSum(quint32(transportLength)) + fieldSum(seq) + fieldSum(ack)
        + (quint64(flags) << 8 | offset);
    // The options are whole words, so the payload's words start on an even byte as in the packet.
    if (!options.isEmpty())
        sum = ChecksumAdd(sum, options.data(), options.size());
    if (!payload.isEmpty())
        sum = ChecksumAdd(sum, payload.data(), payload.size());
    const quint16 check = FoldChecksum(sum);
    std::memcpy(t + 16, &check, 2);
}

void PcapngWriter::udp(qint64 timeUs, const PacketEnd &from, const PacketEnd &to, QByteArrayView payload)
{
    const qint64 transportLength = 8 + payload.size();
    char *out = openPacket(timeUs, (from.address.v6 ? 40 : 20) + transportLength);
    char *u = ipHeader(out, from, to, Udp, transportLength);
    putBig16(u, from.port);
    putBig16(u + 2, to.port);
    putBig16(u + 4, quint16(transportLength));
    putBig16(u + 6, 0);
    copyView(u + 8, payload);
    quint16 check = FoldChecksum(ChecksumAdd(pseudoHeaderSum(from, to, Udp, transportLength), u, transportLength));
    if (check == 0)
        check = 0xFFFF; // zero would mean "no checksum"
    std::memcpy(u + 6, &check, 2);
}

bool PcapngWriter::finish()
{
    closePacket();
    flush(m_used);
    return !m_failed;
}

} // namespace velmora
