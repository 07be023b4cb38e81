#include "log/capturefile.h"

#include "core/codepage.h"
#include "log/captureentry.h"
#include "log/logdocument.h"
#include "log/pcapng.h"

#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

namespace {

using Kind = CaptureEntry::Kind;

// How often a long read of the log reports its progress (and may be stopped).
constexpr qint64 ProgressStep = 1024 * 1024;
// Text per piece of the log below which the packets are made on a thread apart from the reading: for
// 64-byte entries (some 550 bytes of text each) the reading takes about as long as making them; for 4 KiB
// entries (17 KiB) it takes next to nothing, and a third thread only cost.
constexpr qint64 SmallPieceText = 4096;
// Bytes one side sends without hearing back before the other side acknowledges them, so that no reader
// takes the stream for one that overran its window (1 GiB with the window scale of the handshake).
constexpr qint64 AckEvery = 256 * 1024 * 1024;
// MSS 65,495, window scale 14, as both ends offer them in the handshake.
const QByteArray SynOptions("\x02\x04\xFF\xD7\x01\x03\x03\x0E", 8);

// A connection or UDP socket by the peer's address and port and our port: what every entry of it names.
struct ConnectionKey {
    std::array<quint8, 16> address{};
    bool v6 = false;
    quint16 peerPort = 0;
    quint16 localPort = 0;
    // In two words and the rest, rather than byte by byte: every entry's key is compared a few times.
    bool operator==(const ConnectionKey &o) const
    {
        quint64 a[2];
        quint64 b[2];
        std::memcpy(a, address.data(), 16);
        std::memcpy(b, o.address.data(), 16);
        return a[0] == b[0] && a[1] == b[1] && v6 == o.v6 && peerPort == o.peerPort && localPort == o.localPort;
    }
};

size_t qHash(const ConnectionKey &k, size_t seed = 0)
{
    return qHashMulti(seed, qHashBits(k.address.data(), k.address.size()), k.v6, k.peerPort, k.localPort);
}

ConnectionKey connectionKey(const PacketEnd &peer, quint16 localPort)
{
    return ConnectionKey{peer.address.bytes, peer.address.v6, peer.port, localPort};
}

bool isLoopback(const IpAddress &a)
{
    if (!a.v6)
        return a.bytes[0] == 127;
    static const std::array<quint8, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a.bytes == one;
}

// What the first read of the log learns: our address on each connection (its connected entry gives only
// the port), and how many edited entries are left out.
class Survey
{
public:
    void take(const CaptureEntry &e)
    {
        if ((e.kind != Kind::Send && e.kind != Kind::Recv) || !e.endpointsValid)
            return;
        const PacketEnd &local = e.kind == Kind::Send ? e.from : e.to;
        const PacketEnd &peer = e.kind == Kind::Send ? e.to : e.from;
        const ConnectionKey key = connectionKey(peer, local.port);
        if (std::find(m_lastKeys, m_lastKeys + m_keysKnown, key) == m_lastKeys + m_keysKnown) {
            if (!m_localAddress.contains(key))
                m_localAddress.insert(key, local.address);
            m_lastKeys[m_nextKey] = key;
            m_nextKey = (m_nextKey + 1) % 4;
            m_keysKnown = std::min(m_keysKnown + 1, 4);
        }
        if (!m_anyLocalSeen[local.address.v6] && !(local.address == m_anyLocal[local.address.v6])) {
            m_anyLocal[local.address.v6] = local.address;
            m_anyLocalSeen[local.address.v6] = true;
        }
    }
    bool knows(const ConnectionKey &key) const { return m_localAddress.contains(key); }
    // Our address on a connection to `peer` from `localPort`: as its entries give it, else the peer's own
    // for a loopback peer, else the one we had on other connections, else unspecified.
    IpAddress localAddress(const PacketEnd &peer, quint16 localPort) const
    {
        const auto it = m_localAddress.constFind(connectionKey(peer, localPort));
        if (it != m_localAddress.constEnd())
            return *it;
        if (isLoopback(peer.address))
            return peer.address;
        if (m_anyLocalSeen[peer.address.v6])
            return m_anyLocal[peer.address.v6];
        IpAddress none;
        none.v6 = peer.address.v6;
        return none;
    }

private:
    QHash<ConnectionKey, IpAddress> m_localAddress;
    // Keys seen last, already in the table: entries mostly take turns among a few connections.
    ConnectionKey m_lastKeys[4];
    int m_nextKey = 0;
    int m_keysKnown = 0;
    IpAddress m_anyLocal[2];
    bool m_anyLocalSeen[2] = {false, false};
};

// Reads the pieces of the log from `first` on into `reader` until `visit` answers false; false when stopped.
bool readPieces(const LogSnapshot &log, CaptureEntryReader &reader, qsizetype first,
                const std::function<bool(const LogSnapshot::Piece &)> &visit)
{
    const bool read = log.forEachPiece([&](const LogSnapshot::Piece &piece) {
        reader.read(piece);
        return visit(piece);
    }, first);
    reader.finish();
    return read;
}

// Our address on each connection as the whole log tells it (Survey), without a read of the whole log
// before the packets: learnt from the entries read so far, else looked for in those that follow (a
// connection's data mostly follows its opening at once), else, once, from a read of the whole log.
class LocalAddresses
{
public:
    explicit LocalAddresses(const LogSnapshot &log)
        : m_log(log)
    {
    }
    // Whether a SEND or RECV entry of these ends was taken already: another teaches nothing more.
    bool surveyed(qint64 endsId, Kind kind) const
    {
        return endsId >= 0 && size_t(endsId) < m_surveyed.size() && (m_surveyed[size_t(endsId)] & bit(kind));
    }
    // For such an entry: the piece the entries read so far end in moves on.
    void pass(qsizetype piece) { m_piece = piece; }
    void take(const CaptureEntry &e, qsizetype piece)
    {
        m_piece = piece;
        const bool data = e.kind == Kind::Send || e.kind == Kind::Recv;
        if (m_whole || (data && surveyed(e.endsId, e.kind)))
            return;
        m_seen.take(e);
        if (data && e.endsId >= 0) {
            if (size_t(e.endsId) >= m_surveyed.size())
                m_surveyed.resize(size_t(e.endsId) + 1);
            m_surveyed[size_t(e.endsId)] |= bit(e.kind);
        }
    }
    IpAddress localAddress(const PacketEnd &peer, quint16 localPort)
    {
        const ConnectionKey key = connectionKey(peer, localPort);
        if (m_whole)
            return m_whole->localAddress(peer, localPort);
        if (m_seen.knows(key))
            return m_seen.localAddress(peer, localPort);
        Survey ahead;
        CaptureEntryReader reader([&](const CaptureEntry &e) { ahead.take(e); });
        readPieces(m_log, reader, m_piece, [&](const LogSnapshot::Piece &piece) {
            return !ahead.knows(key) && piece.index - m_piece < LookAhead;
        });
        if (ahead.knows(key))
            return ahead.localAddress(peer, localPort);
        m_whole.emplace();
        CaptureEntryReader whole([&](const CaptureEntry &e) { m_whole->take(e); });
        readPieces(m_log, whole, 0, [](const LogSnapshot::Piece &) { return true; });
        return m_whole->localAddress(peer, localPort);
    }

private:
    static constexpr qsizetype LookAhead = 4096;
    const LogSnapshot &m_log;
    static quint8 bit(Kind kind) { return kind == Kind::Send ? 1 : 2; }
    qsizetype m_piece = 0; // the piece the entries read so far end in
    std::vector<quint8> m_surveyed; // by the reader's number of the ends: bit(kind) once taken
    Survey m_seen;
    std::optional<Survey> m_whole;
};

class CaptureBuilder
{
public:
    CaptureBuilder(LocalAddresses &survey, QList<QByteArray> sectionComments, PcapngWriter::Sink sink)
        : m_survey(survey)
        , m_sectionComments(std::move(sectionComments))
        , m_writer(std::move(sink))
    {
    }

