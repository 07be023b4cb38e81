#include "cli/commandrequest.h"
#include "cli/runcommand.h"
#include "core/errors.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/errorbox.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

#define VELMORA_STR2(x) #x
#define VELMORA_STR(x) VELMORA_STR2(x)
constexpr char VersionText[] = VELMORA_STR(VELMORA_VERSION_MAJOR) "." VELMORA_STR(VELMORA_VERSION_MINOR) "."
    VELMORA_STR(VELMORA_VERSION_PATCH) "." VELMORA_STR(VELMORA_VERSION_TWEAK);

// --help and --version are answered without opening a window, so they work without a display.
// Any argument ends the program here; the exit code is returned.
int handleCommandLine(int argc, char *argv[])
{
    const QCoreApplication cli(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    const auto fail = [](const QString &message) {
        std::fprintf(stderr, "velmora: %s\nTry 'velmora --help' for more information.\n", qPrintable(message));
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help)) {
        std::printf("Usage: velmora [--help | --version]\n"
                    "       velmora send|listen|run [options] ...\n"
                    "Send packets typed by hand to a TCP server and log the traffic.\n\n"
                    "Options:\n"
                    "  -h, --help     Show this help and exit.\n"
                    "  -v, --version  Show the version and exit.\n\n"
                    "%s\n"
                    "Settings file: %s\n",
                    qPrintable(velmora::CommandHelpText()), qPrintable(velmora::SettingsFilePath()));
    } else {
        std::printf("velmora %s\n", VersionText);
    }
    return 0;
}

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
std::pair<struct sigaction, struct sigaction> closeOnTermination(QWidget *window)
{
    std::pair<struct sigaction, struct sigaction> old{};
    if (::pipe2(closeRequests, O_CLOEXEC | O_NONBLOCK) != 0)
        return old;
    auto *notifier = new QSocketNotifier(closeRequests[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[64];
        while (::read(closeRequests[0], bytes, sizeof bytes) > 0) {
        }
        // Queued, so that a close that waits for a save does not wait inside the notifier.
        QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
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

int main(int argc, char *argv[])
{
    // A command runs without a window and without a display.
    if (argc > 1 && velmora::IsCommandName(QString::fromLocal8Bit(argv[1])))
        return velmora::RunCommand(argc, argv);
    if (argc > 1)
        return handleCommandLine(argc, argv);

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
