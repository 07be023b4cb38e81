#include "log/dumpfile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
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
    QSaveFile file(fileName);
    if (QFileInfo(fileName).isDir())
        cannotCreate(fileName, EISDIR);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int error = errno;
        const int reason = createError(fileName);
        cannotCreate(fileName, reason != 0 ? reason : error != 0 ? error : EACCES);
    }
    if (!log.writeTo(file)) {
        file.cancelWriting();
        throw EWriteError(QStringLiteral("Stream write error"));
    }
    if (!file.commit())
        throw EWriteError(QStringLiteral("Stream write error"));
}

} // namespace velmora
