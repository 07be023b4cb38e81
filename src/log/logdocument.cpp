#include "log/logdocument.h"

#include "core/hex.h"
#include "core/logtext.h"
#include "log/blockwriter.h"
#include "log/bookmemory.h"
#include "log/logsegment.h"
#include "log/logstore.h"

#include <QIODevice>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Text entries are gathered into segments of this size; a bigger one would be copied as it grows.
constexpr qint64 TextSegmentSize = 64 * 1024;
// An edit merges its text into a text segment before it up to this size.
constexpr qint64 MergeLimit = 1024 * 1024;
constexpr qint64 KeepBufferSize = 1024 * 1024;
// A room in a file page up to this size is filled in a buffer of the log's own, then written to the file.
constexpr qint64 StagingLimit = 16 * 1024 * 1024;

// The last index whose prefix sum is at or before `value` (sums ascending from 0): the segment that holds a
// position, or a row. Every search of the log's prefix sums goes through here.
template<typename Starts>
size_t lastAtOrBefore(const Starts &starts, qint64 value)
{
    return size_t(std::upper_bound(starts.begin(), starts.end(), value) - starts.begin()) - 1;
}

// Copies [position, position + length) of the text of `segments` from segment i on, which starts at `start`,
// to out; the range must lie within the text.
template<typename Segments>
void renderSegments(const Segments &segments, size_t i, qint64 start, qint64 position, qint64 length, char *out)
{
    for (; length > 0; ++i) {
        const qint64 segmentLength = segments[i].length();
        const qint64 offset = position - start;
        const qint64 n = qMin(length, segmentLength - offset);
        segments[i].render(offset, n, out);
        out += n;
        position += n;
        length -= n;
        start += segmentLength;
    }
}

// Prefix sums are kept for every this many segments, not for each: a log of small entries holds one
// segment per entry, and a segment's length and rows take a few steps to compute.
constexpr size_t SumBlock = 64;

} // namespace

struct LogDocument::Private {
    using Segments = LogFragment::Segments;

    LogStore store;
    // Before the containers that use it; shared with the fragments edits take out, whose segments move in
    // and out of the log as a whole.
    std::shared_ptr<BookMemory> book = std::make_shared<BookMemory>();
    // A deque, so appending never moves the segments already there.
    Segments segments{BookAllocator<LogSegment>(book.get())};
    // Position and first row of segment b * SumBlock, for each b; the size and the total of rows; the
    // position and first row of the last segment.
    std::vector<qint64, BookAllocator<qint64>> blockStarts{BookAllocator<qint64>(book.get())};
    std::vector<qint64, BookAllocator<qint64>> blockRows{BookAllocator<qint64>(book.get())};
    qint64 total = 0;
    qint64 totalRows = 0;
    qint64 lastStart = 0;
    qint64 lastRow = 0;
    int columns = 80;
    qint64 dumpBytes = 0;
    // The room handed out by reserveDump until it is committed or given up.
    LogStore::Block reserved;
    qint64 reservedSize = 0;
    // Where the reader fills that room when it lies in a file page (reused: warm memory), else null.
    std::unique_ptr<char[]> staging;
    qint64 stagingSize = 0;
    char *staged = nullptr;
    // Where the heads of one commitDumpParts are laid side by side before they go to the store.
    QByteArray headStaging;

    // A segment with its position and first row.
    struct Locus {
        size_t index = 0;
        qint64 start = 0;
        qint64 row = 0;
    };
    // The last locus found: a scan segment by segment (a search, rendering) goes on from it. Appends never
    // change it; recount() lets it go.
    mutable Locus cached;