    void take(const CaptureEntry &e);
    // The same for a SEND or RECV entry with valid ends, from its parts, where a recent one of the same kind
    // and ends found its connection; false, having done nothing, where take() has more to do.
    bool takeRun(qint64 endsId, Kind kind, bool timed, qint64 timeUs, QByteArrayView bytes);
    bool finish();

private:
    struct Side {
        PacketEnd end;
        PcapngWriter::Flow flow; // of this side's packets to the other
        quint32 seq = 0; // the next sequence number
        qint64 unacked = 0;
    };
    struct Connection {
        Side local;
        Side peer;
    };

    qint64 time(const CaptureEntry &e) const { return e.timed ? e.timeUs : m_lastTime; }
    void note(QByteArrayView line);
    // The views by reference: passed by value, their halves were written apart and read back as one,
    // which waits on the writes.
    void packet(qint64 timeUs, Side &from, Side &to, quint8 flags, const QByteArrayView &payload = {},
                const QByteArrayView &options = {});
    void attachNotes();
    int open(qint64 timeUs, const PacketEnd &local, const PacketEnd &peer, bool peerOpens);
    // FINs both ways, starting with the side given, or a RST from the peer; the connection is forgotten.
    void close(int index, qint64 timeUs, bool peerFirst, bool reset);
    void closeClient(qint64 timeUs);
    // The open connection of `key`, opened here when there is none.
    int connection(const ConnectionKey &key, qint64 timeUs, const PacketEnd &local, const PacketEnd &peer);
    void data(const CaptureEntry &e);
    // A TCP entry's bytes as segments of connection `index`, ours when `send`.
    void segments(int index, bool send, qint64 timeUs, QByteArrayView bytes);
    void resolveReset(const CaptureEntry &e);

