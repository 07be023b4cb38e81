#pragma once

#include "log/bookmemory.h"
#include "log/logsegment.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace velmora {

// A run of the log's text held as segments: what an edit takes out of the log, for an undo or redo to put
// back. The segments the edit covered whole are kept as they are (a dump keeps its raw bytes in the log's
// store and is never rendered), so taking out and putting back any amount of the log costs only its two
// edges. As in the log, every segment but the last ends with CR LF, and none is empty.
class LogFragment
{
public:
    LogFragment();
    explicit LogFragment(const QByteArray &text);
    LogFragment(LogFragment &&other) noexcept;
    LogFragment &operator=(LogFragment &&other) noexcept;
    ~LogFragment();

    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Renders [position, position + length), which must lie within the fragment.
    QByteArray mid(qint64 position, qint64 length) const;
    QByteArray text() const { return mid(0, m_size); }
    bool endsWithCrLf() const;
    // Adds a CR LF at the end; drops the CR LF the fragment ends with.
    void appendCrLf();
    void chopCrLf();

    qsizetype segmentCount() const;
    const LogSegment &segment(qsizetype index) const;

private:
    friend class LogDocument;
    using Segments = std::deque<LogSegment, BookAllocator<LogSegment>>;
    // For segments in the log's own bookkeeping memory, so that they move between the log and a fragment as
    // a whole; `columns` is the width their text is laid out for.
    LogFragment(std::shared_ptr<BookMemory> book, int columns);
    // The segments, made (in a memory of their own) when there are none yet.
    Segments &segments();

    std::shared_ptr<BookMemory> m_book; // before the segments that live in it
    std::unique_ptr<Segments> m_segments;
    qint64 m_size = 0;
    int m_columns = 80;
};

} // namespace velmora
