#include "core/packet.h"

#include "core/hex.h"

namespace velmora {

namespace {

// Length header, high byte first, then the data; the count wraps at 16 bits by design of the format.
void appendFramed(QByteArray &packet, quint16 value, QByteArrayView data)
{
    packet.append(char(value >> 8)).append(char(value & 0xFF)).append(data);
}

QByteArray withHeader(quint16 value, const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 2);
    appendFramed(out, value, data);
    return out;
}

// Calls f with each message line: the pieces between CR LFs, where a final empty piece is no line.
template <typename F>
void forEachLine(const QByteArray &composeText, F f)
{
    const QByteArrayView text(composeText);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype brk = text.indexOf("\r\n", start);
        if (brk < 0) {
            f(text.sliced(start));
            return;
        }
        f(text.sliced(start, brk - start));
        start = brk + 2;
    }
}

bool isFramed(const ComposeOptions &options)
{
    return options.HeaderMode == ExcludeHeader || options.HeaderMode == IncludeHeader;
}

// Per-line framing takes the lines as typed, whatever the message type.
bool framesLines(const ComposeOptions &options)
{
    return isFramed(options) && options.HeaderPerLine;
}

} // namespace

QByteArray AddHeaderExcl(const QByteArray &data)
{
    return withHeader(quint16(data.size()), data);
}

QByteArray AddHeaderIncl(const QByteArray &data)
{
    return withHeader(quint16(data.size() + 2), data);
}

QList<QByteArray> MessageLines(const QByteArray &composeText)
{
    QList<QByteArray> lines;
    forEachLine(composeText, [&lines](QByteArrayView line) { lines.append(line.toByteArray()); });
    return lines;
}

bool DecodesHex(const ComposeOptions &options)
{
    return options.MsgType == HexString && !framesLines(options);
}

// The checksum covers every byte before it, the length header included, and the header counts it: the
// header is written first, then the checksum over header and data.
QByteArray ComposePacket(const QByteArray &composeText, const ComposeOptions &options)
{
    const bool framed = isFramed(options);
    const Checksum checksum(options.Checksum);
    const int trailer = checksum.size();
    const int headerCounts = (options.HeaderMode == IncludeHeader ? 2 : 0) + trailer;

    if (framesLines(options)) {
        // Lines are framed as typed, never hex-decoded; a long line is framed whole rather than cut.
        // Each CR LF gives way to the next line's header, so the packet is at most 2 bytes longer than the
        // text, and the checksums of its lines.
        QByteArray packet;
        packet.reserve(composeText.size() + 2 + (trailer > 0 ? trailer * (composeText.count("\r\n") + 1) : 0));
        forEachLine(composeText, [&packet, &checksum, headerCounts](QByteArrayView line) {
            const qsizetype start = packet.size();
            appendFramed(packet, quint16(line.size() + headerCounts), line);
            checksum.append(packet, QByteArrayView(packet).sliced(start));
        });
        return packet;
    }

    QByteArray message;
    if (DecodesHex(options))
        message = HexToStr(composeText);
    else if (options.MsgType == AsciiString)
        message = composeText;
    if (!framed) {
        checksum.append(message, message);
        return message;
    }
    QByteArray packet;
    packet.reserve(message.size() + 2 + trailer);
    appendFramed(packet, quint16(message.size() + headerCounts), message);
    checksum.append(packet, packet);
    return packet;
}

} // namespace velmora
