#pragma once

#include <QtGlobal>

namespace velmora {

// Word wrap over a fixed-pitch grid: a line of `length` cells breaks every `columns` cells.
// An empty line still takes one row.
inline qint64 WrappedRows(qint64 length, qint64 columns)
{
    return length <= 0 ? 1 : (length + columns - 1) / columns;
}

// The row (within its line) of a caret standing before cell `column`; the end of a line that fills
// its last row exactly stays on that row.
inline qint64 WrappedRowOfColumn(qint64 column, qint64 length, qint64 columns)
{
    return qMin(column / columns, WrappedRows(length, columns) - 1);
}

} // namespace velmora
