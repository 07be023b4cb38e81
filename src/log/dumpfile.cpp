#include "log/dumpfile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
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

// Our temporary files are named ".velmora-<n>.tmp", short so that a target name at the file system's
// length limit still saves. A save holds a lock on its file for as long as it lives, so such a file that
// nobody holds was left by a save that died.
QByteArray temporaryName(int n)
{
    return ".velmora-" + QByteArray::number(n) + ".tmp";
}

bool isTemporaryName(const char *name)
{
    const QByteArrayView view(name);
    if (!view.startsWith(".velmora-") || !view.endsWith(".tmp"))
        return false;
    const QByteArrayView number = view.sliced(9).chopped(4);
    return !number.isEmpty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// False only when another save holds the file; a file system without locks lets the save go on unlocked.
bool lockOwnFile(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Removes what saves into `folder` that died left behind: files of ours by name and owner that no living
// save holds. A file system without locks keeps them, as nobody can tell whether their save still runs.
void removeStaleTemporaryFiles(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        struct stat named;
        if (!isTemporaryName(entry->d_name) || ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dirFd, entry->d_name, O_RDONLY | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(dirFd, entry->d_name, O_WRONLY | flags);
        if (fd < 0)
            continue;
        // Still the file looked at, and no save holds it; the name is checked again under the lock.
        struct stat held;
        if (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The file the text is written to before it takes the target's place. Unnamed where the file system
// allows it (O_TMPFILE), so a save that dies leaves nothing; it gets a name of ours only just before the
// rename. Elsewhere it is named from the start, and the next save into the folder removes it.
// Removed again unless it was renamed over the target.
class TemporaryFile
{
public:
    // 0 when created, or the reason of the call that failed.
    int create(const QByteArray &folder)
    {
        m_folder = folder;
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
        for (int n = 0; n < 1000; ++n) {
            const QByteArray path = folder + '/' + temporaryName(n);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                return errno;
            if (fd < 0)
                continue;
            // Another save that cleans up may take a file for a dead save's between its creation and
            // the lock; then it is gone, and the next name is tried.
            struct stat st;
            if (!lockOwnFile(fd) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
                ::close(fd);
                continue;
            }
            m_fd = fd;
            m_path = path;
            return 0;
        }
        return EEXIST;
    }
    int fd() const { return m_fd; }
    // Ends the writing; false when the file system reports a failed write only now (as NFS does on
    // close). A second descriptor keeps the lock, and for an unnamed file the means to name it.
    bool close()
    {
        m_held = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        const bool closed = ::close(std::exchange(m_fd, -1)) == 0;
        return closed && m_held >= 0;
    }
    // Puts the closed file in the target's place: 0 or the reason it failed. An unnamed file cannot be
    // linked over an existing name, so it is linked to a fresh name of ours first, then renamed.
    int replace(const QByteArray &target)
    {
        if (m_path.isEmpty()) {
            if (const int error = link())
                return error;
        }
        if (::rename(m_path.constData(), target.constData()) != 0)
            return errno;
        m_path.clear();
        return 0;
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
        if (m_held >= 0)
            ::close(m_held);
    }

private:
    int link()
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_held);
        for (int n = 0; n < 1000; ++n) {
            const QByteArray path = m_folder + '/' + temporaryName(n);
            int linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) // no /proc: the way that needs privileges
                linked = ::linkat(m_held, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH);
            if (linked == 0) {
                m_path = path;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    QByteArray m_folder;
    QByteArray m_path;
    int m_fd = -1;
    int m_held = -1;
};

// Writes into a device or FIFO opened without blocking, waiting for room a little at a time, so that a
// reader that stops reading holds the save only until it is cancelled. A reader that leaves fails the
// write (EPIPE) rather than ending the program with SIGPIPE.
class DirectDevice : public QIODevice
{
public:
    DirectDevice(int fd, const std::function<bool(qint64)> &goOn) : m_fd(fd), m_goOn(goOn) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = writeWithoutSigpipe(data + done, size_t(length - done));
            if (n > 0) {
                done += n;
                m_written += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd ready{m_fd, POLLOUT, 0};
                ::poll(&ready, 1, 100);
                if (!m_goOn(m_written))
                    return -1;
            } else if (n == 0 || errno != EINTR) {
                return -1;
            }
        }
        return done;
    }

private:
    ssize_t writeWithoutSigpipe(const char *data, size_t length)
    {
        sigset_t pipe;
        sigset_t old;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
        const ssize_t n = ::write(m_fd, data, length);
        const int error = errno;
        if (n < 0 && error == EPIPE && !sigismember(&old, SIGPIPE)) {
            const timespec now{};
            ::sigtimedwait(&pipe, nullptr, &now); // takes the signal this write raised
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = error;
        return n;
    }

    int m_fd;
    const std::function<bool(qint64)> &m_goOn;
    qint64 m_written = 0;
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
    int direct = -1; // a target that is not a regular file, open for writing into
    ~Private()
    {
        if (direct >= 0)
            ::close(direct);
    }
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
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO is written into, as cp does: a rename would put a plain file in its place.
        // Opened without waiting, so a FIFO without a reader fails at once (ENXIO) rather than holding
        // the window; a socket cannot be opened at all (ENXIO).
        d->direct = ::open(d->target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (d->direct < 0)
            cannotCreate(fileName, errno);
        return;
    }
    if (const int error = d->temp.create(folderOf(d->target)))
        cannotCreate(fileName, error);
    if (exists)
        ::fchmod(d->temp.fd(), st.st_mode & 07777);
}

DumpFileWriter::~DumpFileWriter() = default;

bool DumpFileWriter::write(const LogSnapshot &log, const std::function<bool(qint64)> &progress)
{
    return write([log](QIODevice &device, const std::function<bool(qint64)> &watch) { return log.writeTo(device, watch); },
                 progress);
}

bool DumpFileWriter::write(const SaveContent &content, const std::function<bool(qint64)> &progress)
{
    bool stopped = false;
    const std::function<bool(qint64)> watch = [&](qint64 written) {
        stopped = progress && !progress(written);
        return !stopped;
    };
    if (d->direct >= 0) {
        DirectDevice device(d->direct, watch);
        device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (!content(device, watch)) {
            if (stopped)
                return false;
            throw EWriteError(QStringLiteral("Stream write error"));
        }
        const int fd = std::exchange(d->direct, -1);
        if (::close(fd) != 0)
            throw EWriteError(QStringLiteral("Stream write error"));
        return true;
    }
    removeStaleTemporaryFiles(folderOf(d->target));
    {
        QFile file;
        if (!file.open(d->temp.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            throw EWriteError(QStringLiteral("Stream write error"));
        if (!content(file, watch)) {
            if (stopped)
                return false;
            throw EWriteError(QStringLiteral("Stream write error"));
        }
    }
    if (!d->temp.close())
        throw EWriteError(QStringLiteral("Stream write error"));
    if (const int error = d->temp.replace(d->target))
        cannotCreate(d->fileName, error);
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
    start([log](QIODevice &device, const std::function<bool(qint64)> &progress) { return log.writeTo(device, progress); },
          log.size(), fileName, context, std::move(done));
}

void BackgroundDumpSave::start(SaveContent content, qint64 total, const QString &fileName, QObject *context,
                               std::function<void(std::exception_ptr)> done)
{
    checkIdle();
    auto writer = std::make_shared<DumpFileWriter>(fileName); // a target that cannot be created fails here
    if (m_worker.joinable())
        m_worker.join();
    m_total = total;
    m_written = 0;
    m_cancel = false;
    m_running = true;
    m_worker = std::thread([this, content = std::move(content), writer, context, done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
            writer->write(content, [this](qint64 written) {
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
