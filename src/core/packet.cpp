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

QByteArray ComposePacket(const QByteArray &composeText, const ComposeOptions &options)
{
    const bool framed = options.HeaderMode == ExcludeHeader || options.HeaderMode == IncludeHeader;
    const int headerCounts = options.HeaderMode == IncludeHeader ? 2 : 0;

    if (framed && options.HeaderPerLine) {
        // Lines are framed as typed, never hex-decoded; a long line is framed whole rather than cut.
        // Each CR LF gives way to the next line's header, so the packet is at most 2 bytes longer than the text.
        QByteArray packet;
        packet.reserve(composeText.size() + 2);
        forEachLine(composeText, [&packet, headerCounts](QByteArrayView line) {
            appendFramed(packet, quint16(line.size() + headerCounts), line);
        });
        return packet;
    }

    const auto frame = options.HeaderMode == ExcludeHeader ? AddHeaderExcl : AddHeaderIncl;
    QByteArray message;
    if (options.MsgType == HexString)
        message = HexToStr(composeText);
    else if (options.MsgType == AsciiString)
        message = composeText;

    return framed ? frame(message) : message;
}

} // namespace velmora
