/*
 * Searches a LogDocument incrementally. start sets up two ranges of match starts, [from, size)
 * then [0, from) forward, or [0, from) then [from, size) backward. step scans chunks until its
 * time budget is spent, moves to the second range when the first is done, and reports NotFound
 * after the second. Text mode renders each chunk into a reused buffer, folds case if asked and
 * searches it. Bytes mode walks segments, searching a dump's raw bytes directly or decoding the
 * hex cells of edited dump rows into runs of bytes. A bytes-mode match is reported as the span of
 * its hex cells in the shown text.
 */
#include "log/logsearch.h"

#include "core/hex.h"
#include "log/logdocument.h"
#include "log/logsegment.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

// Text rendered and scanned per chunk: small enough to stay in the cache, big enough to amortise the call.
// Chunks are also the unit of the time budget, so even a worst case scan of one stays within a few ms.
constexpr qint64 TextChunk = 256 * 1024;
constexpr qint64 BytesChunk = 1024 * 1024;
// A dump's first row starts after head, CR LF, separator, CR LF; byte k of a row has its two hex digits
// at cell 3k.
constexpr qint64 FirstRowOffset = 2 + HexDumpLineWidth;

qint64 bytePosition(const LogSegment &s, qint64 start, qint64 byte)
{
    // The position of the first hex digit of a byte: for byte 17 (row 1, cell 1), start + head +
    // FirstRowOffset + HexDumpLineWidth + 3.
    return start + s.headLength() + FirstRowOffset + HexDumpLineWidth * (byte / 16) + 3 * (byte % 16);
}

// The first byte of a dump segment whose hex cell starts at or after `position`.
qint64 firstByteFrom(const LogSegment &s, qint64 start, qint64 position)
{
    const qint64 rel = position - (start + s.headLength() + FirstRowOffset);
    if (rel <= 0)
        return 0;
    const qint64 row = rel / HexDumpLineWidth;
    // (column + 2) / 3 rounds up to the next cell start. Column 0 gives cell 0 and columns 1 to 3
    // give cell 1, so a position inside a cell's digits moves on to the next byte. A cell of 16 or
    // more goes to the next row's first byte, and the result is capped at byteCount.
    const qint64 cell = (rel % HexDumpLineWidth + 2) / 3;
    const qint64 byte = cell < 16 ? row * 16 + cell : (row + 1) * 16;
    return std::min(byte, s.byteCount());
}

// The first match of `needle` in hay. Candidates are where its first and last bytes both match, 16 places
// at a time; memmem's shifts are short on text full of hex digits, and this keeps pace with the rendering.
const char *findFirst(const char *hay, qint64 hayLength, const QByteArray &needle)
{
    const qint64 m = needle.size();
    qint64 i = 0;
#ifdef __SSE2__
    // Position i + k is a candidate when hay[i + k] equals the needle's first byte and hay[i + k +
    // m - 1] its last. One movemask bit per position; only candidates get a memcmp of the middle.
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    // For a one-byte needle the middle is empty: both loads read the same bytes, and memcmp
    // compares nothing.
    const size_t middle = size_t(qMax<qint64>(0, m - 2));
    // The bound keeps the second load, which ends at i + m + 14, inside hay.
    for (; i + 16 + m - 1 <= hayLength; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + m - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const char *p = hay + i + __builtin_ctz(mask);
            if (std::memcmp(p + 1, needle.constData() + 1, middle) == 0)
                return p;
            mask &= mask - 1;
        }
    }
#endif
    // The tail the vector loop did not cover goes to memmem; without SSE2 that tail is the whole
    // hay. A tail shorter than the needle holds no match.
    if (hayLength - i < m)
        return nullptr;
    return static_cast<const char *>(memmem(hay + i, size_t(hayLength - i), needle.constData(), size_t(m)));
}

