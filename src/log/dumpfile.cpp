#include "log/dumpfile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

const QString DumpExtension = QStringLiteral(".vm.dmp");

[[noreturn]] void cannotCreate(const QString &fileName, int error)
{
    const QString path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file that a chain of symbolic links finally names (it may not exist yet); 0 or the reason it has none.
int followLinks(QByteArray &path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        QByteArray to(qMax<qint64>(st.st_size, 255) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), to.data(), size_t(to.size()));
        if (length < 0)
            return errno;
        if (length >= to.size())
            return ENAMETOOLONG;
        to.truncate(length);
        path = to.startsWith('/') ? to : folderOf(path) + '/' + to;
    }
    return ELOOP;
}

// A new file with a short name beside the target, so that a name at the file system's length limit still
// saves. Removed again unless it was renamed over the target.
class TemporaryFile
{
public:
    // 0 when created, or the reason of the call that failed.
    int create(const QByteArray &folder)
    {
        for (int n = 0; n < 1000; ++n) {
            const QByteArray path = folder + "/.velmora-" + QByteArray::number(n) + ".tmp";
            m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_path = path;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
    int fd() const { return m_fd; }
    const QByteArray &path() const { return m_path; }
    bool close()
    {
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    void keep() { m_path.clear(); }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }

private:
    int m_fd = -1;
    QByteArray m_path;
};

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
    // Each error number is taken right after the call that failed.
    QByteArray target = QFile::encodeName(fileName);
    if (const int error = followLinks(target))
        cannotCreate(fileName, error);
    struct stat st;
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        cannotCreate(fileName, errno);
    if (exists) {
        if (S_ISDIR(st.st_mode))
            cannotCreate(fileName, EISDIR);
        // Root may write any file; like editors, treat a file without any write bit as read-only for root too.
        if (::access(target.constData(), W_OK) != 0)
            cannotCreate(fileName, errno);
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            cannotCreate(fileName, EACCES);
    }
    TemporaryFile temp;
    if (const int error = temp.create(folderOf(target)))
        cannotCreate(fileName, error);
    if (exists)
        ::fchmod(temp.fd(), st.st_mode & 07777);
    {
        QFile file;
        if (!file.open(temp.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
            || !log.writeTo(file))
            throw EWriteError(QStringLiteral("Stream write error"));
    }
    if (!temp.close())
        throw EWriteError(QStringLiteral("Stream write error"));
    if (::rename(temp.path().constData(), target.constData()) != 0)
        cannotCreate(fileName, errno);
    temp.keep();
}

} // namespace velmora
