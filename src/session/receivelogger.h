#pragma once

#include "core/checksum.h"
#include "core/endpoints.h"
#include "core/framesplitter.h"
#include "log/logdocument.h"

#include <QByteArray>

#include <functional>
#include <utility>
#include <vector>

namespace velmora {

class EntryLog;
class TClientSocket;

// Logs what one connection receives: each read as one RECV entry, or, when splitting by the length header,
// one entry per frame however TCP cut or joined them. The bytes go straight into the log's store.
// One logger per connection: each keeps its own waiting frame.
class ReceiveLogger
{
public:
    explicit ReceiveLogger(EntryLog &log);

    // The connection's endpoints, kept from the moment it was made: a peer that resets at once must not
    // cost the entries of the bytes it sent before.
    void setEndpoints(const Endpoints &endpoints) { m_endpoints = endpoints; }
    const Endpoints &endpoints() const { return m_endpoints; }

    // NoHeader logs reads as they come; ExcludeHeader or IncludeHeader split frames by that rule. A change
    // logs the bytes waiting for the old rule as they are.
    void setSplitMode(int mode);
    int splitMode() const { return int(m_splitter.mode()); }
    // While splitting, each frame's last bytes are checked against this checksum of the frame's bytes
    // before them; a frame that fails gets a note after its entry. Without splitting there are no frames.
    void setChecksum(const ChecksumChoice &choice) { m_checksum = Checksum(choice); }

    // Reads what the socket has waiting (at most 1 MiB a call) and logs it.
    void read(TClientSocket &socket);

    // The connection ended: the bytes of a frame that cannot complete now are logged, then an "Incomplete
    // frame" entry. During a read (an error the read raised) this waits until the read's frames are logged.
    void connectionEnded();
    bool hasWaitingFrame() const { return !m_splitter.pending().isEmpty(); }

    // Told the bytes of each RECV entry once the entries of that read are in the log, for automation to
    // match; may send from inside. Without one, no bytes are copied.
    using EntryTap = std::function<void(const QByteArray &bytes)>;
    void setEntryTap(EntryTap tap) { m_tap = std::move(tap); }

private:
    void readFrames(TClientSocket &socket, qint32 pending);
    void flushWaitingFrame(bool connectionEnded);
    void tell(std::vector<QByteArray> &entries);

    EntryLog &m_log;
    Endpoints m_endpoints;
    FrameSplitter m_splitter;
    Checksum m_checksum;
    std::vector<FrameCut> m_cuts;
    std::vector<std::pair<size_t, QByteArray>> m_checksumNotes; // one read's failing frames: cut index, note
    QByteArray m_frameHeads; // the heads of one read's frames, side by side
    std::vector<LogDocument::DumpPart> m_frameParts;
    QByteArray m_waitingFrameHead; // the waiting bytes' RECV head up to its length, "Length=" last
    // The mean frame of the last read that ended frames, which bounds the next read; from the least, as the
    // first read of a flood of small frames is as long as the rest.
    qint64 m_frameSize = 1;
    bool m_readingFrames = false;
    bool m_endedWhileReading = false;
    EntryTap m_tap;
    std::vector<QByteArray> m_tapped; // the entries of one read, told once it is logged
};

} // namespace velmora