// The last match of `needle` that starts before `startsBefore` in hay: memrchr for its first byte, so a
// needle that matches everywhere costs no more than one that never does.
const char *findLast(const char *hay, qint64 hayLength, const QByteArray &needle, qint64 startsBefore)
{
    const qint64 m = needle.size();
    // limit counts the allowed starts, those before startsBefore with room for the whole needle.
    // With hayLength 10, m 3 and startsBefore 20, starts 0 to 7 are allowed.
    qint64 limit = qMin(startsBefore, hayLength - m + 1);
    const char first = needle.front();
    while (limit > 0) {
        const auto *p = static_cast<const char *>(memrchr(hay, first, size_t(limit)));
        if (!p)
            return nullptr;
        if (std::memcmp(p + 1, needle.constData() + 1, size_t(m - 1)) == 0)
            return p;
        // After a failed candidate the next memrchr stops just before it, so each byte is scanned
        // for the first byte once.
        limit = p - hay;
    }
    return nullptr;
}

// The start of the line at `offset` when that is a line start, else of the next line (or the end).
qint64 lineStartAtOrAfter(const QByteArray &text, qint64 offset)
{
    if (offset <= 0 || offset >= text.size())
        return qBound<qint64>(0, offset, text.size());
    // Searching from offset - 2 catches a CR LF ending exactly at offset. In "ab\r\ncd", offset 4
    // returns 4, offset 3 (between CR and LF) also gives 4, and offset 5 gives the size, 6.
    const qsizetype i = text.indexOf("\r\n", offset - 2);
    return i < 0 ? text.size() : i + 2;
}

// The start of the line that holds `offset`.
qint64 lineStartAtOrBefore(const QByteArray &text, qint64 offset)
{
    if (offset < 2)
        return 0;
    const qsizetype i = text.lastIndexOf("\r\n", offset - 2);
    return i < 0 ? 0 : i + 2;
}

// The bytes a dump row of edited text shows in its hex cells: full cells, then blank ones; 0 for a line
// that is no dump row.
int rowByteCount(const char *line)
{
    int n = 0;
    for (int k = 0; k < 16; ++k) {
        const char *cell = line + 3 * k;
        // Each of the 16 cells is three characters: two hex digits and a space, or three spaces.
        // Full cells must all come before blank ones, and index 48 must be a space. Five full
        // cells then eleven blanks give 5; a full cell after a blank gives 0.
        if (cell[2] != ' ')
            return 0;
        if (HexDigitValue(cell[0]) >= 0 && HexDigitValue(cell[1]) >= 0) {
            if (n != k)
                return 0;
            ++n;
        } else if (cell[0] != ' ' || cell[1] != ' ') {
            return 0;
        }
    }
    return line[48] == ' ' ? n : 0;
}

} // namespace

std::optional<QByteArray> LogSearch::parseHex(const QString &text)
{
    QByteArray digits;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        const char16_t u = c.unicode();
        // Any non-blank that is not an ASCII hex digit rejects the whole text.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
        digits.append(char(c.unicode()));
    }
    // An odd count would leave half a byte: "ABC" gives nothing, "AB C0" gives two bytes.
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(digits);
}

void LogSearch::foldCase(char *data, qint64 length)
{
    // Branch-free, so the compiler turns it into vector code: folding must keep pace with rendering.
    for (qint64 i = 0; i < length; ++i) {
        const uchar c = uchar(data[i]);
        // The unsigned wrap turns c - 'A' into a large value below 'A', so one comparison tests
        // 'A' to 'Z'.
        const bool ascii = uchar(c - 'A') < 26;
        // Bytes 0xC0 to 0xDE, except 0xD7, move up by 0x20.
        const bool latin = uchar(c - 0xC0) < 31 && c != 0xD7;
        const bool caron = c == 0x8A || c == 0x8C || c == 0x8E;
        // 0x8A, 0x8C and 0x8E move up by 0x10 to 0x9A, 0x9C and 0x9E, and 0x9F moves up by 0x60 to
        // 0xFF.
        data[i] = char(c + (ascii || latin ? 0x20 : 0) + (caron ? 0x10 : 0) + (c == 0x9F ? 0x60 : 0));
    }
}

