#include "log/logstore.h"

#include "core/errors.h"
#include "log/rawio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

// Filled pages visited per new page, to drop again what reading the log brought back in.
constexpr size_t TrimBatch = 64;

qint64 roundUp(qint64 size)
{
    constexpr qint64 unit = qint64(HugePageSize);
    return (size + unit - 1) / unit * unit;
}

LogStore::Page memoryPage(qint64 size)
{
    const qint64 rounded = roundUp(size);
    char *p = static_cast<char *>(AllocateHugePages(size_t(rounded)));
    return {std::shared_ptr<char[]>(p, [](char *q) { std::free(q); }), rounded, false};
}

// Creates the folder and any missing parent private to the user; false with errno set on failure.
bool makeFolder(const QByteArray &folder)
{
    for (qsizetype at = folder.indexOf('/', 1); ; at = folder.indexOf('/', at + 1)) {
        const QByteArray part = at < 0 ? folder : folder.left(at);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at < 0)
            break;
    }
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// A file nobody else can open and no name leads to, so it is gone with the process, also after a crash.
int openHiddenFile(const QByteArray &folder)
{
    int fd = ::open(folder.constData(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a fresh name, removed at once.
    QByteArray name = folder + "/velmora-log-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

// Reported from the event loop: this may run in the middle of a read.
void reportFallback(const QString &folder, int error)
{
    const QString message = QStringLiteral("Unable to keep the log in %1: %2. From now on the log keeps what it "
                                           "receives in memory")
                                .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error)));
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [message] { ReportError(message); }, Qt::QueuedConnection);
    else
        ReportError(message);
}

} // namespace

struct LogStore::File {
    int fd = -1;
    QString folder;
    qint64 end = 0;
    // Set by the first failure to reserve, map or write; from then on no byte goes to the file.
    bool failed = false;

    ~File() { ::close(fd); }
    void fail(int error)
    {
        if (!std::exchange(failed, true))
            reportFallback(folder, error);
    }
};

namespace {

// Gives a freed page's disk blocks back on a thread of its own. On a file system that discards freed blocks
// at once (mounted with `discard`), punching a 16 MiB page out waits for the disk some milliseconds, and
// dropping a log of a gigabyte (a second Clear Log, closing the window) held the window for 70 to 160 ms.
// The file's offsets are never handed out again, so a late punch harms nothing; what is left at exit goes
// with the file, which no name keeps.
class BlockReturner
{
public:
    static void punch(std::shared_ptr<LogStore::File> file, qint64 offset, qint64 size)
    {
        // Never destroyed: pages may still be freed while the program's statics go.
        static BlockReturner *returner = new BlockReturner;
        {
            const std::lock_guard lock(returner->m_mutex);
            returner->m_jobs.push_back({std::move(file), offset, size});
        }
        returner->m_wake.notify_one();
    }

private:
    struct Job {
        std::shared_ptr<LogStore::File> file;
        qint64 offset = 0;
        qint64 size = 0;
    };

    BlockReturner()
    {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            ::fallocate(job.file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(job.offset), off_t(job.size));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
};

// What a file page's pointer carries (std::get_deleter finds it): where the page lies in the file, and
// whether it has left the file after a failed write.
struct FilePage {
    std::shared_ptr<LogStore::File> file;
    qint64 offset = 0;
    qint64 size = 0;
    bool detached = false;

