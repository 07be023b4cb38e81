#pragma once

#include <QtGlobal>

namespace velmora {

// Word wrap over a fixed-pitch grid, as a text box with word wrap does it: a row that would run past
// `columns` cells breaks after the last blank that fits, where a blank just past the edge may hang off
// it; a word longer than the row breaks at the edge. An empty line still takes one row.

// The start of the row after the one that starts at `start` in a line of `length` cells, or `length`
// when that row is the line's last.
inline qint64 NextWrapStart(const char *line, qint64 length, qint64 start, qint64 columns)
{
    if (length - start <= columns)
        return length;
    for (qint64 b = start + columns; b >= start; --b) {
        if (line[b] == ' ')
            return b + 1;
    }
    return start + columns;
}

// Calls f(rowStart) for every row of the line but the first, and returns the count of rows.
template<typename F>
qint64 ForEachWrapStart(const char *line, qint64 length, qint64 columns, F &&f)
{
    qint64 rows = 1;
    for (qint64 s = NextWrapStart(line, length, 0, columns); s < length;
         s = NextWrapStart(line, length, s, columns)) {
        f(s);
        ++rows;
    }
    return rows;
}

inline qint64 WrappedRows(const char *line, qint64 length, qint64 columns)
{
    return ForEachWrapStart(line, length, columns, [](qint64) {});
}

} // namespace velmora
