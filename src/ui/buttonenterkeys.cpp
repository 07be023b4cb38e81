#include "ui/buttonenterkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace velmora {

ButtonEnterKeys::ButtonEnterKeys(QObject *parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool ButtonEnterKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *button = qobject_cast<QPushButton *>(watched);
    // A menu button opens its menu by its own rules.
    if (!button || !button->hasFocus() || !button->isEnabled() || button->menu())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Holding the key presses once, as holding Space does.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

} // namespace velmora