void LogSearch::start(const LogDocument &doc, const QByteArray &needle, Mode mode, bool ignoreCase, qint64 from,
                      bool backward)
{
    m_mode = mode;
    // Folding applies only in text mode; bytes mode compares bytes as they are.
    m_ignoreCase = ignoreCase && mode == Mode::Text;
    m_backward = backward;
    m_size = doc.size();
    m_from = qBound<qint64>(0, from, m_size);
    m_match = {};
    m_wrapped = false;
    m_needle = needle;
    // The needle is folded once here, and each text chunk the same way before it is searched, so
    // they compare alike.
    if (m_ignoreCase)
        foldCase(m_needle.data(), m_needle.size());
    m_range = -1;
    // An empty needle ends the search at once as NotFound.
    m_state = needle.isEmpty() ? State::NotFound : State::Running;
    if (m_state == State::Running)
        nextRange();
}

bool LogSearch::nextRange()
{
    // m_range goes 0, then 1. A third call returns false, which step turns into NotFound.
    if (++m_range > 1)
        return false;
    const bool first = m_range == 0;
    if (!m_backward) {
        m_lo = first ? m_from : 0;
        m_hi = first ? m_size : m_from;
    } else {
        // Backward with size 100 and from 30, the ranges are [0, 30) then [30, 100), each scanned
        // from its high end down.
        m_lo = first ? 0 : m_from;
        m_hi = first ? m_from : m_size;
    }
    m_cursor = m_backward ? m_hi : m_lo;
    // Bytes mode must look up its segment again for the new range.
    m_segmentReady = false;
    return true;
}

LogSearch::State LogSearch::run(const LogDocument &doc)
{
    while (m_state == State::Running)
        step(doc, 1000);
    return m_state;
}

LogSearch::State LogSearch::step(const LogDocument &doc, int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_state == State::Running) {
        const bool done = m_mode == Mode::Text ? scanTextChunk(doc) : scanBytesChunk(doc);
        if (m_state != State::Running)
            break;
        if (done && !nextRange())
            m_state = State::NotFound;
        // The time check follows each chunk, so every call scans at least one chunk, even with a
        // budget of 0.
        if (timer.elapsed() >= budgetMs)
            break;
    }
    return m_state;
}

bool LogSearch::scanTextChunk(const LogDocument &doc)
{
    if (m_lo >= m_hi)
        return true;
    const qint64 m = m_needle.size();
    // The chunk holds at most TextChunk match starts [a, b), taken from the cursor toward m_hi
    // forward or toward m_lo backward.
    const qint64 a = m_backward ? qMax(m_lo, m_cursor - TextChunk) : m_cursor;
    const qint64 b = m_backward ? m_cursor : qMin(m_hi, m_cursor + TextChunk);
    // m - 1 bytes past b are rendered too, so a match starting just before b is seen whole. With a
    // needle of 5, the chunk [0, 262144) renders to 262148, capped at the document size.
    const qint64 end = qMin(m_size, b + m - 1);
    // The buffer only grows, so it is reused across chunks.
    if (m_buffer.size() < end - a)
        m_buffer.resize(end - a);
    char *out = m_buffer.data();
    // Rendered segment by segment into one reused buffer: no allocation per chunk.
    for (qsizetype k = doc.segmentAt(a); out < m_buffer.data() + (end - a); ++k) {
        const LogSegment &s = doc.segment(k);
        const qint64 s0 = doc.segmentStart(k);
        const qint64 from = qMax(a, s0) - s0;
        // Each segment gives its overlap with [a, end), starting at offset from within it.
        const qint64 n = qMin(end - s0, s.length()) - from;
        s.render(from, n, out);
        out += n;
    }
    if (m_ignoreCase)
        foldCase(m_buffer.data(), out - m_buffer.data());
    const char *hit = nullptr;
    if (m_backward) {
        // Only starts before b - a count; the extra tail bytes just complete matches.
        hit = findLast(m_buffer.constData(), end - a, m_needle, b - a);
    } else {
        hit = findFirst(m_buffer.constData(), end - a, m_needle);
        // A match starting in the tail lies past b and belongs to the next chunk, where its start
        // is scanned. Dropping it keeps matches below m_hi, since b never exceeds m_hi.
        if (hit && hit - m_buffer.constData() >= b - a)
            hit = nullptr;
    }
    if (hit) {
        m_match = {a + (hit - m_buffer.constData()), m};
        m_wrapped = m_range == 1;
        m_state = State::Found;
        return true;
    }
    m_cursor = m_backward ? a : b;
    // The range is done once the chunk reaches its far end.
    return m_backward ? a <= m_lo : b >= m_hi;
}

