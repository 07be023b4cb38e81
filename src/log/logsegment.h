#pragma once

#include "core/hex.h"
#include "log/logstore.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

// What a snapshot keeps of a segment: only what rendering its text needs. The pages and buffers its
// pointers lead into are kept alive apart (FrozenOwners).
struct FrozenSegment {
    const char *head = nullptr; // a text segment's bytes
    const char *bytes = nullptr;
    qint64 byteCount = 0; // a text segment's length
    qint32 headLength = 0;
    bool trailingCrLf = false;
    bool isText = false;

    qint64 length() const
    {
        if (isText)
            return byteCount;
        return headLength + HexDumpLineWidth * (HexDumpRowCount(byteCount) + 2) + (trailingCrLf ? 2 : 0);
    }
    // Copies [offset, offset + length) of the segment's text to out.
    void render(qint64 offset, qint64 length, char *out) const;
};

// A segment in a snapshot's table, which a log of many small entries fills on the GUI thread when a save
// starts: a compact dump segment is copied as it is, in as few bytes as the log keeps it; any other is
// frozen into a table apart, which `frozen` leads to (its index in place of the byte count).
struct SnapshotSlot {
    const char *head = nullptr;
    const char *bytes = nullptr;
    quint32 byteCount = 0;
    quint16 headLength = 0;
    bool trailingCrLf = false;
    bool frozen = false;

    FrozenSegment view() const { return {head, bytes, byteCount, headLength, trailingCrLf, false}; }
};

// What keeps the pointers of frozen segments valid.
struct FrozenOwners {
    std::vector<std::shared_ptr<char[]>> pages;
    std::vector<QByteArray> buffers;
    // Every store page that compact dump segments point into (of any log: a page is a few MiB, and the
    // snapshot lives only as long as a save), taken once rather than looked up segment by segment.
    void keepSharedPages();
};

// One piece of the log. Every segment but the last ends with CR LF, so a line never spans segments.
//
// A dump segment is an entry head CR LF separator CR LF HexDump(bytes) CR LF separator [CR LF] that
// keeps only the head and the raw bytes; its lines are rendered on demand. A text segment holds
// plain text (entries without a dump, what the user typed, what an edit turned into text).
//
// A log of small entries holds one segment per entry, so a dump segment is kept in 24 bytes: two pointers
// into the store, the counts, flags and the head's rows. The store pages it points into are held through a table of shares
// by page (a page is freed with the last segment in it) rather than a pointer with a count in each segment.
// A dump whose counts do not fit, or whose bytes are a buffer taken over as it is, and every text segment,
// keep the rest in a record of their own (docs/log-design.md).
class LogSegment
{
public:
    struct Row {
        qint64 offset = 0; // within the segment
        qint64 length = 0; // cells, without the line break
    };

    // The head lies in `head`'s block, the bytes in `bytes`'s, whose pages keep them alive, unless `owner`, a
    // buffer taken over as it is, holds the bytes.
    static LogSegment dump(const LogStore::Block &head, qint32 headLength, const LogStore::Block &bytes,
                           qint64 byteCount, QByteArray owner = {});
    static LogSegment text(QByteArray text);
    LogSegment(LogSegment &&other) noexcept;
    LogSegment &operator=(LogSegment &&other) noexcept;
    ~LogSegment();

    // A form that renders the same text and never changes with this one, for a snapshot's table: a
    // compact dump segment as it is, whose pages owners.keepSharedPages() keeps; any other frozen onto the
    // end of `frozen`, what holds its bytes going to `owners` (text bytes are shared: an edit detaches them).
    SnapshotSlot slot(FrozenOwners &owners, std::vector<FrozenSegment> &frozen) const;

    bool isDump() const { return m_kind != Kind::Text; }
    qint64 length() const;
    bool endsWithCrLf() const;
    // Only for a dump segment: adds or drops its closing CR LF.
    void setTrailingCrLf(bool on) { m_trailingCrLf = on; }
    // Only for a text segment; the caller keeps the CR LF rule.
    QByteArray &textBytes() { return m_text->bytes; }
    const QByteArray &textBytes() const { return m_text->bytes; }
    void textChanged(int columns) { scanFrom(0, columns); }
    // Appends to a text segment, rescanning only its last line.
    void appendText(const QByteArray &bytes, int columns);

    // Copies [offset, offset + length) of the segment's text to out.
    void render(qint64 offset, qint64 length, char *out) const;
    QByteArray mid(qint64 offset, qint64 length) const;

    // Layout for a wrap width of `columns` cells (word wrap, wrapmath.h); the count of rows changes only
    // with the width. The queries below take the width the segment was last laid out for.
    void relayout(int columns);
    // For a new dump segment: its layout at `columns`, the head counted from `head`, a copy of its text at
    // hand, rather than read back from the store.
    void layoutHead(const char *head, int columns);
    qint64 rowCount(int columns) const;
    Row row(qint64 row, int columns) const;
    qint64 rowOfOffset(qint64 offset, int columns) const;

    // The dump's raw parts (dump segments only).
    const char *head() const { return m_head; }
    qint32 headLength() const { return m_kind == Kind::Dump ? qint32(m_headLength) : m_dump->headLength; }
    const char *bytes() const { return m_kind == Kind::Dump ? m_bytes : m_dump->bytes; }
    qint64 byteCount() const { return m_kind == Kind::Dump ? qint64(m_byteCount) : m_dump->byteCount; }

private:
    enum class Kind : quint8 { Dump, BigDump, Text };
    struct Text {
        QByteArray bytes;
        std::vector<qint64> lineStarts; // offset of each line
        std::vector<qint64> rowStarts;  // first row of each line, then the total
        // Where each wrapped row after a line's first starts: line j's are at [rowStarts[j] - j, ...).
        std::vector<qint64> wraps;
    };
    struct BigDump {
        std::shared_ptr<char[]> headPage;
        std::shared_ptr<char[]> bytesPage;
        QByteArray owner;
        const char *bytes = nullptr;
        qint64 byteCount = 0;
        qint32 headLength = 0;
    };
    LogSegment() = default;
    void release();
    FrozenSegment freeze(FrozenOwners &owners) const;
    qint64 dumpLines() const;
    // A dump segment's text as its frozen form renders it.
    FrozenSegment dumpView() const { return {m_head, bytes(), byteCount(), headLength(), m_trailingCrLf, false}; }
    qint64 headRows(int columns) const;
    qint64 textLineEnd(size_t line) const;
    void scanFrom(size_t line, int columns);

    const char *m_head = nullptr;
    union {
        const char *m_bytes = nullptr; // Kind::Dump
        BigDump *m_dump;
        Text *m_text;
    };
    quint32 m_byteCount = 0;
    quint16 m_headLength = 0;
    Kind m_kind : 2 = Kind::Dump;
    bool m_trailingCrLf : 1 = false;
    // A dump head's rows at the width the segment was laid out for, when longer than that width; 0 when not
    // counted, or too many to keep here: then counted from the head's text, which lies in the store's file.
    quint8 m_headRows = 0;
};

inline SnapshotSlot LogSegment::slot(FrozenOwners &owners, std::vector<FrozenSegment> &frozen) const
{
    if (m_kind == Kind::Dump) [[likely]]
        return {m_head, m_bytes, m_byteCount, m_headLength, m_trailingCrLf, false};
    SnapshotSlot s;
    s.byteCount = quint32(frozen.size());
    s.frozen = true;
    frozen.push_back(freeze(owners));
    return s;
}

} // namespace velmora
