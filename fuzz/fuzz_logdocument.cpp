// The log document under random appends, reservations and edits against a plain byte string: the text,
// its slices, the saved bytes and the row maths must match the string at every step.
#include "fuzzcheck.h"
#include "log/logdocument.h"
#include "referencedump.h"

#include <QBuffer>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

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

// Rows by splitting at every CR LF and breaking each line every `columns` cells; an empty line is one row.
struct Line {
    qint64 start, length, firstRow;
};

QList<Line> linesOf(const QByteArray &text, qint64 columns, qint64 &rowCount)
{
    QList<Line> lines;
    rowCount = 0;
    qint64 start = 0;
    for (;;) {
        const qint64 br = text.indexOf("\r\n", start);
        const qint64 length = (br < 0 ? text.size() : br) - start;
        lines.append({start, length, rowCount});
        rowCount += length == 0 ? 1 : (length + columns - 1) / columns;
        if (br < 0)
            return lines;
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

    const qint64 columns = log.wrapColumns();
    qint64 rows = 0;
    const QList<Line> lines = linesOf(model, columns, rows);
    FUZZ_CHECK(log.rowCount() == rows);
    for (const Line &line : lines) {
        for (qint64 r = line.firstRow, c = 0; c == 0 || c < line.length; ++r, c += columns) {
            const LogDocument::Row got = log.row(r);
            FUZZ_CHECK(got.position == line.start + c && got.length == qMin(columns, line.length - c));
            FUZZ_CHECK(log.rowOfPosition(got.position) == r);
        }
        // The end of a line stays on its last row, also when that row is full.
        const qint64 lastRow = line.firstRow + (line.length == 0 ? 0 : (line.length - 1) / columns);
        FUZZ_CHECK(log.rowOfPosition(line.start + line.length) == lastRow);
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
            const QByteArray head = take(input, 40);
            if (input.ConsumeBool()) {
                log.commitDump(bytes.size(), head);
                appendDump(model, head, bytes);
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
