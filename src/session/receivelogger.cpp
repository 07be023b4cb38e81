#include "session/receivelogger.h"

#include "core/logtext.h"
#include "net/clientsocket.h"
#include "session/entrylog.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

namespace velmora {

namespace {

// One read takes at most this much, so a flood fills the log's prepared pages instead of asking for fresh
// memory per read; what is left waiting makes the next readable notification.
constexpr qint32 ReadChunk = 1 << 20;
// While splitting, a read takes about this many frames at most, judged by the frames of the reads before:
// each frame is an entry, and a megabyte of 64-byte frames is sixteen thousand entries in one turn of the
// event loop, keys and repaints waiting behind it (bench/latency --frames 64).
constexpr qint64 FramesPerRead = 2048;

} // namespace

ReceiveLogger::ReceiveLogger(EntryLog &log)
    : m_log(log)
{
}

void ReceiveLogger::read(TClientSocket &socket)
{
    const qint64 limit = m_splitter.splitting() ? std::clamp(m_frameSize * FramesPerRead, qint64(1), qint64(ReadChunk))
                                                : qint64(ReadChunk);
    const qint32 pending = qint32(std::clamp(qint64(socket.PendingCount()), qint64(0), limit));
    if (m_splitter.splitting()) {
        readFrames(socket, pending);
        return;
    }
    // The bytes go straight into the log's store: a fresh buffer per read would cost more than the log.
    // An error the read raises is logged at once, so its entry comes before this read's entry.
    LogDocument &document = m_log.document();
    const std::span<char> room = document.reserveDump(pending);
    const qint64 count = qMax<qint64>(0, socket.ReadPendingInto(room.data(), qint64(room.size())));
    if (m_tap)
        m_tapped.emplace_back(room.data(), count);
    document.commitDump(count, m_log.line(RecvEntryHead(m_endpoints, qint32(count))));
    tell(m_tapped);
}

void ReceiveLogger::tell(std::vector<QByteArray> &entries)
{
    if (entries.empty())
        return;
    // Taken out first: what the tap does may read or log again.
    const std::vector<QByteArray> told = std::exchange(entries, {});
    const EntryTap tap = m_tap; // the tap may be changed from inside
    for (const QByteArray &bytes : told)
        tap(bytes);
}

void ReceiveLogger::readFrames(TClientSocket &socket, qint32 pending)
{
    // The waiting bytes of an incomplete frame go in front of the new ones, so every frame lies whole in
    // the log's store and each becomes an entry without a copy of its bytes.
    LogDocument &document = m_log.document();
    const QByteArray waiting = m_splitter.pending();
    const std::span<char> room = document.reserveDump(waiting.size() + pending);
    std::memcpy(room.data(), waiting.constData(), size_t(waiting.size()));
    m_readingFrames = true;
    m_endedWhileReading = false;
    const qint64 count = qMax<qint64>(
        0, socket.ReadPendingInto(room.data() + waiting.size(), qint64(room.size()) - waiting.size()));
    m_readingFrames = false;

    // One timestamp a read, not one a frame; "Length=" is the head's last field.
    const QByteArray entryHead = RecvEntryHead(m_endpoints, 0).chopped(1);
    const QByteArray head = m_log.line(entryHead);
    m_cuts.clear();
    m_splitter.cut(room.data(), waiting.size() + count, m_cuts);
    // The frames of this read size the next; a read that ends no frame lets the next take more.
    qint64 cutBytes = 0;
    for (const FrameCut &cut : m_cuts)
        cutBytes += cut.length;
    m_frameSize = m_cuts.empty() ? std::min(m_frameSize * 2, qint64(ReadChunk))
                                 : std::max(qint64(1), cutBytes / qint64(m_cuts.size()));
    // Checked before the first commit, which takes the room's bytes.
    m_checksumNotes.clear();
    if (m_checksum.size() > 0) {
        qsizetype at = 0;
        for (size_t i = 0; i < m_cuts.size(); at += m_cuts[i++].length) {
            if (m_cuts[i].malformedLength >= 0)
                continue;
            QByteArray note = m_checksum.frameNote(QByteArrayView(room.data() + at, m_cuts[i].length), 2);
            if (!note.isEmpty())
                m_checksumNotes.emplace_back(i, std::move(note));
        }
    }
    if (m_tap) {
        qsizetype at = 0;
        for (const FrameCut &cut : m_cuts) {
            m_tapped.emplace_back(room.data() + at, cut.length);
            at += cut.length;
        }
    }
    auto nextNote = m_checksumNotes.cbegin();
    // The frames go to the log together, up to each malformed header or failed checksum, whose note follows
    // its entry.
    for (size_t from = 0; from < m_cuts.size();) {
        size_t to = from;
        m_frameHeads.resize(0); // keeps its capacity
        m_frameParts.clear();
        // Room for every head at once, so the views taken below stay valid while more are appended.
        constexpr qsizetype MaxDigits = 20;
        m_frameHeads.reserve(qsizetype(m_cuts.size() - from) * (head.size() + MaxDigits));
        while (to < m_cuts.size()) {
            const qsizetype at = m_frameHeads.size();
            char digits[MaxDigits];
            const char *end = std::to_chars(digits, digits + MaxDigits, qint64(m_cuts[to].length)).ptr;
            m_frameHeads.append(head).append(digits, end - digits);
            m_frameParts.push_back({m_cuts[to].length, QByteArrayView(m_frameHeads).sliced(at)});
            const bool noted = m_cuts[to].malformedLength >= 0
                || (nextNote != m_checksumNotes.cend() && nextNote->first == to);
            ++to;
            if (noted)
                break;
        }
        document.commitDumpParts(m_frameParts);
        if (m_cuts[to - 1].malformedLength >= 0)
            m_log.entry("Malformed frame header: length " + QByteArray::number(m_cuts[to - 1].malformedLength)
                        + " includes itself");
        else if (nextNote != m_checksumNotes.cend() && nextNote->first == to - 1)
            m_log.entry((nextNote++)->second);
        from = to;
    }
    document.abandonDump();
    if (!m_splitter.pending().isEmpty())
        m_waitingFrameHead = entryHead;
    if (std::exchange(m_endedWhileReading, false))
        flushWaitingFrame(true);
    tell(m_tapped);
}

void ReceiveLogger::connectionEnded()
{
    if (m_readingFrames)
        m_endedWhileReading = true;
    else
        flushWaitingFrame(true);
}

void ReceiveLogger::setSplitMode(int mode)
{
    if (mode == int(m_splitter.mode()))
        return;
    // Nothing waits for a rule that no longer applies: the waiting bytes are logged as they are.
    flushWaitingFrame(false);
    m_splitter.setMode(mode);
}

void ReceiveLogger::flushWaitingFrame(bool connectionEnded)
{
    if (m_splitter.pending().isEmpty())
        return;
    const qint64 expected = m_splitter.expectedLength();
    const QByteArray bytes = m_splitter.takePending();
    // The head keeps the endpoints of the read that brought the bytes.
    m_log.document().appendDumpEntry(m_log.line(m_waitingFrameHead + QByteArray::number(bytes.size())), bytes);
    if (connectionEnded)
        m_log.entry("Incomplete frame: " + QByteArray::number(bytes.size()) + " of " + QByteArray::number(expected)
                    + " bytes");
    if (m_tap) {
        m_tapped.push_back(bytes);
        tell(m_tapped);
    }
}

} // namespace velmora
