/*
 * Runs UDP as a connection in two modes: aimed at one host and port, or listening and learning its
 * peers from the source addresses of incoming datagrams. The socket's callbacks drive the session:
 * OnOpen gives the aimed socket a connection id, and OnDatagrams passes each batch to received.
 * received records new peers, writes every datagram as its own RECV entry in the log's dump store,
 * then hands the bytes to tap. Sends compose the text into one or more datagrams, and
 * sendDatagrams logs a SEND entry for each one that went out. close drops peers, target and id.
 */
#include "session/udpsession.h"

#include "core/hex.h"
#include "core/hostport.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "net/udpsocket.h"
#include "session/entrylog.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace velmora {

// Owned by m_peers; m_target and m_lastPeer point into it, so both are reset wherever peers are
// destroyed.
struct UdpSession::Peer {
    ResolvedAddress address; // as the system gave it, for replies
    Endpoints ends;          // local: where it sent to
    QString name;
    quint64 id = 0;
};

namespace {

// Compares only the first length bytes; addresses of different lengths never match.
bool sameAddress(const ResolvedAddress &a, const ResolvedAddress &b)
{
    return a.length == b.length && std::memcmp(&a.address, &b.address, a.length) == 0;
}

QByteArray peerText(const Endpoints &e)
{
    return "RemoteIP: " + e.peerAddress.toLatin1() + ", RemotePort: " + QByteArray::number(e.peerPort);
}

} // namespace

QList<QByteArray> ComposeDatagrams(const QByteArray &composeText, const ComposeOptions &options)
{
    // One datagram per line only with a header per line and one of these two header modes;
    // otherwise the whole text is one packet.
    const bool perLine = options.HeaderPerLine
        && (options.HeaderMode == ExcludeHeader || options.HeaderMode == IncludeHeader);
    if (!perLine)
        return {ComposePacket(composeText, options)};
    QList<QByteArray> datagrams;
    // A line with its line break is a message of one line, an empty line included.
    for (const QByteArray &line : MessageLines(composeText))
        datagrams.append(ComposePacket(line + "\r\n", options));
    return datagrams;
}

