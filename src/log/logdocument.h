#pragma once

#include "log/logfragment.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>
#include <span>

class QIODevice;

namespace velmora {

// The log's text as it stood at one moment, for a worker to read while the log goes on changing: it
// shares the log's pages and text, which are never changed in place once shared. Cheap to copy.
class LogSnapshot
{
public:
    LogSnapshot();
    qint64 size() const;
    // The pieces forEachPiece visits.
    qsizetype pieceCount() const;
    QByteArray text() const;
    // Writes the whole text, from any thread; `progress` as for WriteRendered.
    bool writeTo(QIODevice &device, const std::function<bool(qint64)> &progress = {}) const;

    // The text piece by piece in order from piece `first` on, from any thread, for readers of the entries
    // (a capture): a dump entry as its head line (no line break) and its raw bytes, whose dump rows follow
    // the head in the text; any other text as it stands, ending in CR LF unless it ends the log. `visit`
    // answers false to stop.
    struct Piece {
        qsizetype index = 0;
        qint64 position = 0; // where the piece starts in the text
        qint64 length = 0;   // of its text
        QByteArrayView text;
        QByteArrayView bytes;
        bool isDump = false;
    };
    bool forEachPiece(const std::function<bool(const Piece &)> &visit, qsizetype first = 0) const;
    // The same for the text pieces alone (what was typed, logged without a dump, or edited), passing over
    // the dump entries, which a log of many holds apart: their piece indexes show where dumps came between.
    bool forEachTextPiece(const std::function<bool(const Piece &)> &visit) const;

private:
    friend class LogDocument;
    struct Data;
    std::shared_ptr<const Data> d;
};

class LogSegment;

// The traffic log's text: CR LF separated 8-bit text, held as segments. A dump entry keeps its raw bytes
// and renders its dump rows on demand; editing turns the touched part into plain text. Positions are
// byte offsets into the text as it would be saved.
// Whoever logs appends here directly; every append ends with appended(), so the views follow the log.
// The user's edits go through a view (replace), which keeps its caret and undo steps in step.
class LogDocument : public QObject
{
    Q_OBJECT

public:
    explicit LogDocument(QObject *parent = nullptr);
    ~LogDocument() override;

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    bool endsWithCrLf() const;

    // Appends one entry line by the append rule (a line of its own; CR LF after it when the log was empty
    // or ended with CR LF, before it otherwise).
    void appendEntry(const QByteArray &line);
    // The same for head CR LF separator CR LF HexDump(bytes) CR LF separator, with the bytes kept raw.
    void appendDumpEntry(const QByteArray &head, const QByteArray &bytes);

    // The same in two steps, with the bytes written straight into the log's store by whoever reads them
    // (sparing a buffer of fresh memory per read): reserveDump gives room for `capacity` bytes; other
    // entries may be appended while it is filled. commitDump then appends the entry for the first `count`
    // bytes of that room (at most its size; 0 makes an entry without bytes), abandonDump gives the room up.
    // A new reservation gives up one still open.
    std::span<char> reserveDump(qint64 capacity);
    void commitDump(qint64 count, const QByteArray &head);
    void abandonDump();
    // For a read that holds several entries: appends one entry per part, in order, each for the next
    // `count` bytes of the room, and keeps the rest of it reserved; commitDump or abandonDump ends the room
    // as usual. The room's bytes are taken as they stand at the first commitDumpParts: the read must be
    // done by then. The heads of one call go to the store together, so many small entries cost one write.
    struct DumpPart {
        qint64 count = 0;
        QByteArrayView head;
    };
    void commitDumpParts(std::span<const DumpPart> parts);

    QByteArray text() const;
    QByteArray mid(qint64 position, qint64 length) const;
    // Replaces [position, position + length) and gives back what was there: the segments the range covered
    // whole as they are, the parts of the segments at its edges as text.
    LogFragment replace(qint64 position, qint64 length, const QByteArray &bytes);
    // The same putting the segments of `with` in as they are; only where a line would span two segments do
    // they become one text segment.
    LogFragment replace(qint64 position, qint64 length, LogFragment with);

    // Writes the whole text with large sequential writes; false when the device refuses a write.
    bool writeTo(QIODevice &device) const;
    // O(segments): no byte of the text is copied.
    LogSnapshot snapshot() const;

    // Layout in rows of `columns` cells, word-wrapped as a text box does (wrapmath.h); dump rows wrap all
    // alike, as a full row does. The rows after the last CR LF, or of an empty log, count as one empty row.
    struct Row {
        qint64 position = 0;
        qint64 length = 0; // without the line break
    };
    void setWrapColumns(int columns);
    int wrapColumns() const;
    qint64 rowCount() const;
    Row row(qint64 row) const;
    qint64 rowOfPosition(qint64 position) const;

    // The raw bytes appended as dump entries so far, and the segments: for tests and diagnostics.
    qint64 dumpByteCount() const;
    qsizetype segmentCount() const;
    bool segmentIsDump(qsizetype index) const;
    qint64 segmentStart(qsizetype index) const;
    // The segment that holds `position` (segmentCount() for the size).
    qsizetype segmentAt(qint64 position) const;
    // A segment as it is, for scans over the raw bytes (a search). Appends never move it; an edit may drop it.
    const LogSegment &segment(qsizetype index) const;

signals:
    // One or more entries were appended at the end (an append, a commit); never sent for replace().
    void appended();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora
