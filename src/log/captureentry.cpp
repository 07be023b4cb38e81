#include "log/captureentry.h"

#include "core/hex.h"
#include "core/logtext.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of digits only, within [min, max].
bool parseNumber(QByteArrayView text, qint64 min, qint64 max, qint64 &out)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    qint64 v = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return v >= min && v <= max;
}

// "address:port", the address bracketed when it is IPv6.
bool parseEndpoint(QByteArrayView text, PacketEnd &out)
{
    const qsizetype colon = text.lastIndexOf(':');
    qint64 port = 0;
    if (colon < 0 || !parseNumber(text.sliced(colon + 1), 0, 65535, port))
        return false;
    QByteArrayView address = text.first(colon);
    if (address.startsWith('[') && address.endsWith(']'))
        address = address.sliced(1, address.size() - 2);
    out.port = quint16(port);
    return IpAddress::parse(address, out.address);
}

// The text after `key` up to `end` (or the line's end when `end` is empty).
QByteArrayView field(QByteArrayView line, QByteArrayView key, QByteArrayView end)
{
    const auto find = [](QByteArrayView in, QByteArrayView what) -> qsizetype {
        const void *hit = memmem(in.data(), size_t(in.size()), what.data(), size_t(what.size()));
        return hit ? static_cast<const char *>(hit) - in.data() : -1;
    };
    const qsizetype at = find(line, key);
    if (at < 0)
        return {};
    QByteArrayView rest = line.sliced(at + key.size());
    if (end.isEmpty())
        return rest;
    const qsizetype stop = find(rest, end);
    return stop < 0 ? QByteArrayView() : rest.first(stop);
}

// "RemoteIP: a, RemotePort: p[, LocalPort: l]"
bool parsePeer(QByteArrayView text, CaptureEntry &entry, bool withLocalPort)
{
    qint64 port = 0;
    const QByteArrayView address = field(text, "RemoteIP: ", ", RemotePort: ");
    QByteArrayView portText = field(text, ", RemotePort: ", withLocalPort ? ", LocalPort: " : "");
    if (!withLocalPort) {
        qsizetype n = 0;
        while (n < portText.size() && isDigit(portText[n]))
            ++n;
        portText = portText.first(n);
    }
    if (!IpAddress::parse(address, entry.peer.address) || !parseNumber(portText, 0, 65535, port))
        return false;
    entry.peer.port = quint16(port);
    if (!withLocalPort)
        return true;
    QByteArrayView local = field(text, ", LocalPort: ", "");
    qsizetype n = 0;
    while (n < local.size() && isDigit(local[n]))
        ++n;
    if (!parseNumber(local.first(n), 0, 65535, port))
        return false;
    entry.localPort = quint16(port);
    return true;
}

// startsWith for a literal, compared in line: every packet's head is checked this way a few times.
template<size_t N>
bool startsWith(QByteArrayView text, const char (&literal)[N])
{
    return text.size() >= qsizetype(N - 1) && std::memcmp(text.data(), literal, N - 1) == 0;
}