qint64 LogSearch::entryPoint(const LogDocument &doc, qsizetype k) const
{
    const LogSegment &s = doc.segment(k);
    const qint64 start = doc.segmentStart(k);
    const qint64 bound = m_backward ? m_hi : m_lo;
    if (s.isDump())
        return firstByteFrom(s, start, bound);
    const QByteArray &t = s.textBytes();
    const qint64 at = qBound<qint64>(0, bound - start, t.size());
    // Text is entered at a line start: at or after the bound going backward, at or before it going
    // forward. That way the rows scan sees whole lines. The result is an offset within the
    // segment's text.
    return m_backward ? lineStartAtOrAfter(t, at) : lineStartAtOrBefore(t, at);
}

void LogSearch::found(qint64 position, qint64 end)
{
    // end is the cell of the last byte plus 2, so the span covers both of its digits.
    m_match = {position, end - position};
    m_wrapped = m_range == 1;
    m_state = State::Found;
}

bool LogSearch::scanBytesChunk(const LogDocument &doc)
{
    if (m_lo >= m_hi)
        return true;
    if (!m_segmentReady) {
        m_segmentReady = true;
        // Backward starts at the segment holding m_hi - 1, the last position of the range; forward
        // starts at the one holding m_lo.
        m_segment = doc.segmentAt(m_backward ? qMax<qint64>(0, m_hi - 1) : m_lo);
        m_byte = entryPoint(doc, m_segment);
        m_carry.clear();
        m_carryPositions.clear();
    }
    if (m_segment < 0 || m_segment >= doc.segmentCount())
        return true;
    const LogSegment &s = doc.segment(m_segment);
    const qint64 start = doc.segmentStart(m_segment);
    // A segment wholly beyond the range ends the range: going forward one that starts at or after
    // m_hi, going backward one that ends at or before m_lo.
    if (m_backward ? start + s.length() <= m_lo : start >= m_hi)
        return true;
    const bool done = s.isDump() ? scanDump(s, start) : scanRows(s, start);
    if (m_state == State::Found)
        return true;
    if (done) {
        m_segment += m_backward ? -1 : 1;
        if (m_segment >= 0 && m_segment < doc.segmentCount())
            m_byte = entryPoint(doc, m_segment);
        // The carry is dropped at each segment change, so runs are matched within one segment
        // only.
        m_carry.clear();
        m_carryPositions.clear();
    }
    // false even when a segment ended: the next call's checks find whether the range is done.
    return false;
}

