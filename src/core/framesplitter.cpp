/*
 * Splits a received byte stream into frames that each start with a two-byte big-endian length,
 * which either counts the header or not. FrameLength sizes one frame, and CutFrames walks a buffer
 * cutting off whole frames. FrameSplitter keeps the unfinished tail as pending bytes between calls
 * to cut.
 */
#include "core/framesplitter.h"

#include <utility>

namespace velmora {

namespace {

quint16 headerValue(const char *data)
{
    // Example: bytes 0x01 0x02 give 258.
    return quint16((uchar(data[0]) << 8) | uchar(data[1]));
}

} // namespace

qint64 FrameLength(const char *data, qsizetype size, HeaderLengthMode mode)
{
    if (size < 2)
        return 2;
    const quint16 value = headerValue(data);
    if (mode == IncludeHeader)
        return value < 2 ? 2 : value;
    return qint64(value) + 2;
}

qsizetype CutFrames(const char *data, qsizetype size, HeaderLengthMode mode, std::vector<FrameCut> &cuts)
{
    qsizetype at = 0;
    while (size - at >= 2) {
        const quint16 value = headerValue(data + at);
        if (mode == IncludeHeader && value < 2) {
            // Logged as its two header bytes; splitting goes on right after them.
            cuts.push_back({2, value});
            at += 2;
            continue;
        }
        // Example: header 00 05 means 5 bytes in IncludeHeader mode and 7 in ExcludeHeader mode.
        const qsizetype length = mode == IncludeHeader ? value : qsizetype(value) + 2;
        if (size - at < length)
            break;
        cuts.push_back({length, -1});
        at += length;
    }
    return at;
}

qint64 FrameSplitter::expectedLength() const
{
    return m_pending.isEmpty() ? 0 : FrameLength(m_pending.constData(), m_pending.size(), mode());
}

qsizetype FrameSplitter::cut(const char *data, qsizetype size, std::vector<FrameCut> &cuts)
{
    const qsizetype covered = CutFrames(data, size, mode(), cuts);
    // A frame is at most 65537 bytes, so the copy is bounded whatever the read.
    m_pending = QByteArray(data + covered, size - covered);
    return covered;
}

QByteArray FrameSplitter::takePending()
{
    return std::exchange(m_pending, QByteArray());
}

} // namespace velmora