// memcmp() == 0 in line, word by word, for the few dozen bytes of a head's ends (n at least 8).
bool sameBytes(const char *a, const char *b, qsizetype n)
{
    quint64 x = 0;
    quint64 y = 0;
    for (qsizetype i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    // The last word ends where the bytes do.
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

// The time of a stamp "[YYYY/MM/DD hh:mm:ss.zzz]" whose date and hour are known (`hour` since the epoch, in
// local time `offsetMs` from UTC), from its minutes on; false where those are no time.
bool stampInHour(const char *c, qint64 hour, qint64 offsetMs, qint64 &timeUs)
{
    bool digits = true;
    for (const int i : {15, 16, 18, 19, 21, 22, 23})
        digits = digits && isDigit(c[i]);
    const qint64 minute = (c[15] - '0') * 10 + (c[16] - '0');
    const qint64 second = (c[18] - '0') * 10 + (c[19] - '0');
    if (!digits || minute > 59 || second > 60)
        return false;
    const qint64 ms = (c[21] - '0') * 100 + (c[22] - '0') * 10 + (c[23] - '0');
    timeUs = ((hour * 60 + minute) * 60 + second) * 1000000 + ms * 1000 + offsetMs * 1000;
    return true;
}

bool isSeparator(QByteArrayView line)
{
    return line == QByteArrayView(LogSeparator);
}

// The bytes a dump row shows in its hex cells (full cells, then blank ones), or -1 for a line that is no
// dump row. The character column is not read: the cells alone say what the bytes are.
int rowBytes(QByteArrayView line, char *out)
{
    if (line.size() != HexDumpRowWidth || line[48] != ' ')
        return -1;
    int n = 0;
    for (int k = 0; k < 16; ++k) {
        const char *cell = line.data() + 3 * k;
        if (cell[2] != ' ')
            return -1;
        const int hi = HexDigitValue(cell[0]);
        const int lo = HexDigitValue(cell[1]);
        if (hi >= 0 && lo >= 0) {
            if (n != k)
                return -1;
            out[n++] = char(hi << 4 | lo);
        } else if (cell[0] != ' ' || cell[1] != ' ') {
            return -1;
        }
    }
    return n;
}

} // namespace

CaptureEntryReader::CaptureEntryReader(Sink sink, bool dumps)
    : m_sink(std::move(sink))
    , m_dumps(dumps)
{
}

qsizetype CaptureEntryReader::parseStamp(QByteArrayView line, qint64 &timeUs)
{
    // Mostly the date and hour of the stamp before: what the full reading below would find from there.
    if (m_stampKnown && line.size() >= 26 && std::memcmp(line.data(), m_stamp, 15) == 0 && line[17] == m_stamp[17]
        && line[20] == '.' && line[24] == ']' && line[25] == ' ') {
        if (stampInHour(line.data(), m_stampHour, m_stampOffsetMs, timeUs))
            return 26;
    }
    // "[YYYY/MM/DD hh:nn:ss.zzz] " with any one-character separators, or none.
    qsizetype p = 0;
    const auto number = [&](int digits, qint64 &out) {
        if (p + digits > line.size())
            return false;
        const bool ok = parseNumber(line.sliced(p, digits), 0, 9999, out);
        p += digits;
        return ok;
    };
    const auto separator = [&] {
        if (p < line.size() && !isDigit(line[p]) && line[p] != ' ' && line[p] != ']')
            ++p;
    };
    qint64 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (line.size() < 25 || line[0] != '[')
        return 0;
    p = 1;
    if (!number(4, year))
        return 0;
    separator();
    if (!number(2, month))
        return 0;
    separator();
    if (!number(2, day) || p >= line.size() || line[p++] != ' ' || !number(2, hour))
        return 0;
    separator();
    if (!number(2, minute))
        return 0;
    separator();
    if (!number(2, second) || p >= line.size() || line[p++] != '.' || !number(3, ms))
        return 0;
    if (p + 2 > line.size() || line[p] != ']' || line[p + 1] != ' ')
        return 0;
    if (hour > 23 || minute > 59 || second > 60)
        return 0;
    const qint64 dayKey = (year * 100 + month) * 100 + day;
    if (dayKey != m_dayKey) {
        const QDate date{int(year), int(month), int(day)};
        if (!date.isValid())
            return 0;
        m_days = date.toJulianDay() - 2440588;
        m_dayKey = dayKey;
    }
    // Local time as the log writes it; the offset from UTC is looked up once an hour of entries.
    const qint64 hourKey = m_days * 24 + hour;
    if (hourKey != m_hourKey) {
        const QDate date = QDate::fromJulianDay(m_days + 2440588);
        const QDateTime local(date, QTime(int(hour), 0), QTimeZone::systemTimeZone());
        m_hourOffsetMs = local.isValid() ? local.toMSecsSinceEpoch() - hourKey * 3600000 : 0;
        m_hourKey = hourKey;
    }
    timeUs = ((hourKey * 60 + minute) * 60 + second) * 1000000 + ms * 1000 + m_hourOffsetMs * 1000;
    // 26 characters only with every separator there.
    m_stampKnown = p + 2 == 26;
    if (m_stampKnown) {
        std::memcpy(m_stamp, line.data(), 26);
        m_stampHour = hourKey;
        m_stampOffsetMs = m_hourOffsetMs;
    }
    return p + 2;
}

void CaptureEntryReader::parse(QByteArrayView line, CaptureEntry &entry)
{
    entry.line = line;
    const qsizetype stamp = parseStamp(line, entry.timeUs);
    entry.timed = stamp > 0;
    if (!entry.timed)
        return;
    const QByteArrayView text = line.sliced(stamp);
    using Kind = CaptureEntry::Kind;
    const bool send = startsWith(text, "SEND From=(");
    if (send || startsWith(text, "RECV From=(")) {
        entry.kind = send ? Kind::Send : Kind::Recv;
        // "From=(a:p) To=(b:q) Length=n": found with memchr, as every packet's head passes here twice.
        const QByteArrayView rest = text.sliced(11);
        // The ends of a recent head, the one named last first: what the search below would find, as no two
        // of them are the same.
        for (int k = 0; k < 4; ++k) {
            const int at = k == 0 ? m_lastEnds : (m_nextEnds + 4 - k) % 4;
            const Ends &e = m_ends[at];
            const qsizetype n = e.text.size();
            if (n >= 8 && rest.size() >= n + 9 && sameBytes(rest.data(), e.text.constData(), n)
                && std::memcmp(rest.data() + n, ") Length=", 9) == 0) {
                m_lastEnds = at;
                entry.endpointsValid = e.valid;
                entry.from = e.from;
                entry.to = e.to;
                entry.endsId = e.id;
                return;
            }
        }
        const auto *close = static_cast<const char *>(std::memchr(rest.data(), ')', size_t(rest.size())));
        const qsizetype fromEnd = close ? close - rest.data() : rest.size();
        const QByteArrayView afterFrom = rest.sliced(fromEnd);
        const auto *close2 = startsWith(afterFrom, ") To=(")
            ? static_cast<const char *>(std::memchr(afterFrom.data() + 6, ')', size_t(afterFrom.size() - 6)))
            : nullptr;
        const qsizetype toEnd = close2 ? close2 - rest.data() : -1;
        if (toEnd < 0 || !startsWith(rest.sliced(toEnd), ") Length=")) {
            entry.endpointsValid = false;
            return;
        }
        const QByteArrayView ends = rest.first(toEnd);
        const Ends *known = nullptr;
        for (int k = 1; k <= 4 && !known; ++k) {
            const Ends &e = m_ends[(m_nextEnds + 4 - k) % 4]; // the latest first
            if (!e.text.isNull() && QByteArrayView(e.text) == ends)
                known = &e;
        }
        if (!known) {
            Ends &e = m_ends[m_nextEnds];
            m_nextEnds = (m_nextEnds + 1) % 4;
            e.text = ends.toByteArray();
            e.id = m_endsRead++;
            e.valid = parseEndpoint(rest.first(fromEnd), e.from)
                && parseEndpoint(rest.sliced(fromEnd + 6, toEnd - fromEnd - 6), e.to);
            // A socket bound to any address may name its end "::" or "0.0.0.0" beside a peer of the other
            // family: the unspecified address of the peer's family stands for it.
            const auto unspecified = [](const IpAddress &a) {
                return std::all_of(a.bytes.begin(), a.bytes.end(), [](quint8 b) { return b == 0; });
            };
            if (e.valid && e.from.address.v6 != e.to.address.v6) {
                if (unspecified(e.from.address))
                    e.from.address.v6 = e.to.address.v6;
                else if (unspecified(e.to.address))
                    e.to.address.v6 = e.from.address.v6;
                else
                    e.valid = false;
            }
            known = &e;
        }
        m_lastEnds = int(known - m_ends);
        entry.endpointsValid = known->valid;
        entry.from = known->from;
        entry.to = known->to;
        entry.endsId = known->id;
    } else if (text.startsWith("Socket connected. ")) {
        if (parsePeer(text, entry, true))
            entry.kind = Kind::Connected;
    } else if (text.startsWith("Client connected. ")) {
        if (parsePeer(text, entry, true))
            entry.kind = Kind::ClientConnected;
    } else if (text.startsWith("Client disconnected. ")) {
        if (parsePeer(text, entry, false))
            entry.kind = Kind::ClientDisconnected;
    } else if (text.startsWith("UDP socket ready. ")) {
        if (parsePeer(text, entry, true))
            entry.kind = Kind::UdpReady;
    } else if (text.startsWith("Listening on ")) {
        // "*:7000", "[::1]:7000" or "127.0.0.1:7000", then " (UDP)" or ", TLS ..." or nothing.
        QByteArrayView at = text.sliced(13);
        qsizetype end = 0;
        while (end < at.size() && at[end] != ' ' && at[end] != ',')
            ++end;
        const QByteArrayView endpoint = at.first(end);
        qint64 port = 0;
        const qsizetype colon = endpoint.lastIndexOf(':');
        if (colon >= 0 && parseNumber(endpoint.sliced(colon + 1), 0, 65535, port)) {
            entry.kind = Kind::Listening;
            entry.localPort = quint16(port);
            entry.udp = at.sliced(end).startsWith(" (UDP)");
        }
    } else if (text.startsWith("Stopped listening on ")) {
        entry.kind = Kind::StoppedListening;
    } else if (text.startsWith("Socket Error. ErrorCode=")) {
        QByteArrayView code = text.sliced(24);
        qsizetype n = code.startsWith('-') ? 1 : 0;
        while (n < code.size() && isDigit(code[n]))
            ++n;
        qint64 value = 0;
        const bool negative = code.startsWith('-');
        if (parseNumber(code.sliced(negative ? 1 : 0, n - (negative ? 1 : 0)), 0, 2147483647, value)) {
            entry.kind = Kind::Error;
            entry.errorCode = int(negative ? -value : value);
        }
    }
}

CaptureEntry *CaptureEntryReader::known(QByteArrayView head)
{
    // "[YYYY/MM/DD hh:" and ":", "." and "] ..." to the end as in the known head; the digits between are
    // read as parseStamp reads them.
    const qsizetype n = head.size();
    if (n < 34)
        return nullptr;
    const char *c = head.data();
    for (int k = 0; k < 4; ++k) {
        Known &known = m_known[(m_lastKnown + 4 - k) % 4];
        if (known.head.size() != n)
            continue;
        const char *h = known.head.constData();
        // The first 15 bytes in two overlapping words, the rest from the "]" on in words, the last ending
        // where the head does.
        quint64 a, b, x, y;
        std::memcpy(&a, c, 8);
        std::memcpy(&b, h, 8);
        std::memcpy(&x, c + 7, 8);
        std::memcpy(&y, h + 7, 8);
        if (a != b || x != y || c[17] != h[17] || c[20] != h[20] || !sameBytes(c + 24, h + 24, n - 24))
            continue;
        if (!stampInHour(c, known.hour, known.offsetMs, known.entry.timeUs))
            return nullptr;
        known.entry.line = head;
        m_lastKnown = int(&known - m_known);
        return &known.entry;
    }
    return nullptr;
}

void CaptureEntryReader::remember(QByteArrayView head, const CaptureEntry &entry)
{
    // Only a head whose stamp has every separator and the date and hour parseStamp kept.
    const char *c = head.data();
    if (!m_stampKnown || head.size() < 34 || std::memcmp(c, m_stamp, 15) != 0 || c[17] != m_stamp[17] || c[20] != '.'
        || c[24] != ']' || c[25] != ' ')
        return;
    Known &known = m_known[m_nextKnown];
    m_lastKnown = m_nextKnown;
    m_nextKnown = (m_nextKnown + 1) % 4;
    known.head = head.toByteArray();
    known.entry = entry;
    known.hour = m_stampHour;
    known.offsetMs = m_stampOffsetMs;
}

void CaptureEntryReader::read(const LogSnapshot::Piece &piece)
{
    if (piece.isDump) {
        if (m_stage == Stage::Separator || m_stage == Stage::Rows)
            endDump(false);
        m_stage = Stage::None;
        if (!m_dumps)
            return;
        if (CaptureEntry *again = known(piece.text)) {
            again->bytes = piece.bytes;
            m_sink(*again);
            return;
        }
        CaptureEntry entry;
        parse(piece.text, entry);
        if (entry.kind != CaptureEntry::Kind::Send && entry.kind != CaptureEntry::Kind::Recv)
            entry.kind = CaptureEntry::Kind::Text; // a head of no kind known here: its line is kept
        else if (entry.timed)
            remember(piece.text, entry);
        entry.bytes = piece.bytes;
        m_sink(entry);
        return;
    }
    const QByteArrayView text = piece.text;
    qsizetype p = 0;
    while (p < text.size()) {
        const auto *lineBreak = static_cast<const char *>(memmem(text.data() + p, size_t(text.size() - p), "\r\n", 2));
        const qsizetype end = lineBreak ? lineBreak - text.data() : text.size();
        line(text.sliced(p, end - p));
        p = lineBreak ? end + 2 : end;
    }
}

void CaptureEntryReader::line(QByteArrayView line)
{
    char row[16];
    switch (m_stage) {
    case Stage::None:
        break;
    case Stage::Separator:
        if (isSeparator(line)) {
            m_stage = Stage::Rows;
            return;
        }
        endDump(false);
        break;
    case Stage::Rows: {
        if (isSeparator(line)) {
            // A dump has one row at least, and its last row is never full.
            endDump(!m_lastRowFull);
            m_stage = Stage::None;
            return;
        }
        const int n = rowBytes(line, row);
        if (n >= 0 && m_lastRowFull) {
            m_dumpBytes.append(row, n);
            m_lastRowFull = n == 16;
            return;
        }
        endDump(false);
        if (n >= 0) {
            m_stage = Stage::Skip;
            return;
        }
        break;
    }
    case Stage::Skip:
        // The rest of an entry that was left out.
        if (isSeparator(line)) {
            m_stage = Stage::None;
            return;
        }
        if (rowBytes(line, row) >= 0)
            return;
        m_stage = Stage::None;
        break;
    }
    plainLine(line);
}

void CaptureEntryReader::plainLine(QByteArrayView line)
{
    if (line.isEmpty())
        return;
    CaptureEntry entry;
    parse(line, entry);
    if (entry.kind == CaptureEntry::Kind::Send || entry.kind == CaptureEntry::Kind::Recv) {
        // Its bytes follow in the lines after it; the entry is complete at its closing separator.
        m_dump = entry;
        m_dumpLine = line.toByteArray();
        m_dump.line = m_dumpLine;
        m_dumpBytes.clear();
        m_lastRowFull = true;
        m_stage = Stage::Separator;
        const QByteArrayView length = field(line, ") Length=", "");
        qint64 value = 0;
        m_dumpLength = parseNumber(length, 0, std::numeric_limits<qint32>::max(), value) ? value : -1;
        return;
    }
    m_sink(entry);
}

void CaptureEntryReader::endDump(bool whole)
{
    m_stage = Stage::None;
    // The bytes read are never fewer than the count the head gives; fewer means rows were taken out.
    if (!whole || m_dumpLength < 0 || m_dumpBytes.size() < m_dumpLength) {
        ++m_leftOut;
        return;
    }
    m_dump.bytes = m_dumpBytes;
    m_dump.readBack = true;
    m_sink(m_dump);
}

void CaptureEntryReader::finish()
{
    if (m_stage == Stage::Separator || m_stage == Stage::Rows)
        endDump(false);
    m_stage = Stage::None;
}

} // namespace velmora
