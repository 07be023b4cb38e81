/*
 * Implements the log's segments. A text segment keeps its bytes in a heap block with three layout
 * tables: line starts, row starts and wrap offsets. A dump segment points into store pages for its
 * head and raw bytes and renders its hex lines on request. A compact dump keeps its pages alive
 * through the process-wide PageShares counts, retained in dump() and released in release(). A dump
 * that does not fit the compact fields owns a BigDump that holds its pages itself. Dump layout
 * comes from the head's row count and two cached wrap patterns. freeze gives a FrozenSegment view
 * and records in FrozenOwners what must outlive it.
 */
#include "log/logsegment.h"

#include "core/hex.h"
#include "core/dumprow.h"
#include "log/wrapmath.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace velmora {

namespace {

// The store pages that dump segments point into, each with the count of pointers held into it: a page is
// let go with the last segment that points into it. Looked up by address, the last page used first, since
// a log's segments mostly point into its newest page. Guarded: logs may live on several threads.
class PageShares
{
public:
    static PageShares &instance()
    {
        static PageShares shares;
        return shares;
    }

    void retain(const std::shared_ptr<char[]> &page, qint64 size)
    {
        const std::lock_guard lock(m_mutex);
        // Repeated retains of the same page skip the map lookup. try_emplace leaves an existing
        // entry as it is, so a page met again after another keeps its count.
        if (m_last == m_pages.end() || m_last->first != page.get())
            m_last = m_pages.try_emplace(page.get(), Share{page, size, 0}).first;
        ++m_last->second.count;
    }

    void release(const char *p)
    {
        std::shared_ptr<char[]> gone;
        {
            const std::lock_guard lock(m_mutex);
            const auto it = find(p);
            // The registry's shared_ptr holds a page until its last pointer is released.
            if (--it->second.count > 0)
                return;
            // Freed (unmapped, its disk blocks given back) outside the lock.
            gone = std::move(it->second.page);
            // m_last would be left dangling by the erase.
            if (m_last == it)
                m_last = m_pages.end();
            m_pages.erase(it);
        }
    }

    void keepAll(std::vector<std::shared_ptr<char[]>> &into)
    {
        const std::lock_guard lock(m_mutex);
        into.reserve(into.size() + m_pages.size());
        // Copies the shared_ptr of every registered page, so these pages outlive later releases.
        for (const auto &[start, share] : m_pages)
            into.push_back(share.page);
    }

private:
    struct Share {
        std::shared_ptr<char[]> page;
        qint64 size = 0;
        qint64 count = 0;
    };
    using Pages = std::map<const char *, Share, std::less<>>;

    Pages::iterator find(const char *p)
    {
        // Fast path: p lies within m_last's page. The std::less<> comparisons give pointers a
        // total order.
        if (m_last != m_pages.end() && std::less_equal<>()(m_last->first, p)
            && std::less<>()(p, m_last->first + m_last->second.size))
            return m_last;
        // Otherwise the page with the greatest start not after p is taken, which assumes p lies in
        // a registered page.
        return std::prev(m_pages.upper_bound(p));
    }

    std::mutex m_mutex;
    Pages m_pages;
    Pages::iterator m_last = m_pages.end();
};

} // namespace

// One per log entry: the bookkeeping of a log of small entries is mostly these (docs/log-design.md).
static_assert(sizeof(LogSegment) <= 24);

