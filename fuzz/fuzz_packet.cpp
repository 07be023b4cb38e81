// The packet composer under every option combination against a plain reading of the framing rules, and
// SendPacket with sinks that record what they are given.
#include "core/hex.h"
#include "core/packet.h"
#include "core/send.h"
#include "fuzzcheck.h"

#include <QList>

using namespace velmora;

namespace {

// The two-byte length header puts the high byte first and takes the count modulo 65536, so a count
// of 65537 gives bytes 0x00 0x01.
QByteArray referenceHeader(qsizetype count)
{
    const unsigned value = unsigned(count) % 65536;
    return QByteArray(1, char(value / 256)) + char(value % 256);
}

// Splits at each CR LF, keeping empty pieces between breaks but dropping an empty piece after the
// last one: "a\r\n\r\nb" gives "a", "", "b", and "a\r\n" gives only "a". A lone CR stays inside
// its piece.
QList<QByteArray> referenceLines(const QByteArray &text)
{
    QList<QByteArray> pieces;
    QByteArray piece;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            pieces.append(piece);
            piece.clear();
            ++i;
        } else {
            piece.append(text[i]);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces;
}

// Only ExcludeHeader and IncludeHeader frame, and IncludeHeader counts the header's own 2 bytes:
// ASCII "ab" becomes 0x00 0x04 "ab". Per-line framing sends each line's raw bytes, whatever
// msgType. Otherwise hex text is decoded, ASCII is kept, and any other msgType yields an empty
// message, which still gets a header when framed.
QByteArray referencePacket(const QByteArray &text, int msgType, int headerMode, bool perLine)
{
    const bool framed = headerMode == ExcludeHeader || headerMode == IncludeHeader;
    const int own = headerMode == IncludeHeader ? 2 : 0;
    if (framed && perLine) {
        QByteArray packet;
        for (const QByteArray &line : referenceLines(text))
            packet += referenceHeader(line.size() + own) + line;
        return packet;
    }
    const QByteArray message = msgType == HexString ? HexToStr(text) : msgType == AsciiString ? text : QByteArray();
    return framed ? referenceHeader(message.size() + own) + message : message;
}

// One object acts as all three sinks; answer sets what the preview returns, and SendBytes reports
// every byte as written.
struct Recorder : PreviewSink, ConnectionSink, LogSink {
    int answer = 1;
    QList<QByteArray> previews, writes, logged;
    QList<qint32> loggedLengths;
    QList<Endpoints> loggedEndpoints;

    int Execute(const QByteArray &dumpText) override
    {
        previews.append(dumpText);
        return answer;
    }
    qint32 SendBytes(const QByteArray &bytes) override
    {
        writes.append(bytes);
        return qint32(bytes.size());
    }
    QString PeerAddress() override { return QStringLiteral("127.0.0.1"); }
    qint32 PeerPort() override { return 5000; }
    QString BoundAddress() override { return QStringLiteral("127.0.0.2"); }
    qint32 BoundPort() override { return 40000; }
    void LogSend(const Endpoints &endpoints, qint32 length, const QByteArray &bytes) override
    {
        loggedEndpoints.append(endpoints);
        loggedLengths.append(length);
        logged.append(bytes);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the options of the send and the preview's answer; the rest is the compose text.
    if (size == 0)
        return 0;
    const QByteArray text = fuzz::bytesOf(data + 1, size - 1);

    // Every msgType from -1 to 2 and every headerMode from -1 to 3 is tried, with and without
    // per-line framing.
    for (int msgType = -1; msgType <= 2; ++msgType) {
        for (int headerMode = -1; headerMode <= 3; ++headerMode) {
            for (bool perLine : {false, true})
                FUZZ_CHECK(ComposePacket(text, {msgType, headerMode, perLine, false}) == referencePacket(text, msgType, headerMode, perLine));
        }
    }

    // The first byte 0x25 gives msgType 0 (37 % 4 - 1), headerMode 3 (9 % 5 - 1), per-line on and
    // preview off.
    const ComposeOptions options{data[0] % 4 - 1, (data[0] >> 2) % 5 - 1, (data[0] & 0x20) != 0, (data[0] & 0x40) != 0};
    const QByteArray packet = referencePacket(text, options.MsgType, options.HeaderMode, options.HeaderPerLine);
    Recorder sinks;
    // When bit 0x80 is clear, size % 3 picks -1, 1 or 3.
    sinks.answer = (data[0] & 0x80) != 0 ? 1 : (size % 3) * 2 - 1; // 1, or -1, 1 or 3
    SendPacket(text, options, sinks, sinks, sinks);
    FUZZ_CHECK(sinks.previews.size() == (options.PreviewFirst ? 1 : 0));
    if (options.PreviewFirst)
        FUZZ_CHECK(sinks.previews.front() == HexDump(packet));
    // Without a preview the packet is always sent; with one, only when the answer is 1.
    const bool sent = !options.PreviewFirst || sinks.answer == 1;
    FUZZ_CHECK(sinks.writes == (sent ? QList<QByteArray>{packet} : QList<QByteArray>()));
    FUZZ_CHECK(sinks.logged == sinks.writes);
    if (sent) {
        // The logged length and endpoints must match the packet size and the connection sink's
        // bound and peer values.
        FUZZ_CHECK(sinks.loggedLengths.front() == qint32(packet.size()));
        const Endpoints &e = sinks.loggedEndpoints.front();
        FUZZ_CHECK(e.localAddress == sinks.BoundAddress() && e.localPort == sinks.BoundPort()
                   && e.peerAddress == sinks.PeerAddress() && e.peerPort == sinks.PeerPort());
    }
    return 0;
}