    LocalAddresses &m_survey;
    QList<QByteArray> m_sectionComments;
    PcapngWriter m_writer;
    std::vector<Connection> m_connections;
    QHash<ConnectionKey, int> m_open;
    // The open connections entries named last, forgotten whenever one opens or closes.
    struct Recent {
        ConnectionKey key;
        int index = -1;
    };
    Recent m_recent[4];
    int m_nextRecent = 0;
    // What recent entries found, by their ends' number and kind: entries mostly take turns among a few.
    struct Route {
        qint64 endsId = -1;
        Kind kind = Kind::Text;
        int index = -1;
        bool udp = false;
    };
    Route m_routes[8];
    Route &route(qint64 endsId, Kind kind) { return m_routes[size_t(endsId * 2 + (kind == Kind::Send)) % 8]; }
    // Also whenever the sockets taken for UDP change.
    void forgetRecent()
    {
        for (Route &r : m_routes)
            r = Route();
        for (Recent &r : m_recent)
            r.index = -1;
    }
    int m_client = -1; // our own connection to a server while it is open
    QSet<ConnectionKey> m_udpSockets;
    QSet<quint16> m_udpListening;
    QSet<quint16> m_tcpListening;
    QList<QByteArray> m_notes;
    bool m_resetPending = false;
    bool m_resetNext = false;
    qint64 m_lastTime = 0;
};

void CaptureBuilder::note(QByteArrayView line)
{
    m_notes.append(BytesToText(line.toByteArray()).toUtf8());
}

void CaptureBuilder::attachNotes()
{
    for (const QByteArray &n : std::as_const(m_notes))
        m_writer.comment(n);
    m_notes.clear();
}

void CaptureBuilder::packet(qint64 timeUs, Side &from, Side &to, quint8 flags, const QByteArrayView &payload,
                            const QByteArrayView &options)
{
    if (!m_writer.hasBegun())
        m_writer.begin(m_sectionComments);
    m_writer.tcp(timeUs, from.flow, from.seq, (flags & PcapngWriter::Ack) ? to.seq : 0, flags, payload, options);
    attachNotes();
}

int CaptureBuilder::open(qint64 timeUs, const PacketEnd &local, const PacketEnd &peer, bool peerOpens)
{
    const int index = int(m_connections.size());
    Connection c;
    c.local.end = local;
    c.peer.end = peer;
    c.local.flow = PcapngWriter::tcpFlow(local, peer);
    c.peer.flow = PcapngWriter::tcpFlow(peer, local);
    // Initial sequence numbers that differ from one connection to the next, the same in every save.
    c.local.seq = 0x9E3779B9u * quint32(2 * index + 1);
    c.peer.seq = 0x7F4A7C15u * quint32(2 * index + 2);
    m_connections.push_back(c);
    Connection &n = m_connections.back();
    Side &opener = peerOpens ? n.peer : n.local;
    Side &other = peerOpens ? n.local : n.peer;
    packet(timeUs, opener, other, PcapngWriter::Syn, {}, SynOptions);
    ++opener.seq;
    packet(timeUs, other, opener, PcapngWriter::Syn | PcapngWriter::Ack, {}, SynOptions);
    ++other.seq;
    packet(timeUs, opener, other, PcapngWriter::Ack);
    m_open.insert(connectionKey(peer, local.port), index);
    forgetRecent();
    return index;
}

void CaptureBuilder::close(int index, qint64 timeUs, bool peerFirst, bool reset)
{
    Connection &c = m_connections[size_t(index)];
    if (reset) {
        packet(timeUs, c.peer, c.local, PcapngWriter::Rst | PcapngWriter::Ack);
    } else {
        Side &first = peerFirst ? c.peer : c.local;
        Side &second = peerFirst ? c.local : c.peer;
        packet(timeUs, first, second, PcapngWriter::Fin | PcapngWriter::Ack);
        ++first.seq;
        packet(timeUs, second, first, PcapngWriter::Fin | PcapngWriter::Ack);
        ++second.seq;
        packet(timeUs, first, second, PcapngWriter::Ack);
    }
    m_open.remove(connectionKey(c.peer.end, c.local.end.port));
    forgetRecent();
    if (m_client == index)
        m_client = -1;
}

void CaptureBuilder::closeClient(qint64 timeUs)
{
    // Our connection's end is not logged; a new connection, socket or listener means it was over.
    if (m_client >= 0)
        close(m_client, timeUs, false, false);
}

int CaptureBuilder::connection(const ConnectionKey &key, qint64 timeUs, const PacketEnd &local, const PacketEnd &peer)
{
    for (const Recent &r : m_recent) {
        if (r.index >= 0 && r.key == key)
            return r.index;
    }
    const auto it = m_open.constFind(key);
    // A connection whose opening is not in the log (taken out, or before it began) opens here.
    const int index = it != m_open.constEnd() ? *it : open(timeUs, local, peer, m_tcpListening.contains(local.port));
    m_recent[m_nextRecent] = Recent{key, index};
    m_nextRecent = (m_nextRecent + 1) % 4;
    return index;
}

void CaptureBuilder::data(const CaptureEntry &e)
{
    const bool send = e.kind == Kind::Send;
    const PacketEnd &local = send ? e.from : e.to;
    const PacketEnd &peer = send ? e.to : e.from;
    const qint64 t = time(e);
    int index = -1;
    bool udp = false;
    Route *known = e.endsId >= 0 ? &route(e.endsId, e.kind) : nullptr;
    if (known && known->endsId == e.endsId && known->kind == e.kind) {
        index = known->index;
        udp = known->udp;
    } else {
        const ConnectionKey key = connectionKey(peer, local.port);
        udp = m_udpSockets.contains(key) || m_udpListening.contains(local.port);
        if (!udp)
            index = connection(key, t, local, peer);
        if (known)
            *known = Route{e.endsId, e.kind, index, udp};
    }
    if (udp) {
        const qint64 limit = local.address.v6 ? PcapngWriter::MaxDatagramPayload6 : PcapngWriter::MaxDatagramPayload4;
        if (e.bytes.size() > limit) {
            note(e.line);
            note("(" + QByteArray::number(e.bytes.size()) + " bytes: more than one datagram holds)");
            return;
        }
        if (!m_writer.hasBegun())
            m_writer.begin(m_sectionComments);
        m_writer.udp(t, e.from, e.to, e.bytes);
        attachNotes();
        return;
    }
    if (e.bytes.isEmpty()) {
        note(e.line); // nothing went over the wire
        return;
    }
    segments(index, send, t, e.bytes);
}

void CaptureBuilder::segments(int index, bool send, qint64 timeUs, QByteArrayView bytes)
{
    Connection &c = m_connections[size_t(index)];
    Side &from = send ? c.local : c.peer;
    Side &to = send ? c.peer : c.local;
    for (qint64 at = 0; at < bytes.size(); at += PcapngWriter::MaxSegmentPayload) {
        const QByteArrayView part = bytes.sliced(at, qMin(PcapngWriter::MaxSegmentPayload, bytes.size() - at));
        packet(timeUs, from, to, PcapngWriter::Psh | PcapngWriter::Ack, part);
        from.seq += quint32(part.size());
        from.unacked += part.size();
    }
    if (from.unacked >= AckEvery) {
        packet(timeUs, to, from, PcapngWriter::Ack);
        from.unacked = 0;
    }
    to.unacked = 0;
}

bool CaptureBuilder::takeRun(qint64 endsId, Kind kind, bool timed, qint64 timeUs, QByteArrayView bytes)
{
    const Route &known = route(endsId, kind);
    if (m_resetPending || known.endsId != endsId || known.kind != kind || known.udp || known.index < 0 || bytes.isEmpty())
        return false;
    if (timed)
        m_lastTime = timeUs;
    segments(known.index, kind == Kind::Send, m_lastTime, bytes);
    return true;
}

void CaptureBuilder::resolveReset(const CaptureEntry &e)
{
    // A reset is logged as an error entry; an accepted client's end follows it at once, which names the
    // connection. Otherwise it is our own connection's.
    m_resetPending = false;
    if (e.kind == Kind::ClientDisconnected)
        m_resetNext = true;
    else if (m_client >= 0)
        close(m_client, m_lastTime, true, true);
}

void CaptureBuilder::take(const CaptureEntry &e)
{
    if (m_resetPending)
        resolveReset(e);
    if (e.timed)
        m_lastTime = e.timeUs;
    const qint64 t = m_lastTime;
    switch (e.kind) {
    case Kind::Send:
    case Kind::Recv:
        if (e.endpointsValid)
            data(e);
        else
            note(e.line); // not sent: the connection was gone
        return;
    case Kind::Text:
        note(e.line);
        return;
    case Kind::Connected: {
        note(e.line);
        closeClient(t);
        const PacketEnd local{m_survey.localAddress(e.peer, e.localPort), e.localPort};
        const auto it = m_open.constFind(connectionKey(e.peer, e.localPort));
        if (it != m_open.constEnd())
            close(*it, t, false, false);
        m_client = open(t, local, e.peer, false);
        return;
    }
    case Kind::ClientConnected: {
        note(e.line);
        const PacketEnd local{m_survey.localAddress(e.peer, e.localPort), e.localPort};
        const auto it = m_open.constFind(connectionKey(e.peer, e.localPort));
        if (it != m_open.constEnd())
            close(*it, t, false, false);
        open(t, local, e.peer, true);
        return;
    }
    case Kind::ClientDisconnected: {
        note(e.line);
        const bool reset = std::exchange(m_resetNext, false);
        for (auto it = m_open.constBegin(); it != m_open.constEnd(); ++it) {
            const Connection &c = m_connections[size_t(*it)];
            if (*it != m_client && c.peer.end.address == e.peer.address && c.peer.end.port == e.peer.port) {
                close(*it, t, true, reset);
                return;
            }
        }
        return;
    }
    case Kind::UdpReady:
        note(e.line);
        closeClient(t);
        m_udpSockets.insert(connectionKey(e.peer, e.localPort));
        forgetRecent();
        return;
    case Kind::Listening:
        note(e.line);
        closeClient(t);
        (e.udp ? m_udpListening : m_tcpListening).insert(e.localPort);
        forgetRecent();
        return;
    case Kind::StoppedListening: {
        note(e.line);
        // Clients still open here are closed by us as the listener goes.
        std::vector<int> clients;
        for (auto it = m_open.constBegin(); it != m_open.constEnd(); ++it) {
            if (*it != m_client)
                clients.push_back(*it);
        }
        std::sort(clients.begin(), clients.end());
        for (const int index : clients)
            close(index, t, false, false);
        m_udpListening.clear();
        m_tcpListening.clear();
        forgetRecent();
        return;
    }
    case Kind::Error:
        note(e.line);
        if (e.errorCode == ECONNRESET)
            m_resetPending = true;
        return;
    }
}

bool CaptureBuilder::finish()
{
    if (m_resetPending && m_client >= 0)
        close(m_client, m_lastTime, true, true);
    // Connections still open when the log was saved stay open: their end is not known yet.
    if (!m_writer.hasBegun()) {
        m_writer.begin(m_sectionComments + m_notes);
        m_notes.clear();
    }
    attachNotes();
    return m_writer.finish();
}

// The stretches of packets made and not yet written, written in order by a thread of its own and by the
// two others whenever they would wait: the one that makes the packets when too many stretches wait, the
// one that reads the entries when it is ahead. Three threads that only waited for each other left one
// of two cores idle a fifth of the time.
class SharedWrites
{
public:
    explicit SharedWrites(QIODevice &device)
        : m_device(device)
    {
    }

