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

#include <cstdio>
#include <memory>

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
                    "Send packets typed by hand to a TCP server and log the traffic.\n\n"
                    "Options:\n"
                    "  -h, --help     Show this help and exit.\n"
                    "  -v, --version  Show the version and exit.\n\n"
                    "Settings file: %s\n",
                    qPrintable(velmora::SettingsFilePath()));
    } else {
        std::printf("velmora %s\n", VersionText);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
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

    frmVelmoraMain->show();
    const int code = QApplication::exec();

    // Dialogs go after the main window, whose handlers refer to them.
    frmVelmoraMain.reset();
    return code;
}
