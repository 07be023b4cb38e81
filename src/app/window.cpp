// The window's start and end, in the module the program loads when no command is given.
#include "app/windowmodule.h"
#include "core/errors.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/errorbox.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSocketNotifier>

#include <fontconfig/fontconfig.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the GUI thread.
int closeRequests[2] = {-1, -1};

extern "C" void requestClose(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(closeRequests[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT close the main window as the user would: the settings are saved and a running save
// is waited for. Qt may not be called from a signal handler, so the handler only wakes the event loop.
// A signal ignored at start (a background job of a shell) stays ignored. Returns the actions to restore.
std::pair<struct sigaction, struct sigaction> closeOnTermination(velmora::TfrmVelmoraMain *window)
{
    std::pair<struct sigaction, struct sigaction> old{};
    if (::pipe2(closeRequests, O_CLOEXEC | O_NONBLOCK) != 0)
        return old;
    auto *notifier = new QSocketNotifier(closeRequests[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[64];
        while (::read(closeRequests[0], bytes, sizeof bytes) > 0) {
        }
        window->closeAsTerminated();
    });
    struct sigaction action {};
    action.sa_handler = requestClose;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (auto [signal, previous] : {std::pair{SIGTERM, &old.first}, std::pair{SIGINT, &old.second}}) {
        ::sigaction(signal, nullptr, previous);
        if (previous->sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
    return old;
}

} // namespace

extern "C" int VELMORA_WINDOW_ENTRY(int argc, char *argv[])
{
    // Reading the font configuration takes a few ms that Qt would spend on this thread at the first widget;
    // it is thread-safe, so it is done while the application connects to the display.
    std::thread fonts([] { FcInit(); });
    QApplication app(argc, argv);
    fonts.join();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    // The icon's drawn sizes (its SVG would load an icon plugin and be rendered at every size the window
    // system is given), read as PNG on a second thread while the windows are built. Given a file name alone,
    // Qt finds an image's format by loading every image format plugin: 2 to 3 ms of the start.
    std::array<QImage, 5> iconSizes;
    std::jthread iconReader([&iconSizes] {
        const int sizes[] = {16, 32, 48, 64, 128};
        for (size_t i = 0; i < iconSizes.size(); ++i) {
            QImageReader reader(QStringLiteral(":/velmora/icons/velmora-%1.png").arg(sizes[i]), "png");
            reader.setAutoDetectImageFormat(false);
            iconSizes[i] = reader.read();
        }
    });
    velmora::SetErrorReporter(velmora::ShowErrorBox);

    // The four program-wide windows, created once in this order and alive until exit.
    auto frmVelmoraMain = std::make_unique<velmora::TfrmVelmoraMain>();
    auto frmConnect = std::make_unique<velmora::TfrmConnect>();
    auto frmConfirmationBeforeSend = std::make_unique<velmora::TfrmConfirmationBeforeSend>();
    auto frmAbout = std::make_unique<velmora::TfrmAbout>();
    frmVelmoraMain->setDialogs(frmConnect.get(), frmConfirmationBeforeSend.get(), frmAbout.get());
    iconReader.join();
    QIcon icon;
    for (const QImage &image : iconSizes)
        icon.addPixmap(QPixmap::fromImage(image));
    QApplication::setWindowIcon(icon);

    const auto oldActions = closeOnTermination(frmVelmoraMain.get());
    frmVelmoraMain->show();
    const int code = QApplication::exec();
    // Past this point a signal ends the program at once, also if shutting down should hang.
    ::sigaction(SIGTERM, &oldActions.first, nullptr);
    ::sigaction(SIGINT, &oldActions.second, nullptr);

    // Dialogs go after the main window, whose handlers refer to them.
    frmVelmoraMain.reset();
    return code;
}
