/*
 * Holds a run of log text as a deque of LogSegments allocated in a BookMemory, with m_size kept
 * equal to the sum of their lengths so that size() needs no walk. The deque and, when none was
 * given, its memory are made lazily by segments(). mid() renders only the overlap of each segment
 * with the wanted span. appendCrLf and chopCrLf change the last segment and m_size together.
 */
#include "log/logfragment.h"

#include <utility>

namespace velmora {

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

} // namespace

LogFragment::LogFragment() = default;

// An empty text leaves the fragment with no deque and no memory at all.
LogFragment::LogFragment(const QByteArray &text)
{
    if (text.isEmpty())
        return;
    LogSegment s = LogSegment::text(text);
    s.textChanged(m_columns);
    segments().push_back(std::move(s));
    m_size = text.size();
}

LogFragment::LogFragment(std::shared_ptr<BookMemory> book, int columns)
    : m_book(std::move(book))
    , m_columns(columns)
{
}

// The moved-from fragment keeps its columns but drops to size 0, matching the null segment pointer
// the move leaves it.
LogFragment::LogFragment(LogFragment &&other) noexcept
    : m_book(std::move(other.m_book))
    , m_segments(std::move(other.m_segments))
    , m_size(std::exchange(other.m_size, 0))
    , m_columns(other.m_columns)
{
}

LogFragment &LogFragment::operator=(LogFragment &&other) noexcept
{
    if (this != &other) {
        // The segments go before the memory they live in.
        m_segments.reset();
        m_book = std::move(other.m_book);
        m_segments = std::move(other.m_segments);
        m_size = std::exchange(other.m_size, 0);
        m_columns = other.m_columns;
    }
    return *this;
}

LogFragment::~LogFragment() = default;

LogFragment::Segments &LogFragment::segments()
{
    // The allocator points into m_book, so the memory must outlive the deque; the member order and
    // the move assignment both keep that.
    if (!m_segments) {
        if (!m_book)
            m_book = std::make_shared<BookMemory>();
        m_segments = std::make_unique<Segments>(BookAllocator<LogSegment>(m_book.get()));
    }
    return *m_segments;
}

QByteArray LogFragment::mid(qint64 position, qint64 length) const
{
    // Out-of-range requests are clamped, not refused: with m_size 10, mid(8, 5) gives the two
    // bytes at 8 and 9.
    position = qBound<qint64>(0, position, m_size);
    length = qBound<qint64>(0, length, m_size - position);
    QByteArray out(length, Qt::Uninitialized);
    char *to = out.data();
    qint64 start = 0;
    // The loop ends when length reaches 0, so a zero length touches no segment, even when there is
    // no deque.
    for (qsizetype i = 0; length > 0; ++i) {
        const LogSegment &s = (*m_segments)[size_t(i)];
        const qint64 n = s.length();
        // Earlier segments are skipped by start alone. With lengths 4 and 6, mid(3, 4) takes one
        // byte at offset 3 of the first, then three from offset 0 of the second.
        if (position < start + n) {
            const qint64 offset = position - start;
            const qint64 k = qMin(length, n - offset);
            s.render(offset, k, to);
            to += k;
            position += k;
            length -= k;
        }
        start += n;
    }
    return out;
}

bool LogFragment::endsWithCrLf() const
{
    return m_segments && !m_segments->empty() && m_segments->back().endsWithCrLf();
}

void LogFragment::appendCrLf()
{
    Segments &all = segments();
    // A CR LF extends an open last segment; otherwise it becomes a segment of its own, so every
    // segment but the last still ends in CR LF.
    if (!all.empty() && !all.back().endsWithCrLf()) {
        LogSegment &last = all.back();
        if (last.isDump())
            last.setTrailingCrLf(true);
        else
            last.appendText(CrLf, m_columns);
    } else {
        LogSegment s = LogSegment::text(CrLf);
        s.textChanged(m_columns);
        all.push_back(std::move(s));
    }
    m_size += 2;
}

void LogFragment::chopCrLf()
{
    if (!endsWithCrLf())
        return;
    LogSegment &last = m_segments->back();
    if (last.isDump()) {
        last.setTrailingCrLf(false);
    } else if (last.length() == 2) {
        m_segments->pop_back();
    } else {
        last.textBytes().chop(2);
        last.textChanged(m_columns);
    }
    m_size -= 2;
}

qsizetype LogFragment::segmentCount() const
{
    return m_segments ? qsizetype(m_segments->size()) : 0;
}

const LogSegment &LogFragment::segment(qsizetype index) const
{
    return (*m_segments)[size_t(index)];
}

} // namespace velmora
