#pragma once

#include <QByteArray>
#include <QFont>

#include <array>

class QPainter;
class QPalette;

namespace velmora {

// Draws rows of log bytes on a fixed-pitch grid: each byte through the code page (control characters
// as a middle dot), runs of characters that sit on the font's grid in one call, any other character
// on its own cell so that the columns stay aligned.
class LogRowPainter
{
public:
    void setFont(const QFont &font);
    qreal cellWidth() const { return m_cell; }
    int lineHeight() const { return m_lineHeight; }

    // Draws `bytes` with its top left at (x, y); cells [selFrom, selTo) selected, and half a cell after
    // the row when the selection runs over its line break.
    void drawRow(QPainter &p, const QPalette &palette, const QByteArray &bytes, qreal x, qreal y, qint64 selFrom,
                 qint64 selTo, bool selectedBreak) const;
    // Marks cells [from, to) of the row at (x, y) as the held find match: a tint between the base and the
    // highlight colour, framed in the highlight colour, drawn under the row so its text and any selection
    // stay on top.
    void drawMatch(QPainter &p, const QPalette &palette, qreal x, qreal y, qint64 from, qint64 to) const;

private:
    qreal m_cell = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    std::array<QChar, 256> m_glyph{};
    // Which characters sit on the grid, measured at the first row drawn: measuring all 256 loads glyphs
    // and fallback fonts, some milliseconds of the window's start while the log is still empty.
    void measureGrid() const;
    QFont m_font;
    mutable bool m_gridMeasured = false;
    mutable std::array<bool, 256> m_onGrid{};
};

} // namespace velmora
