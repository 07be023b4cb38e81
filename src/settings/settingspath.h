#pragma once

#include <QString>

#include <functional>

namespace velmora {

// Where the settings file lives. A copy run from a folder of the user's own keeps its file beside the
// executable, as ".INI"; an installed copy, whose folder the user cannot write, keeps it per user instead.
// Worked out afresh at every call, so a file dropped beside the executable later is taken up at once.
// In Qt's test mode (QStandardPaths::setTestModeEnabled) it is always the per-user file of the test's home.
QString SettingsFilePath();

// The rule itself: the file beside the executable when it exists or its folder is writable, else
// <configHome>/velmora/velmora.INI. An empty configHome keeps the file beside the executable.
QString ChooseSettingsFilePath(const QString &executablePath, const QString &configHome,
                               const std::function<bool(const QString &folder)> &folderWritable);

} // namespace velmora