LogSegment LogSegment::dump(const LogStore::Block &head, qint32 headLength, const LogStore::Block &bytes,
                            qint64 byteCount, QByteArray owner)
{
    LogSegment s;
    s.m_head = head.data;
    // The compact form needs no owner, a head length that fits 16 bits, a byte count that fits 32
    // bits, and a page behind each non-empty part. A head of 70000 bytes, for instance, makes a
    // BigDump.
    const bool compact = owner.isNull() && headLength <= 0xFFFF && byteCount <= 0xFFFFFFFF
        && (headLength == 0 || head.page) && (byteCount == 0 || bytes.page);
    if (!compact) {
        s.m_kind = Kind::BigDump;
        s.m_dump = new BigDump{head.page, bytes.page, std::move(owner), bytes.data, byteCount, headLength};
        return s;
    }
    s.m_bytes = bytes.data;
    s.m_headLength = quint16(headLength);
    s.m_byteCount = quint32(byteCount);
    // Only non-empty parts are retained, matching the same length checks in release().
    if (headLength > 0)
        PageShares::instance().retain(head.page, head.pageSize);
    if (byteCount > 0)
        PageShares::instance().retain(bytes.page, bytes.pageSize);
    return s;
}

LogSegment LogSegment::text(QByteArray text)
{
    LogSegment s;
    s.m_kind = Kind::Text;
    s.m_text = new Text{std::move(text), {}, {}, {}};
    return s;
}

LogSegment::LogSegment(LogSegment &&other) noexcept
    : m_head(other.m_head)
    , m_bytes(other.m_bytes)
    , m_byteCount(other.m_byteCount)
    , m_headLength(other.m_headLength)
    , m_kind(other.m_kind)
    , m_trailingCrLf(other.m_trailingCrLf)
    , m_headRows(other.m_headRows)
{
    // What is moved from holds nothing.
    other.m_kind = Kind::Dump;
    other.m_headLength = 0;
    other.m_byteCount = 0;
}

LogSegment &LogSegment::operator=(LogSegment &&other) noexcept
{
    if (this != &other) {
        // Drops what this segment held before taking the other's contents.
        release();
        m_head = other.m_head;
        m_bytes = other.m_bytes;
        m_byteCount = other.m_byteCount;
        m_headLength = other.m_headLength;
        m_kind = other.m_kind;
        m_trailingCrLf = other.m_trailingCrLf;
        m_headRows = other.m_headRows;
        other.m_kind = Kind::Dump;
        other.m_headLength = 0;
        other.m_byteCount = 0;
    }
    return *this;
}

LogSegment::~LogSegment()
{
    release();
}

void LogSegment::release()
{
    switch (m_kind) {
    case Kind::Dump:
        if (m_headLength > 0)
            PageShares::instance().release(m_head);
        if (m_byteCount > 0)
            PageShares::instance().release(m_bytes);
        break;
    case Kind::BigDump:
        delete m_dump;
        break;
    case Kind::Text:
        delete m_text;
        break;
    }
    // The reset leaves an empty compact dump, so a second release does nothing.
    m_kind = Kind::Dump;
    m_headLength = 0;
    m_byteCount = 0;
}

void FrozenOwners::keepSharedPages()
{
    PageShares::instance().keepAll(pages);
}

FrozenSegment LogSegment::freeze(FrozenOwners &owners) const
{
    switch (m_kind) {
    case Kind::Text:
        // The QByteArray copy shares the text's data and keeps alive the pointer the frozen view
        // holds.
        owners.buffers.push_back(m_text->bytes);
        return {m_text->bytes.constData(), nullptr, m_text->bytes.size(), 0, false, true};
    case Kind::Dump:
        // Its pages are among those keepSharedPages() keeps.
        break;
    case Kind::BigDump:
        for (const std::shared_ptr<char[]> *page : {&m_dump->headPage, &m_dump->bytesPage}) {
            // Only a page equal to the one just added is skipped, so a head and bytes in one page,
            // or neighbouring dumps, add it once.
            if (*page && (owners.pages.empty() || owners.pages.back() != *page))
                owners.pages.push_back(*page);
        }
        if (!m_dump->owner.isNull())
            owners.buffers.push_back(m_dump->owner);
        break;
    }
    return dumpView();
}

qint64 LogSegment::dumpLines() const
{
    // The hex rows plus the two separator lines around them.
    return HexDumpRowCount(byteCount()) + 2;
}

