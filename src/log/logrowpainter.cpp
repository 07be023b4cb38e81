/*
 * Paints log rows on a fixed cell grid. setFont takes the cell width, line height and ascent from
 * the font and maps each of the 256 byte values to its shown character. The check of which
 * characters fit the grid waits for the first non-empty drawRow. drawRow fills the selection, then
 * draws the text before, inside and after it in their colours. drawMatch paints a tinted, framed
 * span and is drawn first.
 */
#include "log/logrowpainter.h"

#include "core/codepage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QString>

#include <cmath>

namespace velmora {

void LogRowPainter::setFont(const QFont &font)
{
    const QFontMetricsF fm(font);
    // The advance of 'M' sets the cell width, clamped to at least 1 so positions never collapse.
    m_cell = qMax<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    m_lineHeight = qMax(1, int(std::ceil(fm.lineSpacing())));
    m_ascent = int(std::ceil(fm.ascent()));
    for (int b = 0; b < 256; ++b)
        m_glyph[size_t(b)] = ByteToShownChar(static_cast<unsigned char>(b));
    m_font = font;
    // Grid fit depends on the font's advances, so a new font needs a new measurement.
    m_gridMeasured = false;
}

void LogRowPainter::measureGrid() const
{
    const QFontMetricsF fm(m_font);
    for (size_t b = 0; b < 256; ++b)
        m_onGrid[b] = qAbs(fm.horizontalAdvance(m_glyph[b]) - m_cell) < 0.01;
    m_gridMeasured = true;
}

void LogRowPainter::drawRow(QPainter &p, const QPalette &palette, const QByteArray &bytes, qreal x, qreal y,
                            qint64 selFrom, qint64 selTo, bool selectedBreak) const
{
    const qsizetype n = bytes.size();
    if (n > 0 && !m_gridMeasured)
        measureGrid();
    QString text(n, Qt::Uninitialized);
    QChar *t = text.data();
    for (qsizetype i = 0; i < n; ++i)
        t[i] = m_glyph[static_cast<unsigned char>(bytes[i])];
    const qreal baseline = y + m_ascent;
    auto draw = [&](qsizetype from, qsizetype to, const QColor &color) {
        p.setPen(color);
        for (qsizetype i = from; i < to;) {
            qsizetype j = i;
            // Gathers a run of on-grid characters for one drawText. An off-grid character at the
            // run's start is drawn alone, at its own cell's x, so a wider or narrower glyph cannot
            // shift the columns after it.
            while (j < to && m_onGrid[static_cast<unsigned char>(bytes[j])])
                ++j;
            if (j == i)
                ++j;
            p.drawText(QPointF(x + i * m_cell, baseline), text.mid(i, j - i));
            i = j;
        }
    };
    if (selFrom < selTo || selectedBreak) {
        const qreal x0 = x + selFrom * m_cell;
        // With selectedBreak the fill runs half a cell past selTo, even when selFrom equals selTo,
        // to show the selected line break.
        const qreal x1 = x + selTo * m_cell + (selectedBreak ? m_cell / 2 : 0);
        p.fillRect(QRectF(x0, y, x1 - x0, m_lineHeight), palette.brush(QPalette::Highlight));
    }
    // The three calls cover [0, selFrom), [selFrom, selTo) and [selTo, n); an empty range draws
    // nothing.
    draw(0, selFrom, palette.color(QPalette::Text));
    draw(selFrom, selTo, palette.color(QPalette::HighlightedText));
    draw(selTo, n, palette.color(QPalette::Text));
}

void LogRowPainter::drawMatch(QPainter &p, const QPalette &palette, qreal x, qreal y, qint64 from, qint64 to) const
{
    if (from >= to)
        return;
    const QColor base = palette.color(QPalette::Base);
    const QColor mark = palette.color(QPalette::Highlight);
    // Text on the tint stays readable in light and dark palettes alike: it is mostly the base colour.
    const QColor tint = QColor::fromRgbF(base.redF() * 0.6f + mark.redF() * 0.4f, base.greenF() * 0.6f + mark.greenF() * 0.4f,
                                         base.blueF() * 0.6f + mark.blueF() * 0.4f);
    const QRectF cells(x + from * m_cell, y, (to - from) * m_cell, m_lineHeight);
    p.fillRect(cells, tint);
    p.save();
    p.setPen(QPen(mark, 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the 1-pixel frame lies on pixel centres inside the cells.
    p.drawRect(cells.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

} // namespace velmora