UdpSession::UdpSession(EntryLog &log, std::function<quint64()> nextId, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_nextId(std::move(nextId))
    , m_socket(new UdpSocket(this))
{
    m_socket->setObjectName(QStringLiteral("udpSocket"));
    // Each open draws a fresh id from the shared counter.
    m_socket->OnOpen = [this] {
        m_id = m_nextId();
        const Endpoints e = m_socket->endpoints();
        m_log.entry("UDP socket ready. " + peerText(e) + ", LocalPort: " + QByteArray::number(e.localPort));
        changed();
    };
    m_socket->OnOpenFailed = [this](int code, const QString &reason, const QString &target) {
        m_log.entry(ErrorEntryText(code, reason, target, 0));
        changed();
    };
    m_socket->OnError = [this](int code) {
        // The error names the listening endpoint while listening, else the aimed host and port.
        const QString target = m_socket->isListening()
            ? m_socket->endpointText()
            : HostPortText(m_socket->endpoints().peerAddress, m_socket->endpoints().peerPort);
        m_log.entry(ErrorEntryText(code, QString::fromLocal8Bit(std::strerror(code)), target, 0));
        if (errorLogged)
            errorLogged(code);
    };
    m_socket->OnDatagrams = [this](std::span<const Datagram> datagrams) { received(datagrams); };
}

UdpSession::~UdpSession()
{
    // No notification reaches a half-destroyed session.
    m_socket->OnDatagrams = nullptr;
    m_socket->OnError = nullptr;
    m_socket->OnOpen = nullptr;
    m_socket->OnOpenFailed = nullptr;
    m_socket->close();
}

void UdpSession::setResolver(Resolver resolver)
{
    m_socket->setResolver(std::move(resolver));
}

void UdpSession::changed()
{
    if (stateChanged)
        stateChanged();
}

void UdpSession::open(const QString &host, qint32 port)
{
    // Both open and listen start with close, so peers, the id and the drop count never carry over
    // from an earlier socket.
    close();
    m_socket->open(host, port);
}

bool UdpSession::listen(const QString &address, quint16 port)
{
    close();
    const ListenFailure failure = m_socket->bind(address, port);
    // On a bind failure the socket is closed and stateChanged is not called.
    if (failure.code != 0) {
        m_log.entry(ErrorEntryText(failure.code, failure.reason, m_socket->endpointText(), 0));
        m_socket->close();
        return false;
    }
    m_log.entry("Listening on " + m_socket->endpointText().toLatin1() + " (UDP)");
    changed();
    return true;
}

void UdpSession::close()
{
    // The state and endpoint are read before close, so the entry and the call to changed() reflect
    // the socket as it was.
    const bool listening = m_socket->isListening();
    const bool active = listening || m_socket->isOpen() || m_socket->isOpening();
    const QByteArray endpoint = m_socket->endpointText().toLatin1();
    m_socket->close();
    m_peers.clear();
    // The peers were just destroyed, so pointers into them must go too.
    m_target = m_lastPeer = nullptr;
    m_id = 0;
    m_droppedReported = 0;
    if (listening)
        m_log.entry("Stopped listening on " + endpoint + " (UDP)");
    if (active)
        changed();
}

bool UdpSession::isOpen() const
{
    return m_socket->isOpen();
}

bool UdpSession::isOpening() const
{
    return m_socket->isOpening();
}

bool UdpSession::isListening() const
{
    return m_socket->isListening();
}

QString UdpSession::listenEndpoint() const
{
    return m_socket->isListening() ? m_socket->endpointText() : QString();
}

quint16 UdpSession::listenPort() const
{
    return m_socket->isListening() ? m_socket->localPort() : 0;
}

QStringList UdpSession::peerNames() const
{
    QStringList names;
    for (const auto &p : m_peers)
        names << p->name;
    return names;
}

void UdpSession::setTarget(int peer)
{
    // Any index out of range, -1 included, means every peer.
    m_target = peer >= 0 && peer < int(m_peers.size()) ? m_peers[size_t(peer)].get() : nullptr;
}

int UdpSession::target() const
{
    // The index is found by pointer, so it follows its peer when peers before it are forgotten.
    for (size_t i = 0; i < m_peers.size(); ++i) {
        if (m_peers[i].get() == m_target)
            return int(i);
    }
    return -1;
}

quint64 UdpSession::targetId() const
{
    return m_target ? m_target->id : 0;
}

void UdpSession::forgetTarget()
{
    if (!isListening() || m_peers.empty())
        return;
    std::vector<std::unique_ptr<Peer>> kept;
    // With a target, every other peer is kept; with none, the test fails for each peer, so all are
    // forgotten. Example: with peers A, B and C and target B, A and C stay, and sends then go to
    // every peer.
    for (auto &p : m_peers) {
        if (m_target && p.get() != m_target)
            kept.push_back(std::move(p));
        else
            m_log.entry("Peer forgotten. " + peerText(p->ends));
    }
    m_peers = std::move(kept);
    m_target = m_lastPeer = nullptr;
    changed();
}

bool UdpSession::canSend() const
{
    // While listening, sending is possible once any peer has been seen.
    return isListening() ? !m_peers.empty() : isOpen();
}

std::vector<UdpSession::Peer *> UdpSession::targets() const
{
    std::vector<Peer *> chosen;
    for (const auto &p : m_peers) {
        if (!m_target || m_target == p.get())
            chosen.push_back(p.get());
    }
    return chosen;
}

UdpSession::Peer *UdpSession::peerOf(const Datagram &d)
{
    // The last peer is tried first, since a flood mostly comes from one source; then the list is
    // searched. Past m_maxPeers an unknown source gets no peer: its datagrams are still logged,
    // but with id 0, so the tap skips them. With m_maxPeers 0, no peer is ever kept.
    if (m_lastPeer && sameAddress(m_lastPeer->address, *d.source))
        return m_lastPeer;
    for (const auto &p : m_peers) {
        if (sameAddress(p->address, *d.source))
            return m_lastPeer = p.get();
    }
    if (int(m_peers.size()) >= m_maxPeers)
        return nullptr;
    auto peer = std::make_unique<Peer>();
    peer->address = *d.source;
    peer->ends.peerAddress = AddressText(*d.source);
    peer->ends.peerPort = AddressPort(*d.source);
    // A family of 0 means the system gave no destination, so the socket's own local address is
    // used.
    peer->ends.localAddress = d.destination->family() ? AddressText(*d.destination) : m_socket->endpoints().localAddress;
    peer->ends.localPort = m_socket->localPort();
    peer->name = HostPortText(peer->ends.peerAddress, peer->ends.peerPort);
    peer->id = m_nextId();
    m_log.entry("Peer seen. " + peerText(peer->ends));
    m_peers.push_back(std::move(peer));
    changed();
    return m_lastPeer = m_peers.back().get();
}

void UdpSession::logDrops(quint32 count)
{
    m_droppedReported += count;
    m_log.entry(QByteArray::number(count) + " datagrams dropped by the system (receive buffer full)");
}

void UdpSession::received(std::span<const Datagram> datagrams)
{
    LogDocument &document = m_log.document();
    const bool listening = m_socket->isListening();
    // Peers first: their entries come before the datagrams that made them known.
    std::vector<Peer *> from(datagrams.size(), nullptr);
    // When not listening, from stays null and the socket's endpoints head every entry.
    if (listening) {
        for (size_t i = 0; i < datagrams.size(); ++i)
            from[i] = peerOf(datagrams[i]);
    }
    qint64 total = 0;
    for (const Datagram &d : datagrams)
        total += d.length;
    // The bytes go to the log's store side by side, each datagram an entry of its own; one timestamp a batch.
    const std::span<char> room = document.reserveDump(total);
    qint64 at = 0;
    for (const Datagram &d : datagrams) {
        if (d.length > 0)
            std::memcpy(room.data() + at, d.data, size_t(d.length));
        at += d.length;
    }
    const QByteArray stamp = m_log.timestamp();
    // Twenty digits hold any 64-bit length.
    constexpr qsizetype MaxDigits = 20;
    bool headKnown = false; // m_lastHead was made in this batch, for m_lastSource and m_lastDestination
    size_t i = 0;
    // The batch is committed in runs cut at each drop, so the drop entry sits between the right
    // datagrams. Example: with five datagrams and a drop counted before the fourth, datagrams 0 to
    // 2 are committed, then the drop entry, then datagrams 3 and 4.
    while (i < datagrams.size()) {
        // Drops go in where the system counted them: before the first datagram read after them.
        if (datagrams[i].droppedBefore > 0)
            logDrops(datagrams[i].droppedBefore);
        m_heads.resize(0); // keeps its capacity
        m_headEnds.clear();
        size_t j = i;
        for (; j < datagrams.size(); ++j) {
            const Datagram &d = datagrams[j];
            if (j > i && d.droppedBefore > 0)
                break;
            // The head repeats while the addresses do, which in a flood is every datagram.
            if (!headKnown || !sameAddress(*d.source, m_lastSource) || !sameAddress(*d.destination, m_lastDestination)) {
                Endpoints ends = from[j] ? from[j]->ends : m_socket->endpoints();
                if (listening) {
                    ends.peerAddress = AddressText(*d.source);
                    ends.peerPort = AddressPort(*d.source);
                    if (d.destination->family())
                        ends.localAddress = AddressText(*d.destination);
                }
                // The head is built with length 0 and its last character cut, which leaves it up
                // to "Length=" so that each datagram's own digits can follow. headKnown starts
                // false, so the first datagram of a batch always rebuilds the head and never
                // reuses an older timestamp.
                m_lastHead = LogLine(stamp, RecvEntryHead(ends, 0).chopped(1));
                m_lastSource = *d.source;
                m_lastDestination = *d.destination;
                headKnown = true;
            }
            char digits[MaxDigits];
            const char *end = std::to_chars(digits, digits + MaxDigits, d.length).ptr;
            m_heads.append(m_lastHead).append(digits, end - digits);
            // Offsets are recorded rather than views; the heads of each run start at 0 because
            // m_heads was emptied.
            m_headEnds.push_back(m_heads.size());
        }
        // Views into the heads are taken once all of them are in place.
        m_parts.clear();
        qsizetype headStart = 0;
        for (size_t k = i; k < j; ++k) {
            const qsizetype headEnd = m_headEnds[k - i];
            m_parts.push_back({datagrams[k].length, QByteArrayView(m_heads).sliced(headStart, headEnd - headStart)});
            headStart = headEnd;
        }
        document.commitDumpParts(m_parts);
        i = j;
    }
    document.abandonDump();
    if (!tap)
        return;
    const auto told = tap; // the tap may send or close from inside
    std::vector<std::pair<quint64, QByteArray>> entries;
    entries.reserve(datagrams.size());
    for (size_t k = 0; k < datagrams.size(); ++k)
        entries.emplace_back(listening ? (from[k] ? from[k]->id : 0) : m_id, QByteArray(datagrams[k].data, datagrams[k].length));
    for (const auto &[id, bytes] : entries) {
        if (id != 0)
            told(id, bytes);
    }
}

void UdpSession::poll()
{
    if (const quint32 untold = m_socket->takeUntoldDrops())
        logDrops(untold);
}

bool UdpSession::sendDatagrams(const QList<QByteArray> &datagrams, Peer *peer)
{
    std::vector<QByteArrayView> views(datagrams.cbegin(), datagrams.cend());
    // A null destination sends to the aimed socket's host.
    const ResolvedAddress *to = peer ? &peer->address : nullptr;
    const Endpoints ends = peer ? peer->ends : m_socket->endpoints();
    qsizetype done = 0;
    bool refusedBefore = false;
    bool any = false;
    while (done < qsizetype(views.size())) {
        int code = 0;
        // One call can take only a prefix of the datagrams. went of them are logged, and the loop
        // goes on from done.
        const qsizetype went = m_socket->sendDatagrams(std::span(views).subspan(size_t(done)), to, code);
        for (qsizetype k = done; k < done + went; ++k) {
            m_log.dumpEntry(SendEntryHead(ends, qint32(views[size_t(k)].size())), datagrams[k]);
            any = true;
        }
        done += went;
        if (code == 0)
            break;
        // Example: of five datagrams, two go out and a refusal comes back; the third is tried
        // again. A second refusal is logged as a failure with the third datagram's size, and the
        // rest are not sent.
        if (code == ECONNREFUSED && !refusedBefore) {
            // The refusal is about an earlier datagram (the peer's ICMP reply); this one is tried again.
            refusedBefore = true;
            m_log.entry(ErrorEntryText(code, QString::fromLocal8Bit(std::strerror(code)),
                                       HostPortText(ends.peerAddress, ends.peerPort), 0));
            if (errorLogged)
                errorLogged(code);
            continue;
        }
        m_log.entry(ErrorEntryText(code, QString::fromLocal8Bit(std::strerror(code)), QString(),
                                   qint64(views[size_t(done)].size())));
        if (errorLogged)
            errorLogged(code);
        break;
    }
    // True when any datagram went out, even if later ones failed.
    return any;
}

bool UdpSession::send(const QByteArray &text, const ComposeOptions &options, PreviewSink &preview)
{
    if (!canSend())
        return false;
    // The preview shows the single composed packet, even when the text is sent one line per
    // datagram; any answer but 1 cancels the send.
    if (options.PreviewFirst && preview.Execute(HexDump(ComposePacket(text, options))) != 1)
        return false;
    const QList<QByteArray> datagrams = ComposeDatagrams(text, options);
    if (!isListening())
        return sendDatagrams(datagrams, nullptr);
    bool any = false;
    for (Peer *p : targets())
        any = sendDatagrams(datagrams, p) || any;
    return any;
}

bool UdpSession::hasConnection(quint64 id) const
{
    // 0 never names a connection; it stands for every client or for a datagram without a peer.
    if (id == 0)
        return false;
    // The aimed socket's id counts only while it is open.
    if (!isListening())
        return isOpen() && id == m_id;
    for (const auto &p : m_peers) {
        if (p->id == id)
            return true;
    }
    return false;
}

bool UdpSession::sendTo(quint64 id, const QByteArray &text, const ComposeOptions &options)
{
    // Unlike send, no preview is shown.
    if (!hasConnection(id))
        return false;
    const QList<QByteArray> datagrams = ComposeDatagrams(text, options);
    if (!isListening())
        return sendDatagrams(datagrams, nullptr);
    for (const auto &p : m_peers) {
        if (p->id == id)
            return sendDatagrams(datagrams, p.get());
    }
    return false;
}

} // namespace velmora
