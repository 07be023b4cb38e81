// A second program that writes the same settings file, so tests can run two writers at once.
// Usage: settings_writer <file> <prefix> <count> [hosts|messages]; adds <count> history entries, or saves
// <count> messages as Save Message As does, named <prefix><n>. Exits non-zero on the first refused write.
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5)
        return 2;
    const QByteArray prefix = args[2].toLatin1();
    const int count = args[3].toInt();
    const bool messages = args.size() == 5 && args[4] == QLatin1String("messages");
    try {
        velmora::TIniFile ini(args[1]);
        for (int i = 0; i < count; ++i) {
            const QByteArray name = prefix + QByteArray::number(i);
            if (messages)
                velmora::ApplySavedMessageChanges(ini, {velmora::SavedMessageChange::save({name, {name, 1, 0, false}})});
            else
                ini.WriteText("TfrmConnect.Hosts", name, QByteArray());
        }
    } catch (const velmora::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
