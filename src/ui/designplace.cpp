#include "ui/designplace.h"

#include <QWidget>

namespace velmora {

void PlaceAtDesign(QWidget *w, int left, int top, int width, int height, int dy)
{
    const QSize hint = w->sizeHint();
    const int h = qMax(height, hint.height());
    // A low control (the log caption) stays within its band however tall the font makes it.
    const int y = qMin(dy + top - (h - height) / 2, w->parentWidget()->height() - h);
    w->setGeometry(left, qMax(0, y), qMax(width, hint.width()), h);
}

void PlaceRightAtDesign(QWidget *w, int parentWidth, int designLeft, int top, int width, int height, int dy,
                        int rightLimit)
{
    const QSize hint = w->sizeHint();
    const int h = qMax(height, hint.height());
    const int wd = qMax(width, hint.width());
    const int rightGap = DesignClientWidth - (designLeft + width);
    const int right = qMin(parentWidth - rightGap, rightLimit);
    w->setGeometry(right - wd, dy + top - (h - height) / 2, wd, h);
}

int BandHeight(std::initializer_list<const QWidget *> controls)
{
    int tallest = 0;
    for (const QWidget *w : controls)
        tallest = qMax(tallest, w->sizeHint().height());
    return qMax(DesignPanelHeight, tallest + 4);
}

} // namespace velmora
