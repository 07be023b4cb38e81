#include "settings/settingspath.h"

#include "core/filename.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace velmora {

QString ChooseSettingsFilePath(const QString &executablePath, const QString &configHome,
                               const std::function<bool(const QString &folder)> &folderWritable)
{
    const QString beside = ChangeFileExt(executablePath, QStringLiteral(".INI"));
    // Each save replaces the file through a new one in the same folder, so the folder must be writable.
    if (configHome.isEmpty() || QFile::exists(beside) || folderWritable(QFileInfo(beside).absolutePath()))
        return beside;
    return configHome + QStringLiteral("/velmora/velmora.INI");
}

QString SettingsFilePath()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Qt's test mode keeps automated tests off the user's settings, and so off the file beside the executable.
    if (QStandardPaths::isTestModeEnabled())
        return configHome + QStringLiteral("/velmora/velmora.INI");
    // access() asks the kernel, so read-only mounts, ACLs and the user's groups all count.
    const auto writable = [](const QString &folder) { return ::access(QFile::encodeName(folder).constData(), W_OK) == 0; };
    return ChooseSettingsFilePath(QCoreApplication::applicationFilePath(), configHome, writable);
}

} // namespace velmora
