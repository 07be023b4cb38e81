#include "log/dumpfile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

const QString DumpExtension = QStringLiteral(".vm.dmp");

[[noreturn]] void cannotCreate(const QString &fileName, int error)
{
    const QString path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// Why the file's folder cannot take a new file; 0 when the folder looks fine.
int createError(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (info.isDir())
        return EISDIR;
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists()) {
        // A path through a regular file is "not a directory", a missing folder "no such file".
        for (QFileInfo up = folder; !up.isRoot(); up = QFileInfo(up.absolutePath())) {
            if (up.exists())
                return up.isDir() ? ENOENT : ENOTDIR;
        }
        return ENOENT;
    }
    if (!folder.isDir())
        return ENOTDIR;
    return 0;
}

} // namespace

QString DumpFileName(const QString &chosenName, int fileTypeIndex)
{
    if (fileTypeIndex != DumpFileTypeIndex || chosenName.endsWith(DumpExtension, Qt::CaseInsensitive))
        return chosenName;
    return ChangeFileExt(chosenName, DumpExtension);
}

void SaveDumpFile(const LogDocument &log, const QString &fileName)
{
    // The text goes to a new file beside the target, which then replaces the target in one rename:
    // a failed save leaves an existing file untouched. Unlike QSaveFile this does not force the data
    // to disk (fdatasync), which would hold the window for seconds on a large log.
    if (QFileInfo(fileName).isDir())
        cannotCreate(fileName, EISDIR);
    const QFileInfo target(fileName);
    QFile file;
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        file.setFileName(target.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + target.fileName()
                         + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate(), 36));
        errno = 0;
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !file.exists()) {
            const int error = errno;
            const int reason = createError(fileName);
            cannotCreate(fileName, reason != 0 ? reason : error != 0 ? error : EACCES);
        }
    }
    if (!file.isOpen())
        cannotCreate(fileName, EEXIST);
    if (target.exists())
        file.setPermissions(target.permissions());
    if (!log.writeTo(file) || !file.flush()) {
        file.remove();
        throw EWriteError(QStringLiteral("Stream write error"));
    }
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        file.remove();
        cannotCreate(fileName, error);
    }
}

} // namespace velmora
