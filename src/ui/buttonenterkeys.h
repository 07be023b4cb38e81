#pragma once

#include <QObject>

namespace velmora {

// Enter or Return on a focused push button presses it, as Space does, in every window of the application:
// a button that is not a dialog's default would otherwise pass the key on, to a default button or nowhere.
class ButtonEnterKeys : public QObject
{
public:
    // Watches the application's key presses while it lives.
    explicit ButtonEnterKeys(QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace velmora
