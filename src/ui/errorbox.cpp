/*
 * Shows a modal error box captioned "Velmora", parented to the active window, with its message
 * passed through ErrorBoxText.
 */
#include "ui/errorbox.h"

#include "core/errors.h"

#include <QApplication>
#include <QMessageBox>

namespace velmora {

void ShowErrorBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora"), ErrorBoxText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

} // namespace velmora