bool LogSearch::scanDump(const LogSegment &s, qint64 start)
{
    const qint64 m = m_needle.size();
    if (!m_backward) {
        // Bytes before last are those whose cells start before m_hi, the allowed match starts.
        const qint64 last = firstByteFrom(s, start, m_hi);
        const qint64 a = m_byte;
        const qint64 b = qMin(last, a + BytesChunk);
        if (a < b) {
            const char *hay = s.bytes() + a;
            // Reads up to m - 1 bytes past b, capped at byteCount, so a match straddling the
            // chunk's end is seen; its start must still lie before b.
            const qint64 length = qMin(b + m - 1, s.byteCount()) - a;
            const char *hit = findFirst(hay, length, m_needle);
            if (hit && hit - hay < b - a) {
                const qint64 byte = a + (hit - hay);
                // A two-byte needle at byte 15 spans from cell 15 of row 0 to the end of cell 0 of
                // row 1, crossing the row break.
                found(bytePosition(s, start, byte), bytePosition(s, start, byte + m - 1) + 2);
                return true;
            }
        }
        m_byte = b;
        return b >= last;
    }
    // Backward bytes lie from first, the first byte whose cell is at or after m_lo, up to m_byte.
    const qint64 first = firstByteFrom(s, start, m_lo);
    const qint64 b = m_byte;
    const qint64 a = qMax(first, b - BytesChunk);
    if (a < b) {
        const char *hay = s.bytes() + a;
        if (const char *hit = findLast(hay, qMin(b + m - 1, s.byteCount()) - a, m_needle, b - a)) {
            const qint64 byte = a + (hit - hay);
            found(bytePosition(s, start, byte), bytePosition(s, start, byte + m - 1) + 2);
            return true;
        }
    }
    m_byte = a;
    return a <= first;
}

void LogSearch::decodeRows(const QByteArray &text, qint64 start, qint64 from, qint64 to)
{
    // Runs are reused, and only m_runCount of them are live, so their buffers are kept between
    // chunks.
    m_runCount = 0;
    bool open = false; // the line before was a full row, so a row here continues its run
    const char *data = text.constData();
    for (qint64 p = from; p < to;) {
        const auto *lineBreak = static_cast<const char *>(memmem(data + p, size_t(to - p), "\r\n", 2));
        const qint64 end = lineBreak ? lineBreak - data : to;
        const qint64 next = qMin(to, end + 2);
        // Only lines exactly HexDumpRowWidth long are checked as rows.
        const int n = end - p == HexDumpRowWidth ? rowByteCount(data + p) : 0;
        if (n > 0) {
            // A row after a line that was not a full row starts a new run. fromStart records
            // whether it starts on the chunk's first line.
            if (!open) {
                if (m_runs.size() <= m_runCount)
                    m_runs.emplace_back();
                Run &run = m_runs[m_runCount++];
                run.bytes.clear();
                run.positions.clear();
                run.fromStart = p == from;
            }
            Run &run = m_runs[m_runCount - 1];
            for (int k = 0; k < n; ++k) {
                // High digit first: "4F" gives 0x4F. The stored position is that of the cell's
                // first digit.
                run.bytes.append(char(HexDigitValue(data[p + 3 * k]) << 4 | HexDigitValue(data[p + 3 * k + 1])));
                run.positions.push_back(start + p + 3 * k);
            }
            // Set on each decoded row, so it ends up true only when the last line of the chunk is
            // a full row continuing this run.
            run.toEnd = n == 16 && next >= to;
        }
        // Only a full row of 16 bytes lets the next row continue a run; a partial row ends it.
        open = n == 16;
        p = next;
    }
}