    // Takes the stretch's buffer as it is and leaves a written one in its place, when there is one;
    // writes the oldest first while too many wait. False once a write has failed.
    bool put(PcapngStretch &stretch)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_failed)
                    return false;
                if (m_waiting.size() < Waiting) {
                    m_waiting.push_back(std::move(stretch));
                    stretch = PcapngStretch();
                    if (!m_free.empty()) {
                        stretch = std::move(m_free.back());
                        m_free.pop_back();
                    }
                    m_changed.notify_all();
                    return true;
                }
            }
            writeOne(true);
        }
    }
    // Writes the oldest waiting stretch unless another thread is writing or none waits (or, with `wait`,
    // after that thread); true when it wrote one.
    bool writeOne(bool wait)
    {
        std::unique_lock writing(m_writing, std::defer_lock);
        if (wait)
            writing.lock();
        else if (!writing.try_lock())
            return false;
        PcapngStretch buffer;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty())
                return false;
            buffer = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        const bool ok = !m_failed && m_device.write(buffer.data.get(), buffer.length) == buffer.length;
        std::lock_guard lock(m_mutex);
        m_failed = m_failed || !ok;
        m_free.push_back(std::move(buffer));
        m_changed.notify_all();
        return true;
    }
    // Writes what comes until `done` (asked under the lock; a change to it must be told with wake()).
    void writeUntil(const std::function<bool()> &done)
    {
        for (;;) {
            if (writeOne(true))
                continue;
            std::unique_lock lock(m_mutex);
            if (done() && m_waiting.empty())
                return;
            m_changed.wait(lock, [&] { return done() || !m_waiting.empty(); });
            if (done() && m_waiting.empty())
                return;
        }
    }
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    bool failed()
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    static constexpr size_t Waiting = 4;
    QIODevice &m_device;
    std::mutex m_writing; // held while a stretch is written, so they go in order
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<PcapngStretch> m_waiting;
    std::vector<PcapngStretch> m_free;
    bool m_failed = false;
};

