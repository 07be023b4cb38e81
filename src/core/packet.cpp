#include "core/packet.h"

#include "core/hex.h"


namespace velmora {

namespace {

QByteArray withHeader(quint16 value, const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 2);
    out.append(char(value >> 8)).append(char(value & 0xFF)).append(data);
    return out;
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
    qsizetype start = 0;
    while (start < composeText.size()) {
        const qsizetype brk = composeText.indexOf("\r\n", start);
        if (brk < 0) {
            lines.append(composeText.mid(start));
            break;
        }
        lines.append(composeText.mid(start, brk - start));
        start = brk + 2;
    }
    return lines;
}

QByteArray ComposePacket(const QByteArray &composeText, const ComposeOptions &options)
{
    const bool framed = options.HeaderMode == ExcludeHeader || options.HeaderMode == IncludeHeader;
    const auto frame = options.HeaderMode == ExcludeHeader ? AddHeaderExcl : AddHeaderIncl;

    if (framed && options.HeaderPerLine) {
        // Lines are framed as typed, never hex-decoded; a long line is framed whole rather than cut.
        QByteArray packet;
        for (const QByteArray &line : MessageLines(composeText))
            packet.append(frame(line));
        return packet;
    }

    QByteArray message;
    if (options.MsgType == HexString)
        message = HexToStr(composeText);
    else if (options.MsgType == AsciiString)
        message = composeText;

    return framed ? frame(message) : message;
}

} // namespace velmora