qint64 LogSegment::length() const
{
    if (m_kind == Kind::Text)
        return m_text->bytes.size();
    return dumpView().length();
}

bool LogSegment::endsWithCrLf() const
{
    if (m_kind == Kind::Text)
        return m_text->bytes.endsWith("\r\n");
    return m_trailingCrLf;
}

qint64 LogSegment::textLineEnd(size_t line) const
{
    const Text &t = *m_text;
    return line + 1 < t.lineStarts.size() ? t.lineStarts[line + 1] - 2 : t.bytes.size() - (endsWithCrLf() ? 2 : 0);
}

void LogSegment::appendText(const QByteArray &bytes, int columns)
{
    m_text->bytes.append(bytes);
    // Only the last line can change when bytes are appended, so layout resumes there.
    scanFrom(m_text->lineStarts.size() - 1, columns);
}

void LogSegment::scanFrom(size_t line, int columns)
{
    Text &t = *m_text;
    if (t.lineStarts.empty())
        t.lineStarts.push_back(0);
    // Lines up to line are kept; those after it are found again.
    t.lineStarts.resize(line + 1);
    const QByteArrayView view(t.bytes);
    const qint64 size = view.size();
    // A CR of the previous scan may now be followed by its LF, so start one byte early.
    for (qint64 i = view.indexOf("\r\n", qMax<qint64>(0, t.lineStarts.back() - 1)); i >= 0 && i + 2 < size;
         i = view.indexOf("\r\n", i + 2)) {
        // A CR LF at the very end of the text opens no new line; the last line ends with it.
        if (i + 2 > t.lineStarts.back())
            t.lineStarts.push_back(i + 2);
    }
    const size_t lines = t.lineStarts.size();
    t.rowStarts.resize(lines + 1);
    qint64 rows = line == 0 ? 0 : t.rowStarts[line];
    t.wraps.resize(size_t(rows - qint64(line)));
    const char *data = t.bytes.constData();
    for (size_t j = line; j < lines; ++j) {
        t.rowStarts[j] = rows;
        const qint64 start = t.lineStarts[j];
        // ForEachWrapStart's return value, the line's row count, is added to rows; each wrap
        // offset it reports is stored relative to the text.
        rows += ForEachWrapStart(data + start, textLineEnd(j) - start, columns,
                                 [&](qint64 s) { t.wraps.push_back(start + s); });
    }
    t.rowStarts[lines] = rows;
}

namespace {

// Row starts of a line, then its length.
using RowStarts = std::vector<qint64>;

RowStarts wrapLine(const char *line, qint64 length, int columns)
{
    // Row starts, then the length, so a line of r rows gives r + 1 values.
    RowStarts starts{0};
    ForEachWrapStart(line, length, columns, [&](qint64 s) { starts.push_back(s); });
    starts.push_back(length);
    return starts;
}

// The row (within its line) of a caret before `column`.
qint64 rowIn(const RowStarts &starts, qint64 column)
{
    // Only interior starts are searched, so the result lies in [0, rows - 1]. For {0, 10, 20, 25},
    // column 10 gives row 1 and column 25 row 2.
    return qint64(std::upper_bound(starts.begin() + 1, starts.end() - 1, column) - starts.begin()) - 1;
}

// A dump's separators and rows have the same shape whatever the bytes, so they wrap alike: the rows as a
// full row of letters does (the text column counts as one word), computed once per width.
const RowStarts &fixedLine(bool separator, int columns)
{
    struct Cache {
        int columns = 0;
        RowStarts starts;
    };
    // One cache for separators, one for body rows, per thread. A returned reference holds until
    // the same thread asks again with another width.
    thread_local Cache cache[2];
    Cache &c = cache[separator ? 1 : 0];
    if (c.columns != columns) {
        char line[HexDumpRowWidth];
        if (separator) {
            std::memset(line, '-', HexDumpRowWidth);
        } else {
            const char sample[16] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
            HexDumpRow(sample, 16, 0, line);
        }
        c.starts = wrapLine(line, HexDumpRowWidth, columns);
        c.columns = columns;
    }
    return c.starts;
}

} // namespace