// Entries read from the log, handed from the thread that reads them to the one that makes the packets. A
// SEND or RECV entry, as most are, goes in a few words; its ends go with it only where they differ from
// the entry's before in the batch. Anything else goes whole.
class EntryBatch
{
public:
    static constexpr size_t Size = 8192;

    void clear()
    {
        m_entries.clear();
        m_whole.clear();
        m_ends.clear();
        m_kept.clear();
        m_lastEndsId = -1;
    }
    bool isFull() const { return m_entries.size() >= Size; }
    // `piece`: the piece the entries read so far end in.
    void add(const CaptureEntry &e, qsizetype piece)
    {
        const bool data = e.kind == Kind::Send || e.kind == Kind::Recv;
        Entry &r = m_entries.emplace_back();
        r.piece = piece;
        if (!data) {
            r.whole = qint32(m_whole.size());
            m_whole.push_back(e);
            return;
        }
        r.kind = e.kind;
        r.timed = e.timed;
        r.timeUs = e.timeUs;
        r.line = e.line.data();
        r.lineLength = qint32(e.line.size());
        r.bytes = e.bytes.data();
        r.byteCount = e.bytes.size();
        if (e.readBack) {
            // Kept in the batch: the reader's buffers hold the next entry read back.
            m_kept.push_back(e.line.toByteArray());
            r.line = m_kept.back().constData();
            m_kept.push_back(e.bytes.toByteArray());
            r.bytes = m_kept.back().constData();
        }
        if (e.endsId != m_lastEndsId || e.endsId < 0) {
            r.ends = qint32(m_ends.size());
            m_ends.push_back({e.endsId, e.from, e.to, e.endpointsValid});
            m_lastEndsId = e.endsId;
        }
    }
    // The entries as the reader gave them, to `take` (entry, piece). A SEND or RECV entry with valid ends
    // goes to `run` (its endsId, kind, timed, timeUs, bytes, piece) first, which answers whether it took it.
    template<typename Take, typename Run>
    void forEach(Take take, Run run) const
    {
        CaptureEntry e;
        const size_t count = m_entries.size();
        for (size_t i = 0; i < count; ++i) {
            const Entry &r = m_entries[i];
            // The bytes of an entry a few ahead: the reader passed them by, so they are not in the cache.
            if (i + 8 < count)
                __builtin_prefetch(m_entries[i + 8].bytes);
            if (r.whole >= 0) {
                take(m_whole[size_t(r.whole)], r.piece);
                continue;
            }
            if (r.ends >= 0) {
                const Ends &n = m_ends[size_t(r.ends)];
                e.endsId = n.id;
                e.from = n.from;
                e.to = n.to;
                e.endpointsValid = n.valid;
            }
            if (e.endpointsValid && run(e.endsId, r.kind, r.timed, r.timeUs, QByteArrayView(r.bytes, r.byteCount), r.piece))
                continue;
            e.kind = r.kind;
            e.timed = r.timed;
            e.timeUs = r.timeUs;
            e.line = QByteArrayView(r.line, r.lineLength);
            e.bytes = QByteArrayView(r.bytes, r.byteCount);
            take(e, r.piece);
        }
    }

private:
    struct Entry {
        const char *line = nullptr;
        const char *bytes = nullptr;
        qint64 byteCount = 0;
        qint64 timeUs = 0;
        qsizetype piece = 0;
        qint32 lineLength = 0;
        qint32 whole = -1; // the entry in m_whole, for any but a SEND or RECV
        qint32 ends = -1;  // the ends in m_ends, where they differ from the entry's before
        Kind kind = Kind::Text;
        bool timed = false;
    };
    struct Ends {
        qint64 id = -1;
        PacketEnd from, to;
        bool valid = false;
    };
    std::vector<Entry> m_entries;
    std::vector<CaptureEntry> m_whole;
    std::vector<Ends> m_ends;
    std::vector<QByteArray> m_kept;
    qint64 m_lastEndsId = -1;
};

