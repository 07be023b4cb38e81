#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

class LogDocument;
class LogSegment;

// A search of the log that runs in bounded steps, so the window never waits for a whole scan.
//
// Text mode matches the text as the log shows it (case folding by the code page's characters); bytes mode
// matches the raw bytes of the dump entries, across dump rows, and reports the match as the span of its
// hex cells; in a dump the user edited (now text) it reads the bytes back from the hex cells of its rows.
// The log may grow while a search runs (appends never move text); an edit must restart it.
class LogSearch
{
public:
    enum class Mode { Text, Bytes };
    enum class State { Idle, Running, Found, NotFound };
    struct Match {
        qint64 position = -1;
        qint64 length = 0;
    };

    // Hex pairs with optional blanks ("0D 0A", "DEADBEEF"); nothing for an empty text, odd digits or a non-digit.
    static std::optional<QByteArray> parseHex(const QString &text);
    // Lower-cases bytes as the code page's characters do (Windows-1252: A to Z, the Latin-1 capitals,
    // and the four capitals at 0x8A to 0x9F), so bytes 128 to 255 fold as the letters the log shows.
    static void foldCase(char *data, qint64 length);

    // Starts a search for the first match at or after `from` (forward) or starting before `from`
    // (backward), wrapping around the end of the log.
    void start(const LogDocument &doc, const QByteArray &needle, Mode mode, bool ignoreCase, qint64 from,
               bool backward);
    // Scans for about `budgetMs` milliseconds.
    State step(const LogDocument &doc, int budgetMs);
    // Runs the search to its end (tests).
    State run(const LogDocument &doc);
    void cancel() { m_state = State::Idle; }
    State state() const { return m_state; }
    Match match() const { return m_match; }
    // Whether the match lies on the far side of the wrap-around.
    bool wrapped() const { return m_wrapped; }

private:
    // Scans one chunk; true when the scan of the current range is done.
    bool scanTextChunk(const LogDocument &doc);
    bool scanBytesChunk(const LogDocument &doc);
    // One chunk of a dump's raw bytes, or of the dump rows in a text segment (a dump the user edited);
    // true when the segment is done.
    bool scanDump(const LogSegment &s, qint64 start);
    bool scanRows(const LogSegment &s, qint64 start);
    void decodeRows(const QByteArray &text, qint64 start, qint64 from, qint64 to);
    // Where the scan of segment k begins: a byte of a dump, a line start of text.
    qint64 entryPoint(const LogDocument &doc, qsizetype k) const;
    void found(qint64 position, qint64 end);
    bool nextRange();

    QByteArray m_needle;
    Mode m_mode = Mode::Text;
    bool m_ignoreCase = false;
    bool m_backward = false;
    State m_state = State::Idle;
    Match m_match;
    bool m_wrapped = false;
    // The match starts searched: [m_lo, m_hi) in the current range; the range after the wrap is second.
    qint64 m_from = 0;
    qint64 m_size = 0;
    int m_range = 0;
    qint64 m_lo = 0;
    qint64 m_hi = 0;
    qint64 m_cursor = 0;  // next position to scan (forward) or end of what is left (backward)
    bool m_segmentReady = false;
    qsizetype m_segment = 0; // bytes mode: the segment being scanned
    qint64 m_byte = 0;       // bytes mode: the byte of it
    QByteArray m_buffer;
    // Bytes read from the hex cells of edited dump rows, in runs of rows that follow each other, with the
    // position of each byte's cell. A run cut by a chunk's edge hands its edge bytes on as the carry.
    struct Run {
        QByteArray bytes;
        std::vector<qint64> positions;
        bool fromStart = false; // begins on the chunk's first line
        bool toEnd = false;     // ends with a full row on the chunk's last line
    };
    std::vector<Run> m_runs;
    size_t m_runCount = 0;
    QByteArray m_carry;
    std::vector<qint64> m_carryPositions;
};

} // namespace velmora
