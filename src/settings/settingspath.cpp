#include "settings/settingspath.h"

#include "core/filename.h"
#include "settings/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace velmora {

namespace {

// The path with every symbolic link resolved; a missing file is named in its folder's resolved path.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    if (const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath(); !folder.isEmpty())
        return folder + QLatin1Char('/') + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

bool isWithin(const QString &path, const QString &folder)
{
    const QString f = QDir::cleanPath(folder);
    return path == f || path.startsWith(f + QLatin1Char('/'));
}

} // namespace

QStringList SystemProgramFolders()
{
    return {QStringLiteral("/usr"), QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/opt")};
}

QString ChooseSettingsFilePath(const QString &executablePath, const QString &configHome,
                               const QStringList &systemFolders,
                               const std::function<bool(const QString &settingsFile)> &canWrite)
{
    const QString executable = resolved(executablePath);
    // A folder given through a link (/bin on a merged /usr) counts under both its names.
    const bool system = std::any_of(systemFolders.begin(), systemFolders.end(), [&](const QString &folder) {
        return isWithin(executable, folder) || isWithin(executable, resolved(folder));
    });
    const QString beside = ChangeFileExt(executable, QStringLiteral(".INI"));
    if (!system && canWrite(beside))
        return beside;
    return configHome + QStringLiteral("/velmora/velmora.INI");
}

QString SettingsFilePath()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Qt's test mode keeps automated tests off the user's settings, and so off the file beside the executable.
    if (QStandardPaths::isTestModeEnabled())
        return configHome + QStringLiteral("/velmora/velmora.INI");
    return ChooseSettingsFilePath(QCoreApplication::applicationFilePath(), configHome, SystemProgramFolders(),
                                  [](const QString &file) { return TIniFile(file).canWrite(); });
}

} // namespace velmora