// The batches in flight between the two, a few at most, and their buffers going back for reuse.
class EntryQueue
{
public:
    // Hands the batch over and leaves an empty one in its place; false once the taker has stopped. While
    // there is no room, `meanwhile` is done as long as it answers that it did something.
    bool put(EntryBatch &batch, const std::function<bool()> &meanwhile)
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopped && m_full.size() >= InFlight) {
            lock.unlock();
            const bool busy = meanwhile();
            lock.lock();
            if (!busy)
                m_changed.wait(lock, [&] { return m_stopped || m_full.size() < InFlight; });
        }
        if (m_stopped)
            return false;
        m_full.push_back(std::move(batch));
        batch = spare();
        m_changed.notify_all();
        return true;
    }
    // Waits for the next batch and puts it in place of the one given back; false at the end or when stopped.
    bool take(EntryBatch &batch)
    {
        std::unique_lock lock(m_mutex);
        batch.clear();
        m_free.push_back(std::move(batch));
        m_changed.wait(lock, [&] { return m_stopped || m_ended || !m_full.empty(); });
        if (m_stopped || m_full.empty())
            return false;
        batch = std::move(m_full.front());
        m_full.pop_front();
        m_changed.notify_all();
        return true;
    }
    bool ended()
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    // The last batch is in.
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    // Either side gives up: the reader was stopped, or the maker failed.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    static constexpr size_t InFlight = 8;
    EntryBatch spare()
    {
        EntryBatch b;
        if (!m_free.empty()) {
            b = std::move(m_free.back());
            m_free.pop_back();
        }
        return b;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EntryBatch> m_full;
    std::vector<EntryBatch> m_free;
    bool m_ended = false;
    bool m_stopped = false;
};

} // namespace

