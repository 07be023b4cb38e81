#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

// Where the settings file lives. A copy run from a folder of the user's own keeps its file beside the
// executable, as ".INI"; an installed copy keeps it per user instead, so that one run as root cannot leave
// a file there that every other user then reads and fails to write.
// Worked out afresh at every call, so a file dropped beside the executable later is taken up at once.
// In Qt's test mode (QStandardPaths::setTestModeEnabled) it is always the per-user file of the test's home.
QString SettingsFilePath();

// Folders that hold the system's programs, /usr/local included: no settings file is kept beside a program
// in one of them or below.
QStringList SystemProgramFolders();

// The rule itself. The executable's path is taken with its symbolic links resolved (a link in /usr/bin to a
// build in a home folder is that build). The file beside it is chosen when the executable is in none of
// systemFolders and canWrite says the user may write that file, or make it when there is none; otherwise
// <configHome>/velmora/velmora.INI.
QString ChooseSettingsFilePath(const QString &executablePath, const QString &configHome,
                               const QStringList &systemFolders,
                               const std::function<bool(const QString &settingsFile)> &canWrite);

} // namespace velmora
