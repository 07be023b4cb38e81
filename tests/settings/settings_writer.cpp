// A second program that adds history entries to a settings file, so tests can run two writers at once.
// Usage: settings_writer <file> <prefix> <count>; exits non-zero on the first refused write.
#include "core/errors.h"
#include "settings/inifile.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QByteArray prefix = args[2].toLatin1();
    const int count = args[3].toInt();
    try {
        velmora::TIniFile ini(args[1]);
        for (int i = 0; i < count; ++i)
            ini.WriteText("TfrmConnect.Hosts", prefix + QByteArray::number(i), QByteArray());
    } catch (const velmora::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