bool WriteCapture(const LogSnapshot &log, QIODevice &device, const std::function<bool(qint64)> &progress)
{
    // The section's header, which comes first, counts the edited entries left out: a first read of the
    // text the user's edits made, past the raw dump entries, finds them. The packets come in one read.
    CaptureEntryReader edited([](const CaptureEntry &) {}, false);
    qsizetype nextPiece = 0;
    qint64 reported = 0;
    const bool surveyed = log.forEachTextPiece([&](const LogSnapshot::Piece &p) {
        if (p.index != nextPiece) {
            LogSnapshot::Piece dumps; // the dump entries between end an entry being read back
            dumps.isDump = true;
            edited.read(dumps);
        }
        edited.read(p);
        nextPiece = p.index + 1;
        // Asked whether to go on, while the bar stays at its start.
        const qint64 done = p.position + p.length;
        if (progress && done - reported >= ProgressStep) {
            reported = done;
            return progress(0);
        }
        return true;
    });
    edited.finish();
    if (!surveyed)
        return false;
    QList<QByteArray> sectionComments;
    if (edited.leftOut() > 0)
        sectionComments << QByteArray::number(edited.leftOut()) + " edited entries left out";

    // A device or FIFO is written from this thread: its writes wait for the reader and ask `progress`
    // whether to go on, which only this thread may do. A file is written on a thread of its own
    // (SharedWrites); for small entries, whose reading takes as long as making their packets, those are
    // made on another while this thread reads the next entries.
    const bool writtenApart = !device.isSequential();
    const bool madeApart = writtenApart && log.size() / std::max<qsizetype>(1, log.pieceCount()) < SmallPieceText;
    std::optional<SharedWrites> writes;
    if (writtenApart)
        writes.emplace(device);
    std::atomic<bool> refused = false;
    LocalAddresses survey(log);
    CaptureBuilder builder(survey, sectionComments, [&](PcapngStretch &stretch) {
        const bool ok = writes ? writes->put(stretch) : device.write(stretch.data.get(), stretch.length) == stretch.length;
        if (!ok)
            refused = true;
        return ok;
    });
    EntryQueue queue;
    EntryBatch batch;
    std::exception_ptr makerFailed;
    std::thread maker;
    std::atomic<bool> madeAll = false; // every packet is handed to `writes`, or making them stopped
    bool built = false;
    if (madeApart) {
        maker = std::thread([&] {
            try {
                EntryBatch taken;
                while (queue.take(taken) && !refused) {
                    taken.forEach([&](const CaptureEntry &e, qsizetype piece) {
                        survey.take(e, piece);
                        builder.take(e);
                    }, [&](qint64 endsId, Kind kind, bool timed, qint64 timeUs, QByteArrayView bytes, qsizetype piece) {
                        if (!survey.surveyed(endsId, kind) || !builder.takeRun(endsId, kind, timed, timeUs, bytes))
                            return false;
                        survey.pass(piece);
                        return true;
                    });
                }
                built = !refused && queue.ended() && builder.finish();
            } catch (...) {
                makerFailed = std::current_exception();
            }
            queue.stop();
            madeAll = true;
            writes->wake();
        });
    }
    // Whatever ends this read, the maker ends before what it uses goes, and the writer after it.
    const auto joinMaker = qScopeGuard([&] {
        if (maker.joinable()) {
            queue.stop();
            maker.join();
        }
    });
    std::thread writer;
    if (writtenApart)
        writer = std::thread([&] { writes->writeUntil([&] { return madeAll.load(); }); });
    const auto joinWriter = qScopeGuard([&] {
        if (writer.joinable()) {
            madeAll = true;
            writes->wake();
            writer.join();
        }
    });
    const auto writeMeanwhile = [&] { return writes->writeOne(false); };
    qsizetype piece = 0;
    bool handedOver = true;
    CaptureEntryReader reader([&](const CaptureEntry &e) {
        if (!madeApart) {
            survey.take(e, piece);
            builder.take(e);
            return;
        }
        batch.add(e, piece);
        if (batch.isFull())
            handedOver = queue.put(batch, writeMeanwhile);
    });
    reported = 0;
    bool read = log.forEachPiece([&](const LogSnapshot::Piece &p) {
        reader.read(p);
        piece = p.index + 1;
        if (!handedOver || refused)
            return false;
        const qint64 done = p.position + p.length;
        if (progress && done - reported >= ProgressStep) {
            reported = done;
            return progress(done);
        }
        return true;
    });
    if (read) {
        reader.finish();
        if (madeApart)
            read = queue.put(batch, writeMeanwhile) && handedOver;
    }
    if (madeApart) {
        if (read)
            queue.end();
        else
            queue.stop();
        maker.join();
        if (makerFailed)
            std::rethrow_exception(makerFailed);
    } else {
        built = read && builder.finish();
        madeAll = true;
    }
    if (writes) {
        writes->wake();
        writer.join();
    }
    if (!read || !built || (writes && writes->failed()))
        return false;
    return !progress || progress(log.size());
}

SaveContent CaptureContent(const LogSnapshot &log)
{
    return [log](QIODevice &device, const std::function<bool(qint64)> &progress) {
        return WriteCapture(log, device, progress);
    };
}

QString CaptureFileName(const QString &chosenName)
{
    return QFileInfo(chosenName).suffix().isEmpty() ? chosenName + QStringLiteral(".pcapng") : chosenName;
}

void SaveCaptureFile(const LogDocument &log, const QString &fileName)
{
    DumpFileWriter writer(fileName);
    writer.write(CaptureContent(log.snapshot()));
}

} // namespace velmora