void LogSegment::relayout(int columns)
{
    if (m_kind == Kind::Text)
        scanFrom(0, columns);
    else
        layoutHead(m_head, columns);
}

void LogSegment::layoutHead(const char *head, int columns)
{
    const qint32 length = headLength();
    const qint64 rows = length <= columns ? 1 : WrappedRows(head, length, columns);
    // A count above 255 is stored as 0, which headRows takes as wrapping the head again.
    m_headRows = rows <= 0xFF ? quint8(rows) : 0;
}

qint64 LogSegment::headRows(int columns) const
{
    // A head that fits the width, as heads mostly do, takes one row.
    const qint32 length = headLength();
    if (length <= columns)
        return 1;
    return m_headRows > 0 ? m_headRows : WrappedRows(m_head, length, columns);
}

qint64 LogSegment::rowCount(int columns) const
{
    if (m_kind == Kind::Text)
        return m_text->rowStarts.back();
    const qint64 separatorRows = qint64(fixedLine(true, columns).size()) - 1;
    const qint64 bodyRows = qint64(fixedLine(false, columns).size()) - 1;
    // The head's rows, two separators, and dumpLines() - 2 body lines of bodyRows each.
    return headRows(columns) + 2 * separatorRows + (dumpLines() - 2) * bodyRows;
}

LogSegment::Row LogSegment::row(qint64 row, int columns) const
{
    if (m_kind == Kind::Text) {
        const Text &t = *m_text;
        const auto it = std::upper_bound(t.rowStarts.begin(), t.rowStarts.end() - 1, row) - 1;
        const size_t j = size_t(it - t.rowStarts.begin());
        const qint64 sub = row - *it;
        const qint64 rows = *(it + 1) - *it;
        // base is the index in wraps of line j's first wrap.
        const size_t base = size_t(*it) - j;
        const qint64 start = sub == 0 ? t.lineStarts[j] : t.wraps[base + size_t(sub) - 1];
        const qint64 end = sub + 1 < rows ? t.wraps[base + size_t(sub)] : textLineEnd(j);
        return {start, end - start};
    }
    const qint64 head = headRows(columns);
    if (row < head) {
        // A head row is found by wrapping the head again; only its count is stored.
        const RowStarts starts = wrapLine(m_head, headLength(), columns);
        return {starts[size_t(row)], starts[size_t(row) + 1] - starts[size_t(row)]};
    }
    row -= head;
    const RowStarts &separator = fixedLine(true, columns);
    const RowStarts &body = fixedLine(false, columns);
    const qint64 separatorRows = qint64(separator.size()) - 1;
    const qint64 bodyRows = qint64(body.size()) - 1;
    const qint64 bodyTotal = (dumpLines() - 2) * bodyRows;
    qint64 line = 0;
    const RowStarts *starts = &separator;
    if (row >= separatorRows + bodyTotal) {
        line = dumpLines() - 1;
        row -= separatorRows + bodyTotal;
    } else if (row >= separatorRows) {
        row -= separatorRows;
        line = 1 + row / bodyRows;
        row %= bodyRows;
        starts = &body;
    }
    // Offsets count the head, its CR LF, then whole lines of HexDumpLineWidth.
    const qint64 lineOffset = headLength() + 2 + line * HexDumpLineWidth;
    const size_t sub = size_t(row);
    return {lineOffset + (*starts)[sub], (*starts)[sub + 1] - (*starts)[sub]};
}

