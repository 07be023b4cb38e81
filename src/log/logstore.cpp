#include "log/logstore.h"

#include "core/errors.h"
#include "log/rawio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr qint64 HugePage = 2 * 1024 * 1024;
// Filled pages visited per new page, to drop again what reading the log brought back in.
constexpr size_t TrimBatch = 64;
constexpr qint64 SmallWrite = 4096;

qint64 roundUp(qint64 size)
{
    return (size + HugePage - 1) / HugePage * HugePage;
}

// Pages are faulted in at once and, where the system allows, as huge pages: a fault per 4 KiB page
// as a flood is copied in costs far more than the copy itself.
LogStore::Page memoryPage(qint64 size)
{
    const qint64 rounded = roundUp(size);
    char *p = static_cast<char *>(AllocateHugePages(size_t(rounded)));
#ifdef MADV_POPULATE_WRITE
    ::madvise(p, size_t(rounded), MADV_POPULATE_WRITE);
#endif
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

} // namespace

struct LogStore::File {
    int fd = -1;
    QString folder;
    qint64 end = 0; // guarded by the store's mutex
    ~File() { ::close(fd); }
};

LogStore::LogStore(Backing backing)
{
    if (backing == Backing::Memory)
        m_opened = true; // with no file: every page comes from memory, and nothing is reported
}

LogStore::~LogStore()
{
    if (m_next.valid())
        m_next.wait();
}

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

void LogStore::fail(const QString &folder, int error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
    }
    const QString message = QStringLiteral("Unable to keep the log in %1: %2. From now on the log keeps what it "
                                           "receives in memory")
                                .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error)));
    // Reported from the event loop: this may run on the helper thread, or in the middle of a read.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [message] { ReportError(message); }, Qt::QueuedConnection);
    else
        ReportError(message);
}

LogStore::Page LogStore::filePage(qint64 size)
{
    const qint64 rounded = roundUp(size);
    std::shared_ptr<File> file;
    qint64 offset = 0;
    int openError = 0;
    QString openFolder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_opened) {
            m_opened = true;
            openFolder = folder();
            const QByteArray name = QFile::encodeName(openFolder);
            const int fd = makeFolder(name) ? openHiddenFile(name) : -1;
            if (fd >= 0) {
                m_file = std::make_shared<File>();
                m_file->fd = fd;
                m_file->folder = openFolder;
            } else {
                openError = errno;
            }
        }
        if (m_file && !m_failed) {
            file = m_file;
            offset = file->end;
            file->end += rounded;
        }
    }
    if (openError != 0)
        fail(openFolder, openError);
    if (!file)
        return {};
    // The disk blocks are reserved before the page is mapped: a write to a mapped page that the disk has
    // no room for raises SIGBUS, which would end the program and lose the capture.
    if (const int error = ::posix_fallocate(file->fd, off_t(offset), off_t(rounded)); error != 0) {
        fail(file->folder, error);
        return {};
    }
    void *p = ::mmap(nullptr, size_t(rounded), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, off_t(offset));
    if (p == MAP_FAILED) {
        const int error = errno;
        ::fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(rounded));
        fail(file->folder, error);
        return {};
    }
    // The page's cache is made here, on the helper thread, so the writes that fill it find it ready: fresh
    // memory is the costliest part of taking in a flood. It is not kept mapped: the bytes go in by write(),
    // and only what is read is mapped.
#ifdef MADV_POPULATE_READ
    ::madvise(p, size_t(rounded), MADV_POPULATE_READ);
    ::madvise(p, size_t(rounded), MADV_DONTNEED);
#endif
    // The disk blocks go back with the last segment that lives in the page.
    std::shared_ptr<char[]> page(static_cast<char *>(p), [file, offset, rounded](char *q) {
        ::munmap(q, size_t(rounded));
        ::fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(rounded));
    });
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
    // Its bytes stay in the file (dirty ones are written out by the kernel); a read maps them back.
    ::madvise(page.data.get(), size_t(page.size), MADV_DONTNEED);
    m_filled.push_back({page.data, page.size});
}

void LogStore::trimSome()
{
    for (size_t n = 0; n < TrimBatch && !m_filled.empty(); ++n) {
        if (m_trimAt >= m_filled.size())
            m_trimAt = 0;
        // Locked, so the range cannot be unmapped (and reused for other memory) while it is dropped.
        if (const std::shared_ptr<char[]> page = m_filled[m_trimAt].page.lock()) {
            ::madvise(page.get(), size_t(m_filled[m_trimAt].size), MADV_DONTNEED);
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
        return {own.data, own.data.get(), own.file, own.offset};
    }
    if (!m_page.data || m_used + size > m_page.size) {
        qint64 want = qMin(MaxPageSize, qMax(FirstPageSize, 2 * m_page.size));
        while (want < size)
            want *= 2;
        Page next = m_next.valid() ? m_next.get() : Page();
        if (next.size < size)
            next = newPage(want);
        if (m_page.data) {
            release(m_page);
            trimSome();
        }
        m_page = std::move(next);
        m_used = 0;
        m_next = std::async(std::launch::async, [this, nextSize = qMin(MaxPageSize, 2 * m_page.size)] {
            return newPage(nextSize);
        });
    }
    char *data = m_page.data.get() + m_used;
    const qint64 offset = m_page.offset + m_used;
    m_used += size;
    return {m_page.data, data, m_page.file, offset};
}

void LogStore::write(const Block &block, qint64 offset, const char *bytes, qint64 count)
{
    // A small write goes through the mapping: one fault serves many heads, a call per head would cost more.
    if (block.file >= 0 && count >= SmallWrite) {
        // The blocks are reserved, so a short write is an I/O error: the mapping is the last resort.
        const qint64 n = WriteAllAt(block.file, bytes, count, block.fileOffset + offset);
        bytes += n;
        offset += n;
        count -= n;
    }
    if (count > 0)
        std::memcpy(block.data + offset, bytes, size_t(count));
}

void LogStore::shrinkLast(const Block &block, qint64 size, qint64 used)
{
    if (block.page == m_page.data && block.data + size == m_page.data.get() + m_used)
        m_used -= size - used;
}

bool LogStore::isFileBacked() const
{
    std::lock_guard lock(m_mutex);
    return m_file && !m_failed;
}

} // namespace velmora
