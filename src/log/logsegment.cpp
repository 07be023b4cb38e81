#include "log/logsegment.h"

#include "core/hex.h"
#include "core/dumprow.h"
#include "log/wrapmath.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// A dump line (separator or row) with its CR LF.
constexpr qint64 BodyLine = HexDumpRowWidth + 2;

} // namespace

LogSegment LogSegment::dump(std::shared_ptr<char[]> page, const char *head, qint32 headLength, const char *bytes,
                            qint64 byteCount, QByteArray owner)
{
    LogSegment s;
    s.m_page = std::move(page);
    s.m_owner = std::move(owner);
    s.m_head = head;
    s.m_headLength = headLength;
    s.m_bytes = bytes;
    s.m_byteCount = byteCount;
    return s;
}

LogSegment LogSegment::text(QByteArray text)
{
    LogSegment s;
    s.m_text = std::make_unique<Text>();
    s.m_text->bytes = std::move(text);
    return s;
}

qint64 LogSegment::dumpLines() const
{
    return HexDumpRowCount(m_byteCount) + 2;
}

qint64 LogSegment::length() const
{
    if (m_text)
        return m_text->bytes.size();
    return m_headLength + BodyLine * dumpLines() + (m_trailingCrLf ? 2 : 0);
}

bool LogSegment::endsWithCrLf() const
{
    if (m_text)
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
    scanFrom(m_text->lineStarts.size() - 1, columns);
}

void LogSegment::scanFrom(size_t line, int columns)
{
    Text &t = *m_text;
    if (t.lineStarts.empty())
        t.lineStarts.push_back(0);
    t.lineStarts.resize(line + 1);
    const QByteArrayView view(t.bytes);
    const qint64 size = view.size();
    // A CR of the previous scan may now be followed by its LF, so start one byte early.
    for (qint64 i = view.indexOf("\r\n", qMax<qint64>(0, t.lineStarts.back() - 1)); i >= 0 && i + 2 < size;
         i = view.indexOf("\r\n", i + 2)) {
        if (i + 2 > t.lineStarts.back())
            t.lineStarts.push_back(i + 2);
    }
    const size_t lines = t.lineStarts.size();
    t.rowStarts.resize(lines + 1);
    qint64 rows = line == 0 ? 0 : t.rowStarts[line];
    for (size_t j = line; j < lines; ++j) {
        t.rowStarts[j] = rows;
        rows += WrappedRows(textLineEnd(j) - t.lineStarts[j], columns);
    }
    t.rowStarts[lines] = rows;
}

void LogSegment::relayout(int columns)
{
    if (m_text)
        scanFrom(0, columns);
}

qint64 LogSegment::rowCount(int columns) const
{
    if (m_text)
        return m_text->rowStarts.back();
    return WrappedRows(m_headLength, columns) + dumpLines() * WrappedRows(HexDumpRowWidth, columns);
}

LogSegment::Row LogSegment::row(qint64 row, int columns) const
{
    qint64 lineOffset = 0;
    qint64 lineLength = 0;
    qint64 sub = 0;
    if (m_text) {
        const Text &t = *m_text;
        const auto it = std::upper_bound(t.rowStarts.begin(), t.rowStarts.end() - 1, row) - 1;
        const size_t j = size_t(it - t.rowStarts.begin());
        lineOffset = t.lineStarts[j];
        lineLength = textLineEnd(j) - lineOffset;
        sub = row - *it;
    } else {
        const qint64 headRows = WrappedRows(m_headLength, columns);
        if (row < headRows) {
            lineLength = m_headLength;
            sub = row;
        } else {
            const qint64 bodyRows = WrappedRows(HexDumpRowWidth, columns);
            lineOffset = m_headLength + 2 + (row - headRows) / bodyRows * BodyLine;
            lineLength = HexDumpRowWidth;
            sub = (row - headRows) % bodyRows;
        }
    }
    const qint64 start = sub * columns;
    return {lineOffset + start, qMin<qint64>(columns, lineLength - start)};
}

qint64 LogSegment::rowOfOffset(qint64 offset, int columns) const
{
    if (m_text) {
        const Text &t = *m_text;
        const auto it = std::upper_bound(t.lineStarts.begin(), t.lineStarts.end(), offset) - 1;
        const size_t j = size_t(it - t.lineStarts.begin());
        const qint64 stop = textLineEnd(j);
        const qint64 column = qMin(offset - *it, stop - *it);
        return t.rowStarts[j] + WrappedRowOfColumn(column, stop - *it, columns);
    }
    if (offset <= m_headLength + 1)
        return WrappedRowOfColumn(qMin<qint64>(offset, m_headLength), m_headLength, columns);
    const qint64 rel = offset - m_headLength - 2;
    const qint64 line = rel / BodyLine;
    const qint64 column = qMin<qint64>(rel % BodyLine, HexDumpRowWidth);
    return WrappedRows(m_headLength, columns) + line * WrappedRows(HexDumpRowWidth, columns)
        + WrappedRowOfColumn(column, HexDumpRowWidth, columns);
}

void LogSegment::render(qint64 offset, qint64 length, char *out) const
{
    if (length <= 0)
        return;
    if (m_text) {
        std::memcpy(out, m_text->bytes.constData() + offset, size_t(length));
        return;
    }
    qint64 o = offset;
    const qint64 end = offset + length;
    const qint64 bodyStart = m_headLength + 2;
    if (o < m_headLength) {
        const qint64 n = qMin<qint64>(end, m_headLength) - o;
        std::memcpy(out, m_head + o, size_t(n));
        out += n;
        o += n;
    }
    for (; o < end && o < bodyStart; ++o)
        *out++ = o == m_headLength ? '\r' : '\n';
    const qint64 rows = HexDumpRowCount(m_byteCount);
    char line[BodyLine];
    line[HexDumpRowWidth] = '\r';
    line[HexDumpRowWidth + 1] = '\n';
    while (o < end) {
        const qint64 i = (o - bodyStart) / BodyLine;
        const qint64 column = (o - bodyStart) % BodyLine;
        // Whole dump rows go straight to the output.
        if (column == 0 && i > 0 && i <= rows && end - o >= BodyLine) {
            const qint64 last = qMin(rows, i + (end - o) / BodyLine - 1);
            WriteDumpRows(m_bytes, m_byteCount, i - 1, last - i + 1, out);
            out += (last - i + 1) * BodyLine;
            o += (last - i + 1) * BodyLine;
            continue;
        }
        if (i == 0 || i == rows + 1)
            std::memset(line, '-', HexDumpRowWidth);
        else
            HexDumpRow(m_bytes, m_byteCount, i - 1, line);
        const qint64 n = qMin(BodyLine - column, end - o);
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
