// The log document under random appends, reservations and edits against a plain byte string: the text,
// its slices, the saved bytes and the row maths must match the string at every step.
#include "fuzzcheck.h"
#include "log/logdocument.h"
#include "referencedump.h"

#include <QBuffer>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

using namespace velmora;

namespace {

const QByteArray Separator(65, '-');

// The append rule: a line of its own, with CR LF after it on an empty log or one ending in CR LF, before it otherwise.
void appendLine(QByteArray &model, const QByteArray &line)
{
    if (model.isEmpty() || model.endsWith("\r\n"))
        model += line + "\r\n";
    else
        model += "\r\n" + line;
}

void appendDump(QByteArray &model, const QByteArray &head, const QByteArray &bytes)
{
    appendLine(model, head + "\r\n" + Separator + "\r\n" + fuzz::referenceDump(bytes) + "\r\n" + Separator);
}

QByteArray take(FuzzedDataProvider &input, size_t most)
{
    const std::string s = input.ConsumeRandomLengthString(most);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Rows by splitting at every CR LF and word-wrapping each line at `columns` cells: a row that would run
// past the edge breaks after the last blank among its first columns + 1 cells (a blank may hang off the
// edge), else at the edge. An empty line is one row. A dump's rows all wrap where a full row of letters
// does, whatever their bytes, so that a dump keeps one shape; its separators wrap as text.
struct Row {
    qint64 start, length;
};

bool inDumpBody(const LogDocument &log, qint64 lineStart)
{
    for (qsizetype i = log.segmentCount() - 1; i >= 0; --i) {
        if (log.segmentStart(i) <= lineStart)
            return log.segmentIsDump(i) && log.segmentStart(i) < lineStart;
    }
    return false;
}

QList<Row> rowsOf(const LogDocument &log, const QByteArray &text, qint64 columns)
{
    static const QByteArray fullRow = fuzz::referenceDumpRow(QByteArray(16, 'A'), 0);
    QList<Row> rows;
    qint64 start = 0;
    for (;;) {
        const qint64 br = text.indexOf("\r\n", start);
        const qint64 end = br < 0 ? text.size() : br;
        const bool bodyRow = end - start == fullRow.size() && text.at(start) != '-' && inDumpBody(log, start);
        const QByteArray line = bodyRow ? fullRow : text.mid(start, end - start);
        qint64 s = 0;
        while (line.size() - s > columns) {
            const qint64 blank = line.lastIndexOf(' ', s + columns);
            const qint64 next = blank >= s ? blank + 1 : s + columns;
            if (next == line.size())
                break; // the blank hanging off the edge is the line's last cell
            rows.append({start + s, next - s});
            s = next;
        }
        rows.append({start + s, end - start - s});
        if (br < 0)
            return rows;
        start = br + 2;
    }
}

void checkAgainst(const LogDocument &log, const QByteArray &model, FuzzedDataProvider &input)
{
    FUZZ_CHECK(log.size() == model.size());
    FUZZ_CHECK(log.text() == model);
    FUZZ_CHECK(log.endsWithCrLf() == model.endsWith("\r\n"));
    const auto at = input.ConsumeIntegralInRange<qint64>(0, model.size());
    const auto length = input.ConsumeIntegralInRange<qint64>(0, 300);
    FUZZ_CHECK(log.mid(at, length) == model.mid(at, length));

    const QList<Row> rows = rowsOf(log, model, log.wrapColumns());
    FUZZ_CHECK(log.rowCount() == rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const LogDocument::Row got = log.row(r);
        FUZZ_CHECK(got.position == rows[r].start && got.length == rows[r].length);
        FUZZ_CHECK(log.rowOfPosition(got.position) == r);
        // The end of a line stays on its last row, also when that row is full.
        const bool lastOfLine = r + 1 == rows.size() || rows[r + 1].start != rows[r].start + rows[r].length;
        if (lastOfLine)
            FUZZ_CHECK(log.rowOfPosition(got.position + got.length) == r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    LogDocument log;
    QByteArray model;
    for (int step = 0; step < 200 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            const QByteArray line = take(input, 80);
            log.appendEntry(line);
            appendLine(model, line);
            break;
        }
        case 1: {
            const QByteArray head = take(input, 40);
            const QByteArray bytes = take(input, 300);
            log.appendDumpEntry(head, bytes);
            appendDump(model, head, bytes);
            break;
        }
        case 2: {
            // Read straight into the log, with an entry appended while the room is being filled.
            const auto capacity = input.ConsumeIntegralInRange<qint64>(0, 400);
            const std::span<char> room = log.reserveDump(capacity);
            FUZZ_CHECK(qint64(room.size()) == capacity);
            const QByteArray bytes = take(input, room.size());
            if (!bytes.isEmpty())
                std::memcpy(room.data(), bytes.constData(), size_t(bytes.size()));
            if (input.ConsumeBool()) {
                const QByteArray line = take(input, 40);
                log.appendEntry(line);
                appendLine(model, line);
            }
            // A read that holds several entries, committed in batches with entries between.
            qint64 used = 0;
            while (input.ConsumeBool() && used < bytes.size()) {
                std::vector<QByteArray> heads;
                std::vector<LogDocument::DumpPart> parts;
                const int count = input.ConsumeIntegralInRange(1, 4);
                for (int i = 0; i < count; ++i) {
                    heads.push_back(take(input, 40));
                    const auto n = input.ConsumeIntegralInRange<qint64>(0, bytes.size() - used);
                    parts.push_back({n, {}});
                    appendDump(model, heads.back(), bytes.mid(used, n));
                    used += n;
                }
                for (size_t i = 0; i < parts.size(); ++i)
                    parts[i].head = heads[i]; // once `heads` no longer grows
                log.commitDumpParts(parts);
                if (input.ConsumeBool()) {
                    const QByteArray line = take(input, 40);
                    log.appendEntry(line);
                    appendLine(model, line);
                }
            }
            const QByteArray head = take(input, 40);
            const QByteArray rest = bytes.mid(used);
            if (input.ConsumeBool()) {
                log.commitDump(rest.size(), head);
                appendDump(model, head, rest);
            } else {
                log.abandonDump();
            }
            break;
        }
        case 3:
        case 4: {
            const auto at = input.ConsumeIntegralInRange<qint64>(0, model.size());
            const auto length = input.ConsumeIntegralInRange<qint64>(0, qMin<qint64>(model.size() - at, 400));
            const QByteArray bytes = take(input, 20);
            log.replace(at, length, bytes);
            model.replace(at, length, bytes);
            break;
        }
        case 5: {
            const auto at = input.ConsumeIntegralInRange<qint64>(0, model.size());
            const QByteArray bytes = input.ConsumeBool() ? QByteArray("\r\n") : take(input, 20);
            log.replace(at, 0, bytes);
            model.insert(at, bytes);
            break;
        }
        case 6:
            log.setWrapColumns(input.ConsumeIntegralInRange(1, 140));
            break;
        case 7: {
            QBuffer saved;
            saved.open(QIODevice::WriteOnly);
            FUZZ_CHECK(log.writeTo(saved));
            FUZZ_CHECK(saved.data() == model);
            break;
        }
        }
        checkAgainst(log, model, input);
    }
    return 0;
}
