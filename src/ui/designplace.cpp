#include "ui/designplace.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QSpacerItem>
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

int TitleBarWidth(const QWidget *window)
{
    QFont own = window->font();
    own.setBold(true);
    const QFontMetrics ownMetrics(own);
    // A desktop that names its own title-bar font (Qt's platform theme tells it) may draw larger still.
    const QFontMetrics barMetrics(QApplication::font("QMdiSubWindowTitleBar"));
    const QString title = window->windowTitle();
    const int text = qMax(ownMetrics.horizontalAdvance(title), barMetrics.horizontalAdvance(title));
    // The icon and up to three buttons, each about as wide as the bar is high.
    const int button = qMax(ownMetrics.height(), barMetrics.height()) + 12;
    return text + 4 * button;
}

namespace {

class TitleKeeper : public QObject
{
public:
    explicit TitleKeeper(QDialog *dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
        dialog->installEventFilter(this);
        update();
    }

private:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog
            && (event->type() == QEvent::FontChange || event->type() == QEvent::WindowTitleChange
                || event->type() == QEvent::Show))
            update();
        return false;
    }

    void update()
    {
        const int need = TitleBarWidth(m_dialog);
        if (QLayout *layout = m_dialog->layout()) {
            // A strut of no height in the layout: the layout's minimum and hint widths take it in, together
            // with whatever else the dialog holds.
            if (!m_strut || layout->indexOf(m_strut) < 0) {
                m_strut = new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
                layout->addItem(m_strut);
            }
            m_strut->changeSize(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
            layout->invalidate();
            return;
        }
        if (m_dialog->width() >= need)
            return;
        if (m_dialog->minimumWidth() == m_dialog->maximumWidth())
            m_dialog->setFixedWidth(need);
        else
            m_dialog->setMinimumWidth(need);
    }

    QDialog *m_dialog;
    QSpacerItem *m_strut = nullptr; // owned by the layout
};

} // namespace

void KeepTitleWhole(QDialog *dialog)
{
    new TitleKeeper(dialog);
}

} // namespace velmora