qint64 LogSegment::rowOfOffset(qint64 offset, int columns) const
{
    if (m_kind == Kind::Text) {
        const Text &t = *m_text;
        const auto it = std::upper_bound(t.lineStarts.begin(), t.lineStarts.end(), offset) - 1;
        const size_t j = size_t(it - t.lineStarts.begin());
        const qint64 first = t.rowStarts[j];
        const auto from = t.wraps.begin() + (first - qint64(j));
        const auto to = from + (t.rowStarts[j + 1] - first - 1);
        // Counts line j's wraps at or before offset: its rows minus 1 of them, from its first wrap
        // on.
        return first + (std::upper_bound(from, to, offset) - from);
    }
    const qint64 headLength = this->headLength();
    // Offsets up to headLength + 1, the head and its CR LF, map to head rows; those in the CR LF
    // count as the head's end.
    if (offset <= headLength + 1)
        return rowIn(wrapLine(m_head, headLength, columns), qMin<qint64>(offset, headLength));
    const RowStarts &separator = fixedLine(true, columns);
    const RowStarts &body = fixedLine(false, columns);
    const qint64 separatorRows = qint64(separator.size()) - 1;
    const qint64 bodyRows = qint64(body.size()) - 1;
    const qint64 rel = offset - headLength - 2;
    const qint64 line = rel / HexDumpLineWidth;
    // Columns in a line's CR LF are clamped to the row's width.
    const qint64 column = qMin<qint64>(rel % HexDumpLineWidth, HexDumpRowWidth);
    const qint64 head = headRows(columns);
    if (line == 0)
        return head + rowIn(separator, column);
    if (line < dumpLines() - 1)
        return head + separatorRows + (line - 1) * bodyRows + rowIn(body, column);
    return head + separatorRows + (dumpLines() - 2) * bodyRows + rowIn(separator, column);
}

void LogSegment::render(qint64 offset, qint64 length, char *out) const
{
    if (m_kind == Kind::Text) {
        if (length > 0)
            std::memcpy(out, m_text->bytes.constData() + offset, size_t(length));
        return;
    }
    dumpView().render(offset, length, out);
}

void FrozenSegment::render(qint64 offset, qint64 length, char *out) const
{
    if (length <= 0)
        return;
    if (isText) {
        std::memcpy(out, head + offset, size_t(length));
        return;
    }
    qint64 o = offset;
    const qint64 end = offset + length;
    const qint64 bodyStart = headLength + 2;
    if (o < headLength) {
        const qint64 n = qMin<qint64>(end, headLength) - o;
        std::memcpy(out, head + o, size_t(n));
        out += n;
        o += n;
    }
    // The two bytes after the head are CR and LF.
    for (; o < end && o < bodyStart; ++o)
        *out++ = o == headLength ? '\r' : '\n';
    const qint64 rows = HexDumpRowCount(byteCount);
    char line[HexDumpLineWidth];
    // The line buffer's CR LF is set once for all lines.
    line[HexDumpRowWidth] = '\r';
    line[HexDumpRowWidth + 1] = '\n';
    while (o < end) {
        const qint64 i = (o - bodyStart) / HexDumpLineWidth;
        const qint64 column = (o - bodyStart) % HexDumpLineWidth;
        // Whole dump rows go straight to the output.
        if (column == 0 && i > 0 && i <= rows && end - o >= HexDumpLineWidth) {
            const qint64 last = qMin(rows, i + (end - o) / HexDumpLineWidth - 1);
            WriteDumpRows(bytes, byteCount, i - 1, last - i + 1, out);
            out += (last - i + 1) * HexDumpLineWidth;
            o += (last - i + 1) * HexDumpLineWidth;
            continue;
        }
        if (i == 0 || i == rows + 1)
            std::memset(line, '-', HexDumpRowWidth);
        else
            HexDumpRow(bytes, byteCount, i - 1, line);
        const qint64 n = qMin(HexDumpLineWidth - column, end - o);
        std::memcpy(out, line + column, size_t(n));
        out += n;
        o += n;
    }
}

QByteArray LogSegment::mid(qint64 offset, qint64 length) const
{
    QByteArray out(length, Qt::Uninitialized);
    render(offset, length, out.data());
    return out;
}

} // namespace velmora