    Locus endLocus() const { return {segments.size(), total, totalRows}; }
    Locus blockLocus(size_t b) const { return {b * SumBlock, blockStarts[b], blockRows[b]}; }
    void advance(Locus &l) const
    {
        const LogSegment &s = segments[l.index++];
        l.start += s.length();
        l.row += s.rowCount(columns);
    }
    // From the cached locus when it lies in the block of `b` before the one wanted, else from the block's start.
    Locus from(size_t b, bool cachedUsable) const
    {
        return cachedUsable && cached.index / SumBlock == b ? cached : blockLocus(b);
    }
    Locus atIndex(size_t k) const
    {
        if (k >= segments.size())
            return endLocus();
        Locus l = from(k / SumBlock, cached.index <= k);
        while (l.index < k)
            advance(l);
        return cached = l;
    }
    // The segment that holds `position` (the end for the size).
    Locus atPosition(qint64 position) const
    {
        if (position >= total)
            return endLocus();
        const size_t b = lastAtOrBefore(blockStarts, position);
        Locus l = from(b, cached.start <= position);
        while (l.index + 1 < segments.size() && l.start + segments[l.index].length() <= position)
            advance(l);
        return cached = l;
    }
    // The segment that holds row `row`, which must lie before the total.
    Locus atRow(qint64 row) const
    {
        const size_t b = lastAtOrBefore(blockRows, row);
        Locus l = from(b, cached.row <= row);
        while (l.index + 1 < segments.size() && l.row + segments[l.index].rowCount(columns) <= row)
            advance(l);
        return cached = l;
    }

    qsizetype segmentAt(qint64 position) const { return qsizetype(atPosition(position).index); }
    qint64 startOf(size_t k) const { return atIndex(k).start; }

    // Recounts the sums from segment `from` on; those of the segments before it stand.
    void recount(size_t from)
    {
        cached = {};
        const size_t n = segments.size();
        const size_t blocks = (n + SumBlock - 1) / SumBlock;
        // The sums of a block that starts at or before `from` stand; a block that starts after it or is new
        // is counted from the one before.
        const size_t counted = blockStarts.size();
        blockStarts.resize(blocks);
        blockRows.resize(blocks);
        if (n == 0) {
            total = totalRows = lastStart = lastRow = 0;
            return;
        }
        const size_t b = std::min({from / SumBlock, blocks - 1, counted > 0 ? counted - 1 : 0});
        Locus l = b == 0 ? Locus() : blockLocus(b);
        for (; l.index < n; advance(l)) {
            if (l.index % SumBlock == 0) {
                blockStarts[l.index / SumBlock] = l.start;
                blockRows[l.index / SumBlock] = l.row;
            }
            if (l.index + 1 == n) {
                lastStart = l.start;
                lastRow = l.row;
            }
        }
        total = l.start;
        totalRows = l.row;
    }

    // After a change to the last segment only.
    void recountLast()
    {
        total = lastStart + segments.back().length();
        totalRows = lastRow + segments.back().rowCount(columns);
    }

    void push(LogSegment segment)
    {
        segments.push_back(std::move(segment));
        if ((segments.size() - 1) % SumBlock == 0) {
            blockStarts.push_back(total);
            blockRows.push_back(totalRows);
        }
        lastStart = total;
        lastRow = totalRows;
        recountLast();
    }

    // The entry for `count` bytes that a read put at `block` (reserved room).
    void appendReserved(LogDocument *q, const LogStore::Block &block, qint64 count, const QByteArray &head);
    // The same with its head already in the store at `head`; `headText` is a copy of it at hand.
    void appendReservedAt(const LogStore::Block &head, const char *headText, qint32 headLength,
                          const LogStore::Block &block, qint64 count);

    void appendText(const QByteArray &bytes)
    {
        // An empty segment at the end would hide whether the text before it ends with CR LF.
        if (bytes.isEmpty())
            return;
        if (!segments.empty() && !segments.back().isDump()
            && (segments.back().length() + bytes.size() <= TextSegmentSize || !segments.back().endsWithCrLf())) {
            segments.back().appendText(bytes, columns);
            recountLast();
            return;
        }
        LogSegment s = LogSegment::text(bytes);
        s.textChanged(columns);
        push(std::move(s));
    }

    // The CR LF that puts the next entry on a line of its own.
    void breakLine()
    {
        if (segments.back().isDump()) {
            segments.back().setTrailingCrLf(true);
            recountLast();
        } else {
            appendText(QByteArrayLiteral("\r\n"));
        }
    }

    bool atLineStart() const { return segments.empty() || segments.back().endsWithCrLf(); }

    // Copies [position, position + length) of the text, which must lie within it, to out.
    void render(qint64 position, qint64 length, char *out) const
    {
        if (length <= 0)
            return;
        const Locus l = atPosition(position);
        renderSegments(segments, l.index, l.start, position, length, out);
    }

