#include "core/errors.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmLogin.h"
#include "ui/UMain.h"
#include "ui/errorbox.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmora/icons/velmora.svg")));
    velmora::SetErrorReporter(velmora::ShowErrorBox);

    // The four program-wide windows, created once in this order and alive until exit.
    auto frmVelmoraMain = std::make_unique<velmora::TfrmVelmoraMain>();
    auto frmConnect = std::make_unique<velmora::TfrmConnect>();
    auto frmConfirmationBeforeSend = std::make_unique<velmora::TfrmConfirmationBeforeSend>();
    auto frmAbout = std::make_unique<velmora::TfrmAbout>();
    frmVelmoraMain->setDialogs(frmConnect.get(), frmConfirmationBeforeSend.get(), frmAbout.get());

    frmVelmoraMain->show();
    const int code = QApplication::exec();

    // Dialogs go after the main window, whose handlers refer to them.
    frmVelmoraMain.reset();
    return code;
}
