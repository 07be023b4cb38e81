#pragma once

#include "log/logdocument.h"
#include "log/pcapng.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace velmora {

// One entry of the log as a capture sees it.
struct CaptureEntry {
    enum class Kind {
        Text,               // a line the user typed, or an entry of no other kind: kept as a comment
        Send,               // from, to, bytes
        Recv,               // from, to, bytes
        Connected,          // peer, localPort: our connection to a server
        ClientConnected,    // peer, localPort: a client of the listening socket
        ClientDisconnected, // peer
        UdpReady,           // peer, localPort
        Listening,          // localPort, udp
        StoppedListening,
        Error,              // errorCode
    };
    Kind kind = Kind::Text;
    bool timed = false;
    qint64 timeUs = 0;     // microseconds since the epoch, from the entry's local time
    QByteArrayView line;   // the entry's line (a dump entry's head), without its line break
    QByteArrayView bytes;  // a dump entry's bytes
    PacketEnd from, to;
    bool endpointsValid = false; // both ends of a dump entry are addresses with ports
    // Which ends these are: the same number for the same text between a SEND or RECV head and the next.
    qint64 endsId = -1;
    PacketEnd peer;
    quint16 localPort = 0;
    bool udp = false;
    int errorCode = 0;
    // Read back from the user's edited text: the line and bytes lie in the reader's own buffers, which its
    // next entry of the kind reuses.
    bool readBack = false;
};

// Reads the log's pieces into entries, in order. A dump entry kept raw comes with its bytes as they are;
// one turned into text (the user edited it) is read back from its hex cells as Find reads them, and one
// whose head, separators or rows no longer hold together is left out and counted. Lines of other text
// come one by one, empty ones skipped.
class CaptureEntryReader
{
public:
    using Sink = std::function<void(const CaptureEntry &)>;
    // Without `dumps`, the raw dump entries are passed over unread: only the text is read (the entries
    // left out are all in it).
    explicit CaptureEntryReader(Sink sink, bool dumps = true);

    void read(const LogSnapshot::Piece &piece);
    // Ends the last entry; call once after the last piece.
    void finish();
    qint64 leftOut() const { return m_leftOut; }

    // "[" timestamp "] " at the line's start: the time and the length of that prefix, or 0.
    qsizetype parseStamp(QByteArrayView line, qint64 &timeUs);

private:
    void line(QByteArrayView line);
    void plainLine(QByteArrayView line);
    // Into a fresh entry.
    void parse(QByteArrayView line, CaptureEntry &entry);
    void endDump(bool whole);

    Sink m_sink;
    bool m_dumps = true;
    qint64 m_leftOut = 0;
    // A dump entry being read back from text.
    enum class Stage { None, Separator, Rows, Skip } m_stage = Stage::None;
    CaptureEntry m_dump;
    QByteArray m_dumpLine;
    QByteArray m_dumpBytes;
    qint64 m_dumpLength = 0;
    bool m_lastRowFull = true;
    // The last stamp read in full, in the layout with every separator, and its hour: a stamp of the same
    // date and hour is read from its minutes on.
    char m_stamp[26] = {};
    bool m_stampKnown = false;
    qint64 m_stampHour = 0;
    qint64 m_stampOffsetMs = 0;
    // The local time's offset from UTC for the last hour converted, and the last day's number.
    qint64 m_hourKey = -1;
    qint64 m_hourOffsetMs = 0;
    qint64 m_dayKey = -1;
    qint64 m_days = 0;
    // The endpoints of the last few dump heads: entries mostly name the same ones again, both ways.
    struct Ends {
        QByteArray text;
        PacketEnd from, to;
        bool valid = false;
        qint64 id = -1;
    };
    Ends m_ends[4];
    int m_nextEnds = 0;
    // The last few SEND and RECV heads read in full, as entries: a head that differs from one of them only
    // in its stamp's minutes, seconds and milliseconds is that entry again at another time (most are).
    struct Known {
        QByteArray head;
        CaptureEntry entry;
        qint64 hour = 0; // the stamp's hour and the local time's offset then, as parseStamp keeps them
        qint64 offsetMs = 0;
    };
    Known m_known[4];
    int m_nextKnown = 0;
    int m_lastKnown = 0;
    // The known entry `head` repeats with its time and bytes set, or null.
    CaptureEntry *known(QByteArrayView head);
    void remember(QByteArrayView head, const CaptureEntry &entry);
    int m_lastEnds = 0; // the one a head named last, tried first
    qint64 m_endsRead = 0; // heads whose ends were read in full
};

} // namespace velmora
