// The program: a command runs here on QtCore alone; the window is loaded from its module only when no
// argument is given.
#include "app/windowmodule.h"
#include "cli/commandrequest.h"
#include "cli/runcommand.h"
#include "settings/settingspath.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include <dlfcn.h>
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

// The file in the program's own library search path (its run path among them), or the bare name. Searched
// here rather than left to dlopen, which looks in the run path of its caller: a sanitizer's interceptor.
std::string inSearchPath(const char *name)
{
    void *self = ::dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (!self || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return name;
    std::vector<char> buffer(size.dls_size);
    auto *paths = reinterpret_cast<Dl_serinfo *>(buffer.data());
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, paths) != 0 || ::dlinfo(self, RTLD_DI_SERINFO, paths) != 0)
        return name;
    for (unsigned i = 0; i < paths->dls_cnt; ++i) {
        const std::string file = std::string(paths->dls_serpath[i].dls_name) + "/" + name;
        if (paths->dls_serpath[i].dls_name[0] == '/' && ::access(file.c_str(), F_OK) == 0)
            return file;
    }
    return name;
}

// The window's module: where the install layout puts it beside the program (lib/velmora next to bin), else
// by name through the program's run path, which a build tree sets to the folder the module is built in.
int runWindow(int argc, char *argv[])
{
    std::string installed;
    std::array<char, 4096> self{};
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        installed.assign(self.data(), size_t(length));
        installed.resize(installed.rfind('/') + 1);
        installed += VELMORA_MODULE_DIR "/";
        installed += VelmoraWindowModuleName;
    }
    const bool isInstalled = !installed.empty() && ::access(installed.c_str(), F_OK) == 0;
    // Lazy: only what the window calls is bound, as when it was linked into the program.
    void *module = ::dlopen(isInstalled ? installed.c_str() : inSearchPath(VelmoraWindowModuleName).c_str(),
                            RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *error = ::dlerror();
        if (isInstalled || installed.empty())
            std::fprintf(stderr, "velmora: cannot open the window: %s\n", error);
        else
            std::fprintf(stderr, "velmora: cannot open the window: %s is missing (%s)\n", installed.c_str(), error);
        return 1;
    }
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, VELMORA_WINDOW_ENTRY_NAME));
    if (!entry) {
        std::fprintf(stderr, "velmora: cannot open the window: the module is not of version %s: %s\n", VersionText,
                     ::dlerror());
        return 1;
    }
    // Never closed: the window's objects and Qt's plugins may still run code of it at exit.
    return entry(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    // A command runs without a window and without a display.
    if (argc > 1 && velmora::IsCommandName(QString::fromLocal8Bit(argv[1])))
        return velmora::RunCommand(argc, argv);
    if (argc > 1)
        return handleCommandLine(argc, argv);

    return runWindow(argc, argv);
}
