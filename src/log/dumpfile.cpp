#include "log/dumpfile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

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

struct DumpFileWriter::Private {
    QString fileName;
    QByteArray target;
    TemporaryFile temp;
};

DumpFileWriter::DumpFileWriter(const QString &fileName)
    : d(std::make_unique<Private>())
{
    // The text goes to a new file beside the target, which then replaces the target in one rename:
    // a failed save leaves an existing file untouched. Unlike QSaveFile this does not force the data
    // to disk (fdatasync), which would hold the window for seconds on a large log.
    // Each error number is taken right after the call that failed.
    d->fileName = fileName;
    d->target = QFile::encodeName(fileName);
    if (const int error = followLinks(d->target))
        cannotCreate(fileName, error);
    struct stat st;
    const bool exists = ::stat(d->target.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        cannotCreate(fileName, errno);
    if (exists) {
        if (S_ISDIR(st.st_mode))
            cannotCreate(fileName, EISDIR);
        // Root may write any file; like editors, treat a file without any write bit as read-only for root too.
        if (::access(d->target.constData(), W_OK) != 0)
            cannotCreate(fileName, errno);
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            cannotCreate(fileName, EACCES);
    }
    if (const int error = d->temp.create(folderOf(d->target)))
        cannotCreate(fileName, error);
    if (exists)
        ::fchmod(d->temp.fd(), st.st_mode & 07777);
}

DumpFileWriter::~DumpFileWriter() = default;

bool DumpFileWriter::write(const LogSnapshot &log, const std::function<bool(qint64)> &progress)
{
    bool stopped = false;
    const auto watch = [&](qint64 written) {
        stopped = progress && !progress(written);
        return !stopped;
    };
    {
        QFile file;
        if (!file.open(d->temp.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            throw EWriteError(QStringLiteral("Stream write error"));
        if (!log.writeTo(file, watch)) {
            if (stopped)
                return false;
            throw EWriteError(QStringLiteral("Stream write error"));
        }
    }
    if (!d->temp.close())
        throw EWriteError(QStringLiteral("Stream write error"));
    if (::rename(d->temp.path().constData(), d->target.constData()) != 0)
        cannotCreate(d->fileName, errno);
    d->temp.keep();
    return true;
}

void SaveDumpFile(const LogDocument &log, const QString &fileName)
{
    DumpFileWriter writer(fileName);
    writer.write(log.snapshot());
}

BackgroundDumpSave::~BackgroundDumpSave()
{
    if (m_worker.joinable())
        m_worker.join();
}

void BackgroundDumpSave::start(const LogSnapshot &log, const QString &fileName, QObject *context,
                               std::function<void(std::exception_ptr)> done)
{
    checkIdle();
    auto writer = std::make_shared<DumpFileWriter>(fileName); // a target that cannot be created fails here
    if (m_worker.joinable())
        m_worker.join();
    m_total = log.size();
    m_written = 0;
    m_cancel = false;
    m_running = true;
    m_worker = std::thread([this, log, writer, context, done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
            writer->write(log, [this](qint64 written) {
                m_written = written;
                return !m_cancel.load();
            });
        } catch (...) {
            error = std::current_exception();
        }
        writer.reset(); // the temporary file is gone before anyone hears of the end
        QMetaObject::invokeMethod(context, [this, error, done = std::move(done)] {
            if (m_worker.joinable())
                m_worker.join();
            m_running = false;
            if (done)
                done(error);
        }, Qt::QueuedConnection);
    });
}

void BackgroundDumpSave::checkIdle() const
{
    if (m_running)
        throw Error(QStringLiteral("A dump is still being saved. Wait until it is done, then save again."));
}

void BackgroundDumpSave::cancel()
{
    m_cancel = true;
}

} // namespace velmora
