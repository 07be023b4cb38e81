#pragma once

#include "core/packet.h"

#include <QByteArray>

#include <vector>

namespace velmora {

// One frame cut off a received stream: `length` bytes, header included. A cut with `malformedLength` of 0
// or more is only the two header bytes of a length that cannot be a frame (it counts itself but is below 2).
struct FrameCut {
    qsizetype length = 0;
    qint32 malformedLength = -1;
};

// The whole length of the frame that starts at `data`, header included, by the header rule of `mode`;
// 2 while the header itself has not fully arrived.
qint64 FrameLength(const char *data, qsizetype size, HeaderLengthMode mode);

// Cuts the complete frames off the front of [data, data + size), which starts at a frame's first byte:
// one cut each, appended to `cuts`. Returns the bytes they cover; the rest starts an incomplete frame.
qsizetype CutFrames(const char *data, qsizetype size, HeaderLengthMode mode, std::vector<FrameCut> &cuts);

// Received bytes split into frames of the two-byte length header, high byte first. The caller lays the
// pending bytes of the incomplete frame in front of each new read, cuts, and logs the frames; the bytes
// of a frame still incomplete wait here, and only here, until its rest arrives or they are flushed.
class FrameSplitter
{
public:
    // ExcludeHeader or IncludeHeader split; any other mode splits nothing.
    void setMode(int headerMode) { m_mode = headerMode; }
    bool splitting() const { return m_mode == ExcludeHeader || m_mode == IncludeHeader; }
    HeaderLengthMode mode() const { return HeaderLengthMode(m_mode); }

    const QByteArray &pending() const { return m_pending; }
    // The full length of the pending frame (2 while its header is incomplete); 0 when nothing is pending.
    qint64 expectedLength() const;

    // [data, data + size) is pending() followed by new bytes. Appends the cuts of the complete frames and
    // keeps the rest as the new pending bytes. Returns the bytes the cuts cover.
    qsizetype cut(const char *data, qsizetype size, std::vector<FrameCut> &cuts);
    // Hands over the pending bytes, leaving none.
    QByteArray takePending();

private:
    int m_mode = NoHeader;
    QByteArray m_pending;
};

} // namespace velmora