    QByteArray mid(qint64 position, qint64 length) const
    {
        QByteArray out(length, Qt::Uninitialized);
        render(position, length, out.data());
        return out;
    }

    LogSegment textSegment(const QByteArray &text) const
    {
        LogSegment s = LogSegment::text(text);
        s.textChanged(columns);
        return s;
    }

    // What an edit of [position, end) took out of the segments: they were at `first`; `before` and `after`
    // are the text of the first and last of them outside the range.
    struct Cut {
        size_t first = 0;
        QByteArray before;
        QByteArray after;
    };
    Cut cut(qint64 position, qint64 end, bool joinOpenDump, LogFragment &removed);
    // Moves segments [first, last) to the end of `into` (empty); a larger part than what stays changes
    // places with the log's as a whole.
    void takeSegments(size_t first, size_t last, Segments &into);
    // Moves all of `run` in before segment `at`; a run larger than the log changes places with it likewise.
    void insertSegments(size_t at, Segments &run);
    // Joins segment i with those after it until it ends with CR LF or is the last.
    void joinFrom(size_t i);
};

LogDocument::Private::Cut LogDocument::Private::cut(qint64 position, qint64 end, bool joinOpenDump,
                                                    LogFragment &removed)
{
    // The segments the range touches, [first, last), come out; [lo, hi) is their span.
    const size_t count = segments.size();
    size_t first = size_t(segmentAt(position));
    // Typing after a dump that ends without a line break extends its last line: it becomes text.
    if (joinOpenDump && first == count && first > 0 && segments[first - 1].isDump()
        && !segments[first - 1].endsWithCrLf())
        --first;
    const qint64 lo = first < count ? startOf(first) : position;
    size_t last = size_t(segmentAt(end));
    qint64 hi = end;
    if (last < count && startOf(last) < end) {
        hi = startOf(last + 1);
        ++last;
    }
    Cut c{first, mid(lo, position - lo), mid(end, hi - end)};
    // [whole, wholeEnd) lie within the range and leave as they are; the text of the others is rendered. A
    // dump whose closing line break stays (an entry appended after it, where the range ends) leaves whole.
    const size_t whole = lo < position ? first + 1 : first;
    const bool keepsBreak = hi == end + 2 && last - 1 >= whole && segments[last - 1].isDump()
        && segments[last - 1].endsWithCrLf();
    const size_t wholeEnd = hi > end && !keepsBreak ? last - 1 : last;
    if (whole >= wholeEnd) {
        if (end > position)
            removed.segments().push_back(textSegment(mid(position, end - position)));
        segments.erase(segments.begin() + qsizetype(first), segments.begin() + qsizetype(last));
    } else {
        const qint64 wholeStart = startOf(whole);
        const qint64 wholeEndStart = startOf(wholeEnd);
        const QByteArray head = mid(position, wholeStart - position);
        const QByteArray tail = mid(wholeEndStart, end - wholeEndStart);
        Segments &out = removed.segments();
        takeSegments(first, last, out);
        if (wholeEnd < last)
            out.pop_back();
        if (whole > first)
            out.pop_front();
        if (keepsBreak)
            out.back().setTrailingCrLf(false);
        if (!head.isEmpty())
            out.push_front(textSegment(head));
        if (!tail.isEmpty())
            out.push_back(textSegment(tail));
    }
    removed.m_size = end - position;
    return c;
}

void LogDocument::Private::takeSegments(size_t first, size_t last, Segments &into)
{
    if (2 * (last - first) > segments.size()) {
        into.swap(segments);
        segments.insert(segments.end(), std::make_move_iterator(into.begin()),
                        std::make_move_iterator(into.begin() + qsizetype(first)));
        segments.insert(segments.end(), std::make_move_iterator(into.begin() + qsizetype(last)),
                        std::make_move_iterator(into.end()));
        into.erase(into.begin() + qsizetype(last), into.end());
        into.erase(into.begin(), into.begin() + qsizetype(first));
        return;
    }
    into.insert(into.end(), std::make_move_iterator(segments.begin() + qsizetype(first)),
                std::make_move_iterator(segments.begin() + qsizetype(last)));
    segments.erase(segments.begin() + qsizetype(first), segments.begin() + qsizetype(last));
}