    // The disk blocks go back with the last segment that lives in the page.
    void operator()(char *data) const
    {
        ::munmap(data, size_t(size));
        BlockReturner::punch(file, offset, size);
    }
};

FilePage *filePageOf(const std::shared_ptr<char[]> &page)
{
    return page ? std::get_deleter<FilePage>(page) : nullptr;
}

// After a failed write a page is mapped private: what the file holds of it still reads through, and every
// later write lands in memory of the process's own. A write through the shared mapping after an I/O error
// raises SIGBUS, which would end the program with the capture.
void detach(FilePage &page, char *data)
{
    if (page.detached)
        return;
    if (::mmap(data, size_t(page.size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, page.file->fd,
               off_t(page.offset))
        == MAP_FAILED)
        throw std::bad_alloc();
    page.detached = true;
}

// A filled page is dropped from the process; its bytes stay in the file. Not a detached page: it holds
// bytes that live in memory only.
void drop(const std::shared_ptr<char[]> &page, qint64 size)
{
    if (const FilePage *file = filePageOf(page); file && !file->detached)
        ::madvise(page.get(), size_t(size), MADV_DONTNEED);
}

} // namespace

QString LogStore::folder()
{
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (cache.startsWith('/'))
        return QFile::decodeName(cache) + QStringLiteral("/velmora");
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return QFile::decodeName(home) + QStringLiteral("/.cache/velmora");
    return QDir::tempPath();
}

LogStore::Page LogStore::filePage(qint64 size)
{
    const qint64 rounded = roundUp(size);
    if (!m_opened) {
        m_opened = true;
        const QString openFolder = folder();
        const QByteArray name = QFile::encodeName(openFolder);
        const int fd = makeFolder(name) ? openHiddenFile(name) : -1;
        if (fd < 0) {
            reportFallback(openFolder, errno); // once: the file is opened only once
            return {};
        }
        m_file = std::make_shared<File>();
        m_file->fd = fd;
        m_file->folder = openFolder;
    }
    if (!isFileBacked())
        return {};
    const std::shared_ptr<File> file = m_file;
    const qint64 offset = file->end;
    file->end += rounded;
    // The disk blocks are reserved before the page is mapped: a write to a mapped page that the disk has
    // no room for raises SIGBUS.
    if (const int error = ::posix_fallocate(file->fd, off_t(offset), off_t(rounded)); error != 0) {
        file->fail(error);
        return {};
    }
    void *p = ::mmap(nullptr, size_t(rounded), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, off_t(offset));
    if (p == MAP_FAILED) {
        const int error = errno;
        ::fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(rounded));
        file->fail(error);
        return {};
    }
    std::shared_ptr<char[]> page(static_cast<char *>(p), FilePage{file, offset, rounded});
    return {std::move(page), rounded, true, file->fd, offset};
}

LogStore::Page LogStore::newPage(qint64 size)
{
    Page page = filePage(size);
    return page.data ? page : memoryPage(size);
}

void LogStore::release(const Page &page)
{
    if (!page.inFile)
        return;
    drop(page.data, page.size);
    m_filled.push_back({page.data, page.size});
}

void LogStore::trimSome()
{
    for (size_t n = 0; n < TrimBatch && !m_filled.empty(); ++n) {
        if (m_trimAt >= m_filled.size())
            m_trimAt = 0;
        // Locked, so the range cannot be unmapped (and reused for other memory) while it is dropped.
        if (const std::shared_ptr<char[]> page = m_filled[m_trimAt].page.lock()) {
            drop(page, m_filled[m_trimAt].size);
            ++m_trimAt;
        } else {
            m_filled[m_trimAt] = m_filled.back();
            m_filled.pop_back();
        }
    }
}

LogStore::Block LogStore::allocate(qint64 size)
{
    if (m_own.data) {
        // The block of its own given out last time has been filled by now.
        release(m_own);
        m_own = {};
    }
    // A block bigger than half a page gets one of its own, so a page's unused tail stays small.
    if (size > MaxPageSize / 2) {
        Page own = newPage(size);
        if (own.inFile)
            m_own = own;
        return {own.data, own.data.get(), own.file, own.offset, own.size};
    }
    if (!m_page.data || m_used + size > m_page.size) {
        qint64 want = qMin(MaxPageSize, qMax(FirstPageSize, 2 * m_page.size));
        while (want < size)
            want *= 2;
        if (m_page.data) {
            release(m_page);
            trimSome();
        }
        m_page = newPage(want);
        m_used = 0;
    }
    char *data = m_page.data.get() + m_used;
    const qint64 offset = m_page.offset + m_used;
    m_used += size;
    return {m_page.data, data, m_page.file, offset, m_page.size};
}

void LogStore::write(const Block &block, qint64 offset, const char *bytes, qint64 count)
{
    if (FilePage *page = block.file >= 0 ? filePageOf(block.page) : nullptr; page && !page->detached) {
        if (!page->file->failed) {
            if (WriteAllAt(block.file, bytes, count, block.fileOffset + offset) == count)
                return;
            page->file->fail(errno);
        }
        detach(*page, block.page.get());
    }
    std::memcpy(block.data + offset, bytes, size_t(count));
}

void LogStore::shrinkLast(const Block &block, qint64 size, qint64 used)
{
    if (block.page == m_page.data && block.data + size == m_page.data.get() + m_used)
        m_used -= size - used;
}

bool LogStore::isFileBacked() const
{
    return m_file && !m_file->failed;
}

} // namespace velmora
