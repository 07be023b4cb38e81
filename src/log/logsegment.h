#pragma once

#include <QByteArray>

#include <memory>
#include <vector>

namespace velmora {

// What a snapshot keeps of a segment: only what rendering its text needs, in a few words, since a log of
// many small entries is copied on the GUI thread when a save starts. The pages and buffers its pointers
// lead into are kept alive apart (FrozenOwners).
struct FrozenSegment {
    const char *head = nullptr; // a text segment's bytes
    const char *bytes = nullptr;
    qint64 byteCount = 0; // a text segment's length
    qint32 headLength = 0;
    bool trailingCrLf = false;
    bool isText = false;

    qint64 length() const;
    // Copies [offset, offset + length) of the segment's text to out.
    void render(qint64 offset, qint64 length, char *out) const;
};

// What keeps the pointers of frozen segments valid.
struct FrozenOwners {
    std::vector<std::shared_ptr<char[]>> pages;
    std::vector<QByteArray> buffers;
};

// One piece of the log. Every segment but the last ends with CR LF, so a line never spans segments.
//
// A dump segment is an entry head CR LF separator CR LF HexDump(bytes) CR LF separator [CR LF] that
// keeps only the head and the raw bytes; its lines are rendered on demand. A text segment holds
// plain text (entries without a dump, what the user typed, what an edit turned into text).
class LogSegment
{
public:
    struct Row {
        qint64 offset = 0; // within the segment
        qint64 length = 0; // cells, without the line break
    };

    // `page` keeps the head alive, and the bytes too unless `owner`, a buffer taken over as it is, holds them.
    static LogSegment dump(std::shared_ptr<char[]> page, const char *head, qint32 headLength, const char *bytes,
                           qint64 byteCount, QByteArray owner = {});
    static LogSegment text(QByteArray text);
    // A form that renders the same text and never changes with this one; what holds its bytes goes to
    // `owners` (the text bytes are shared: an edit of the text detaches it).
    FrozenSegment freeze(FrozenOwners &owners) const;

    bool isDump() const { return !m_text; }
    // Keeps a second page alive, where the bytes live apart from the head.
    void keepAlso(std::shared_ptr<char[]> page) { m_bytesPage = std::move(page); }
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
    // with the width.
    void relayout(int columns);
    qint64 rowCount(int columns) const;
    Row row(qint64 row, int columns) const;
    qint64 rowOfOffset(qint64 offset, int columns) const;

    // The dump's raw parts (dump segments only).
    const char *head() const { return m_head; }
    qint32 headLength() const { return m_headLength; }
    const char *bytes() const { return m_bytes; }
    qint64 byteCount() const { return m_byteCount; }

private:
    struct Text {
        QByteArray bytes;
        std::vector<qint64> lineStarts; // offset of each line
        std::vector<qint64> rowStarts;  // first row of each line, then the total
        // Where each wrapped row after a line's first starts: line j's are at [rowStarts[j] - j, ...).
        std::vector<qint64> wraps;
    };
    qint64 dumpLines() const;
    // A dump segment's text as its frozen form renders it.
    FrozenSegment dumpView() const { return {m_head, m_bytes, m_byteCount, m_headLength, m_trailingCrLf, false}; }
    qint64 headRows(int columns) const;
    qint64 textLineEnd(size_t line) const;
    void scanFrom(size_t line, int columns);

    std::shared_ptr<char[]> m_page;
    std::shared_ptr<char[]> m_bytesPage;
    QByteArray m_owner;
    const char *m_head = nullptr;
    const char *m_bytes = nullptr;
    qint64 m_byteCount = 0;
    qint32 m_headLength = 0;
    bool m_trailingCrLf = false;
    // The head's row count at the width it was last counted for.
    mutable int m_headColumns = 0;
    mutable qint64 m_headRowCount = 1;
    std::unique_ptr<Text> m_text;
};

} // namespace velmora