void LogDocument::Private::insertSegments(size_t at, Segments &run)
{
    if (run.size() > segments.size() && run.get_allocator() == segments.get_allocator()) {
        run.swap(segments);
        segments.insert(segments.begin(), std::make_move_iterator(run.begin()),
                        std::make_move_iterator(run.begin() + qsizetype(at)));
        segments.insert(segments.end(), std::make_move_iterator(run.begin() + qsizetype(at)),
                        std::make_move_iterator(run.end()));
    } else {
        segments.insert(segments.begin() + qsizetype(at), std::make_move_iterator(run.begin()),
                        std::make_move_iterator(run.end()));
    }
    run.clear();
}

void LogDocument::Private::joinFrom(size_t i)
{
    while (i + 1 < segments.size() && !segments[i].endsWithCrLf()) {
        LogSegment &s = segments[i];
        LogSegment &next = segments[i + 1];
        if (s.isDump() && !next.isDump() && next.textBytes().startsWith("\r\n")) {
            // The line break after an open dump closes it: the dump stays a dump.
            s.setTrailingCrLf(true);
            next.textBytes().remove(0, 2);
            if (next.textBytes().isEmpty())
                segments.erase(segments.begin() + qsizetype(i + 1));
            else
                next.textChanged(columns);
            continue;
        }
        if (s.isDump())
            s = textSegment(s.mid(0, s.length()));
        s.appendText(next.mid(0, next.length()), columns);
        segments.erase(segments.begin() + qsizetype(i + 1));
    }
}