bool LogSearch::scanRows(const LogSegment &s, qint64 start)
{
    const QByteArray &t = s.textBytes();
    const qint64 size = t.size();
    const qint64 m = m_needle.size();
    const auto endOf = [&](const Run &run, qsizetype h) { return run.positions[size_t(h + m - 1)] + 2; };
    if (!m_backward) {
        const qint64 a = m_byte;
        if (a >= size)
            return true;
        // The chunk's end is moved to a line start, so no row is split between two chunks.
        const qint64 b = lineStartAtOrAfter(t, qMin(size, a + TextChunk));
        decodeRows(t, start, a, b);
        // A run cut by the chunk's edge: the last bytes before it start matches that end in this chunk.
        if (!m_carry.isEmpty() && m_runCount > 0 && m_runs.front().fromStart) {
            // The carry sits before the run's own bytes, with its positions, so the run's
            // positions stay in order.
            m_runs.front().bytes.prepend(m_carry);
            m_runs.front().positions.insert(m_runs.front().positions.begin(), m_carryPositions.begin(),
                                            m_carryPositions.end());
        }
        m_carry.clear();
        m_carryPositions.clear();
        for (size_t r = 0; r < m_runCount; ++r) {
            const Run &run = m_runs[r];
            // lower_bound skips bytes whose cells lie before m_lo, so matches start inside the
            // range.
            const auto from = qsizetype(std::lower_bound(run.positions.begin(), run.positions.end(), m_lo)
                                        - run.positions.begin());
            const char *hay = run.bytes.constData();
            const char *hit = findFirst(hay + from, run.bytes.size() - from, m_needle);
            if (!hit)
                continue;
            const qsizetype h = hit - hay;
            // A first match at or past m_hi means nothing later in this segment can count. The
            // segment is done, and the range then ends at the next segment.
            if (run.positions[size_t(h)] >= m_hi)
                return true;
            found(run.positions[size_t(h)], endOf(run, h));
            return true;
        }
        if (m_runCount > 0 && m_runs[m_runCount - 1].toEnd) {
            const Run &run = m_runs[m_runCount - 1];
            // Keeps up to m - 1 bytes: enough for any match starting here and ending in the next
            // chunk, but too few to hold a whole match again. A needle of 4 carries the last 3
            // bytes.
            const qsizetype keep = qMin<qsizetype>(m - 1, run.bytes.size());
            m_carry = run.bytes.right(keep);
            m_carryPositions.assign(run.positions.end() - keep, run.positions.end());
        }
        m_byte = b;
        return b >= size || start + b >= m_hi;
    }
    const qint64 b = m_byte;
    if (b <= 0)
        return true;
    // Backward chunks start at a line start at or before b - TextChunk, again keeping rows whole.
    const qint64 a = lineStartAtOrBefore(t, qMax<qint64>(0, b - TextChunk));
    decodeRows(t, start, a, b);
    // A run cut by the chunk's edge: the first bytes after it end matches that start in this chunk.
    if (!m_carry.isEmpty() && m_runCount > 0 && m_runs[m_runCount - 1].toEnd) {
        // The carry holds the first bytes of the chunk scanned before, which comes later in the
        // text, so it goes after this run's bytes.
        m_runs[m_runCount - 1].bytes.append(m_carry);
        m_runs[m_runCount - 1].positions.insert(m_runs[m_runCount - 1].positions.end(), m_carryPositions.begin(),
                                                m_carryPositions.end());
    }
    m_carry.clear();
    m_carryPositions.clear();
    // Runs are tried last to first, each for its last match starting before m_hi.
    for (size_t r = m_runCount; r-- > 0;) {
        const Run &run = m_runs[r];
        const auto before = qint64(std::lower_bound(run.positions.begin(), run.positions.end(), m_hi)
                                   - run.positions.begin());
        const char *hay = run.bytes.constData();
        const char *hit = findLast(hay, run.bytes.size(), m_needle, before);
        if (!hit)
            continue;
        const qsizetype h = hit - hay;
        // The last match starting before m_lo ends the segment, since earlier runs lie further
        // back.
        if (run.positions[size_t(h)] < m_lo)
            return true;
        found(run.positions[size_t(h)], endOf(run, h));
        return true;
    }
    if (m_runCount > 0 && m_runs.front().fromStart) {
        const Run &run = m_runs.front();
        const qsizetype keep = qMin<qsizetype>(m - 1, run.bytes.size());
        // The first m - 1 bytes of a run that begins on the chunk's first line are handed to the
        // chunk before it, scanned next.
        m_carry = run.bytes.left(keep);
        m_carryPositions.assign(run.positions.begin(), run.positions.begin() + keep);
    }
    m_byte = a;
    return a <= 0 || start + a <= m_lo;
}

} // namespace velmora