LogDocument::LogDocument(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

LogDocument::~LogDocument() = default;

qint64 LogDocument::size() const
{
    return d->total;
}

bool LogDocument::endsWithCrLf() const
{
    return !d->segments.empty() && d->segments.back().endsWithCrLf();
}

void LogDocument::appendEntry(const QByteArray &line)
{
    if (d->atLineStart()) {
        d->appendText(line + "\r\n");
    } else {
        d->breakLine();
        d->appendText(line);
    }
    emit appended();
}

void LogDocument::appendDumpEntry(const QByteArray &head, const QByteArray &bytes)
{
    // A head with line breaks of its own would break the dump's fixed line structure.
    if (head.contains('\r') || head.contains('\n')) {
        appendEntry(DumpEntryText(head, HexDump(bytes)));
        d->dumpBytes += bytes.size();
        return;
    }
    const bool lineStart = d->atLineStart();
    if (!lineStart)
        d->breakLine();
    // A large buffer that holds just these bytes is kept as it is, shared and never copied: a copy
    // would be a second pass over as much fresh memory, whose page faults are the costliest part of
    // taking in a flood. Small or roomy buffers are copied into the store.
    const bool keep = bytes.size() >= KeepBufferSize && bytes.capacity() >= bytes.size()
        && bytes.capacity() <= bytes.size() + bytes.size() / 8;
    const LogStore::Block block = d->store.allocate(head.size() + (keep ? 0 : bytes.size()));
    LogStore::write(block, 0, head.constData(), head.size());
    const char *raw = keep ? bytes.constData() : block.data + head.size();
    if (!keep)
        LogStore::write(block, head.size(), bytes.constData(), bytes.size());
    LogStore::Block rawBlock = block;
    if (keep)
        rawBlock = {{}, const_cast<char *>(raw)};
    else
        rawBlock.data += head.size();
    LogSegment s = LogSegment::dump(block, qint32(head.size()), rawBlock, bytes.size(), keep ? bytes : QByteArray());
    s.layoutHead(head.constData(), d->columns);
    s.setTrailingCrLf(lineStart);
    d->push(std::move(s));
    d->dumpBytes += bytes.size();
    emit appended();
}

// A room in a file page is handed out as the log's own reused buffer and written to the file when it is
// committed (LogStore::write); a room in memory is handed out as it is.
std::span<char> LogDocument::reserveDump(qint64 capacity)
{
    abandonDump();
    if (capacity <= 0)
        return {};
    d->reserved = d->store.allocate(capacity);
    d->reservedSize = capacity;
    if (d->reserved.file < 0 || capacity > StagingLimit)
        return {d->reserved.data, size_t(capacity)};
    if (d->stagingSize < capacity) {
        d->stagingSize = qMax(capacity, KeepBufferSize);
        d->staging = std::make_unique_for_overwrite<char[]>(size_t(d->stagingSize));
    }
    d->staged = d->staging.get();
    return {d->staged, size_t(capacity)};
}

void LogDocument::abandonDump()
{
    // The unused room goes back to the store only while nothing was allocated after it.
    if (d->reserved.page)
        d->store.shrinkLast(d->reserved, d->reservedSize, 0);
    d->reserved = {};
    d->reservedSize = 0;
    d->staged = nullptr;
}

void LogDocument::Private::appendReserved(LogDocument *q, const LogStore::Block &block, qint64 count, const QByteArray &head)
{
    if (count == 0) {
        q->appendDumpEntry(head, QByteArray());
        return;
    }
    if (head.contains('\r') || head.contains('\n')) {
        q->appendEntry(DumpEntryText(head, HexDump(QByteArray(block.data, count))));
        dumpBytes += count;
        return;
    }
    const LogStore::Block headBlock = store.allocate(head.size());
    LogStore::write(headBlock, 0, head.constData(), head.size());
    appendReservedAt(headBlock, head.constData(), qint32(head.size()), block, count);
}

void LogDocument::Private::appendReservedAt(const LogStore::Block &head, const char *headText, qint32 headLength,
                                            const LogStore::Block &block, qint64 count)
{
    const bool lineStart = atLineStart();
    if (!lineStart)
        breakLine();
    LogSegment s = LogSegment::dump(head, headLength, block, count);
    s.layoutHead(headText, columns);
    s.setTrailingCrLf(lineStart);
    push(std::move(s));
    dumpBytes += count;
}

void LogDocument::commitDump(qint64 count, const QByteArray &head)
{
    const LogStore::Block block = std::exchange(d->reserved, {});
    const qint64 size = std::exchange(d->reservedSize, 0);
    count = qBound<qint64>(0, count, size);
    if (const char *staged = std::exchange(d->staged, nullptr))
        LogStore::write(block, 0, staged, count);
    if (block.page)
        d->store.shrinkLast(block, size, count);
    d->appendReserved(this, block, count, head);
    emit appended();
}

void LogDocument::commitDumpParts(std::span<const DumpPart> parts)
{
    // The read is done when its first entry is committed: the whole room goes to the file in one write,
    // not one a part.
    if (const char *staged = std::exchange(d->staged, nullptr))
        LogStore::write(d->reserved, 0, staged, d->reservedSize);
    // Heads that an entry of its own can hold lie side by side in one block, written in one go before the
    // entries are appended: counting an entry's rows reads its head.
    const auto plainHead = [](const DumpPart &part) {
        return part.count > 0 && !part.head.contains('\r') && !part.head.contains('\n');
    };
    qint64 headBytes = 0;
    for (const DumpPart &part : parts)
        headBytes += plainHead(part) ? part.head.size() : 0;
    d->headStaging.resize(headBytes);
    const LogStore::Block heads = headBytes > 0 ? d->store.allocate(headBytes) : LogStore::Block();
    qint64 at = 0;
    for (const DumpPart &part : parts) {
        if (plainHead(part) && !part.head.isEmpty()) {
            std::memcpy(d->headStaging.data() + at, part.head.data(), size_t(part.head.size()));
            at += part.head.size();
        }
    }
    if (headBytes > 0)
        LogStore::write(heads, 0, d->headStaging.constData(), headBytes);
    at = 0;
    for (const DumpPart &part : parts) {
        const qint64 count = qBound<qint64>(0, part.count, d->reservedSize);
        const LogStore::Block block = d->reserved;
        d->reserved.data += count;
        d->reserved.fileOffset += count;
        d->reservedSize -= count;
        if (plainHead(part) && count > 0) {
            LogStore::Block head = heads;
            head.data += at;
            d->appendReservedAt(head, part.head.data(), qint32(part.head.size()), block, count);
        } else {
            d->appendReserved(this, block, count, part.head.toByteArray());
        }
        if (plainHead(part))
            at += part.head.size();
    }
    if (!parts.empty())
        emit appended();
}

QByteArray LogDocument::text() const
{
    return mid(0, size());
}

QByteArray LogDocument::mid(qint64 position, qint64 length) const
{
    position = qBound<qint64>(0, position, size());
    length = qBound<qint64>(0, length, size() - position);
    QByteArray out(length, Qt::Uninitialized);
    d->render(position, length, out.data());
    return out;
}

LogFragment LogDocument::replace(qint64 position, qint64 length, const QByteArray &bytes)
{
    position = qBound<qint64>(0, position, size());
    length = qBound<qint64>(0, length, size() - position);
    LogFragment removed(d->book, d->columns);
    if (length == 0 && bytes.isEmpty())
        return removed;
    // Only the segments the edit touches become text.
    const Private::Cut cut = d->cut(position, position + length, true, removed);
    const QByteArray merged = cut.before + bytes + cut.after;
    size_t at = cut.first;
    if (!merged.isEmpty()) {
        const LogSegment *before = at > 0 ? &d->segments[at - 1] : nullptr;
        if (before && !before->isDump()
            && (!before->endsWithCrLf() || before->length() + merged.size() <= MergeLimit)) {
            --at;
            d->segments[at].appendText(merged, d->columns);
        } else {
            d->segments.insert(d->segments.begin() + qsizetype(at), d->textSegment(merged));
        }
        // A line may not span segments: join what follows until the text ends with a line break.
        d->joinFrom(at);
    }
    d->recount(at);
    return removed;
}

LogFragment LogDocument::replace(qint64 position, qint64 length, LogFragment with)
{
    // Plain text goes in as typed text does.
    if (with.segmentCount() == 0)
        return replace(position, length, QByteArray());
    if (with.segmentCount() == 1 && !with.segment(0).isDump())
        return replace(position, length, with.segment(0).textBytes());
    position = qBound<qint64>(0, position, size());
    length = qBound<qint64>(0, length, size() - position);
    LogFragment removed(d->book, d->columns);
    const Private::Cut cut = d->cut(position, position + length, false, removed);
    Private::Segments &run = with.segments();
    if (with.m_columns != d->columns) {
        for (LogSegment &s : run)
            s.relayout(d->columns);
    }
    const size_t pieces = run.size();
    const bool before = !cut.before.isEmpty();
    if (before)
        run.push_front(d->textSegment(cut.before));
    if (!cut.after.isEmpty())
        run.push_back(d->textSegment(cut.after));
    d->insertSegments(cut.first, run);
    // A line may not span segments: the last segment of `with` joins what follows unless it ends a line, the
    // text before the edit joins the first, and the segment before (an open dump at the end) all that.
    d->joinFrom(cut.first + (before ? 1 : 0) + pieces - 1);
    if (before)
        d->joinFrom(cut.first);
    if (cut.first > 0)
        d->joinFrom(cut.first - 1);
    d->recount(cut.first > 0 ? cut.first - 1 : 0);
    return removed;
}

bool LogDocument::writeTo(QIODevice &device) const
{
    return WriteRendered(device, size(), [this](qint64 position, qint64 length, char *out) {
        d->render(position, length, out);
    });
}

struct LogSnapshot::Data {
    // In small pages: huge ones for a table filled on the GUI thread at once may wait for the system to
    // gather free memory, which once took 140 ms of a snapshot of 17 ms. Not zeroed before it is filled.
    struct Free {
        void operator()(SnapshotSlot *p) const { std::free(p); }
    };
    std::unique_ptr<SnapshotSlot[], Free> table;
    size_t count = 0;
    std::vector<FrozenSegment> frozen;
    std::vector<size_t> frozenAt; // the table index of each frozen segment, in order
    // The log's own sums, taken as they were: the position of every SumBlock-th segment.
    std::vector<qint64> blockStarts;
    qint64 size = 0;
    FrozenOwners owners;

    FrozenSegment segment(size_t i) const
    {
        const SnapshotSlot &s = table[i];
        return s.frozen ? frozen[s.byteCount] : s.view();
    }
    struct Segments {
        const Data *data;
        FrozenSegment operator[](size_t i) const { return data->segment(i); }
    };

    void render(qint64 position, qint64 length, char *out) const
    {
        if (length <= 0)
            return;
        const size_t b = lastAtOrBefore(blockStarts, position);
        size_t i = b * SumBlock;
        qint64 start = blockStarts[b];
        for (qint64 n = segment(i).length(); start + n <= position; n = segment(i).length()) {
            start += n;
            ++i;
        }
        renderSegments(Segments{this}, i, start, position, length, out);
    }
};

LogSnapshot::LogSnapshot()
    : d(std::make_shared<Data>())
{
}

qint64 LogSnapshot::size() const
{
    return d->size;
}

qsizetype LogSnapshot::pieceCount() const
{
    return qsizetype(d->count);
}

QByteArray LogSnapshot::text() const
{
    QByteArray out(size(), Qt::Uninitialized);
    d->render(0, size(), out.data());
    return out;
}

bool LogSnapshot::writeTo(QIODevice &device, const std::function<bool(qint64)> &progress) const
{
    const std::shared_ptr<const Data> data = d;
    return WriteRendered(device, size(), [data](qint64 position, qint64 length, char *out) {
        data->render(position, length, out);
    }, progress);
}

bool LogSnapshot::forEachPiece(const std::function<bool(const Piece &)> &visit, qsizetype first) const
{
    first = qBound<qsizetype>(0, first, qsizetype(d->count));
    const size_t b = size_t(first) / SumBlock;
    qint64 position = first > 0 ? d->blockStarts[b] : 0;
    for (size_t i = b * SumBlock; i < size_t(first); ++i)
        position += d->segment(i).length();
    for (size_t i = size_t(first); i < d->count; ++i) {
        // A few cache lines ahead: a piece is read in a few dozen nanoseconds, too few for the table's
        // next line to come in on its own.
        __builtin_prefetch(d->table.get() + i + 32);
        // And the head of a piece a few ahead, which a reader of entries reads first: two cache lines, as
        // a head is mostly some 80 bytes.
        if (i + 16 < d->count) {
            __builtin_prefetch(d->table[i + 16].head);
            __builtin_prefetch(d->table[i + 16].head + 64);
        }
        const FrozenSegment s = d->segment(i);
        Piece piece;
        piece.index = qsizetype(i);
        piece.position = position;
        piece.length = s.length();
        piece.isDump = !s.isText;
        if (s.isText) {
            piece.text = QByteArrayView(s.head, s.byteCount);
        } else {
            piece.text = QByteArrayView(s.head, s.headLength);
            piece.bytes = QByteArrayView(s.bytes, s.byteCount);
        }
        position += piece.length;
        if (!visit(piece))
            return false;
    }
    return true;
}

bool LogSnapshot::forEachTextPiece(const std::function<bool(const Piece &)> &visit) const
{
    // Text is always frozen: the frozen segments alone are looked at.
    size_t next = 0; // the segment after the last piece, and where it starts
    qint64 position = 0;
    for (const size_t i : d->frozenAt) {
        const FrozenSegment s = d->segment(i);
        if (!s.isText)
            continue;
        if (i != next) {
            position = d->blockStarts[i / SumBlock];
            for (size_t k = i / SumBlock * SumBlock; k < i; ++k)
                position += d->segment(k).length();
        }
        Piece piece;
        piece.index = qsizetype(i);
        piece.position = position;
        piece.length = s.byteCount;
        piece.text = QByteArrayView(s.head, s.byteCount);
        position += piece.length;
        next = i + 1;
        if (!visit(piece))
            return false;
    }
    return true;
}

namespace {

// Segments from which a snapshot's table is filled on two threads: the time goes into faulting in the
// table's fresh memory (1.95 million segments: 21-23 ms on one thread, 15-16 on two).
constexpr size_t SplitSnapshotFrom = 16 * 1024;

} // namespace

LogSnapshot LogDocument::snapshot() const
{
    auto data = std::make_shared<LogSnapshot::Data>();
    const size_t count = d->segments.size();
    data->table.reset(static_cast<SnapshotSlot *>(std::malloc(std::max<size_t>(count, 1) * sizeof(SnapshotSlot))));
    if (!data->table)
        throw std::bad_alloc();
    data->count = count;
    // One copy of each segment, no sums: the GUI thread waits for this (docs/log-design.md).
    struct Part {
        FrozenOwners owners;
        std::vector<FrozenSegment> frozen;
        std::vector<size_t> frozenAt;
    };
    SnapshotSlot *table = data->table.get();
    const auto fill = [this, table](size_t from, size_t to, Part &part) {
        if (to - from >= SplitSnapshotFrom / 2) {
            // The table's fresh pages mapped in one call rather than a fault each: 15-16 ms for 1.95 million
            // segments, 13-14 with it. Where the system lacks the call, the faults do it as before.
            const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
            const uintptr_t first = (reinterpret_cast<uintptr_t>(table + from) + page - 1) & ~(page - 1);
            const uintptr_t last = reinterpret_cast<uintptr_t>(table + to) & ~(page - 1);
            if (last > first)
                ::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
        }
        auto it = d->segments.cbegin() + qsizetype(from);
        for (size_t i = from; i < to; ++i, ++it) {
            // The segments lie mostly in order in the log's pool, and are cold: read two nodes ahead (23 ms
            // for 1.95 million segments without, 21 with).
            __builtin_prefetch(reinterpret_cast<const char *>(&*it) + 1024);
            const SnapshotSlot slot = it->slot(part.owners, part.frozen);
            if (slot.frozen)
                part.frozenAt.push_back(i);
            std::construct_at(table + i, slot);
        }
    };
    Part first;
    if (count >= SplitSnapshotFrom) {
        // The second half on a thread of its own; the log does not change meanwhile, as this thread waits.
        Part second;
        std::exception_ptr failed;
        std::thread half([&] {
            try {
                fill(count / 2, count, second);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        try {
            fill(0, count / 2, first);
        } catch (...) {
            half.join();
            throw;
        }
        half.join();
        if (failed)
            std::rethrow_exception(failed);
        // The second half's frozen segments are numbered after the first's.
        for (size_t k = 0; k < second.frozenAt.size(); ++k)
            table[second.frozenAt[k]].byteCount = quint32(first.frozen.size() + k);
        first.frozen.insert(first.frozen.end(), second.frozen.begin(), second.frozen.end());
        first.frozenAt.insert(first.frozenAt.end(), second.frozenAt.begin(), second.frozenAt.end());
        first.owners.pages.insert(first.owners.pages.end(), second.owners.pages.begin(), second.owners.pages.end());
        first.owners.buffers.insert(first.owners.buffers.end(), second.owners.buffers.begin(), second.owners.buffers.end());
    } else {
        fill(0, count, first);
    }
    data->frozen = std::move(first.frozen);
    data->frozenAt = std::move(first.frozenAt);
    data->owners = std::move(first.owners);
    data->owners.keepSharedPages();
    data->blockStarts.assign(d->blockStarts.begin(), d->blockStarts.end());
    data->size = d->total;
    LogSnapshot snapshot;
    snapshot.d = std::move(data);
    return snapshot;
}

void LogDocument::setWrapColumns(int columns)
{
    columns = qMax(1, columns);
    if (columns == d->columns)
        return;
    d->columns = columns;
    for (LogSegment &s : d->segments)
        s.relayout(columns);
    d->recount(0);
}

int LogDocument::wrapColumns() const
{
    return d->columns;
}

qint64 LogDocument::rowCount() const
{
    return d->totalRows + (isEmpty() || endsWithCrLf() ? 1 : 0);
}

LogDocument::Row LogDocument::row(qint64 row) const
{
    if (row >= d->totalRows)
        return {size(), 0};
    row = qMax<qint64>(0, row);
    const Private::Locus l = d->atRow(row);
    const LogSegment::Row r = d->segments[l.index].row(row - l.row, d->columns);
    return {l.start + r.offset, r.length};
}

qint64 LogDocument::rowOfPosition(qint64 position) const
{
    position = qBound<qint64>(0, position, size());
    if (position == size() && (isEmpty() || endsWithCrLf()))
        return d->totalRows;
    const Private::Locus l = position == size() ? d->atIndex(d->segments.size() - 1) : d->atPosition(position);
    return l.row + d->segments[l.index].rowOfOffset(position - l.start, d->columns);
}

qint64 LogDocument::dumpByteCount() const
{
    return d->dumpBytes;
}

qsizetype LogDocument::segmentCount() const
{
    return qsizetype(d->segments.size());
}

bool LogDocument::segmentIsDump(qsizetype index) const
{
    return d->segments[size_t(index)].isDump();
}

qint64 LogDocument::segmentStart(qsizetype index) const
{
    return d->startOf(size_t(index));
}

qsizetype LogDocument::segmentAt(qint64 position) const
{
    return d->segmentAt(position);
}

const LogSegment &LogDocument::segment(qsizetype index) const
{
    return d->segments[size_t(index)];
}

} // namespace velmora
