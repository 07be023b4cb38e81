#include "settings/inifile.h"

#include "core/errors.h"
#include "core/inttext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Longest key listing, counting a terminator after each name and one at the end.
constexpr qsizetype ListKeysCapacity = 16384;

// Symbolic links followed to the file a write replaces, as the system's own limit on a path.
constexpr int MaxLinks = 40;

// Another program's write of a few keys takes milliseconds; a lock still held after this is refused.
constexpr int LockWaitMs = 5000;
// A lock whose owner died is taken over at once; one whose owner hangs, after this.
constexpr int StaleLockMs = 10000;

// A change made within this time of reading may share the reading's time stamp and size.
constexpr qint64 SettleNs = 100'000'000;

// QLockFile's own wait doubles its pauses up to seconds, so a writer of many keys starves another one;
// a lock is held for milliseconds, so try again after a short pause.
bool takeLock(QLockFile &lock)
{
    QElapsedTimer waited;
    waited.start();
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || waited.hasExpired(LockWaitMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

bool TIniFile::Stamp::operator==(const Stamp &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
           && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

TIniFile::TIniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

TIniFile::Stamp TIniFile::stamp() const
{
    Stamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(m_fileName).constData(), &st) == 0) {
        s.exists = true;
        s.regular = S_ISREG(st.st_mode);
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        s.exists = true; // there, but not ours to see
    }
    return s;
}

void TIniFile::refresh() const
{
    if (!m_loaded || !m_settled || !(stamp() == m_stamp))
        load();
}

// Reads the whole file, or marks it unreadable; a file replaced while it was read is read again.
void TIniFile::load() const
{
    for (int attempt = 0;; ++attempt) {
        const Stamp before = stamp();
        QByteArray text;
        // Only a regular file is read: opening a FIFO would wait for a writer for ever.
        bool readable = !before.exists || before.regular;
        if (before.exists && readable) {
            QFile file(m_fileName);
            readable = file.open(QIODevice::ReadOnly);
            if (readable) {
                text = file.readAll();
                readable = file.error() == QFileDevice::NoError;
            }
        }
        if (!(stamp() == before) && attempt < 3)
            continue;
        m_document = readable ? IniDocument(std::move(text)) : IniDocument();
        m_readable = readable;
        m_stamp = before;
        m_loaded = true;
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        m_settled = nanoseconds(now) - nanoseconds(before.modified) > SettleNs;
        return;
    }
}

void TIniFile::refuse(const QString &reason) const
{
    QString message = QStringLiteral("Unable to write to ") + QFileInfo(m_fileName).absoluteFilePath();
    if (!reason.isEmpty())
        message += QStringLiteral(" (") + reason + QLatin1Char(')');
    throw EIniFileException(message);
}

QByteArray TIniFile::ReadText(const QByteArray &section, const QByteArray &key, const QByteArray &defaultValue) const
{
    refresh();
    const std::optional<QByteArray> value = m_document.value(section, key);
    if (!value || value->isEmpty())
        return defaultValue;
    return *value;
}

void TIniFile::WriteText(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    if (!IniDocument::canHold(section, value))
        refuse(QStringLiteral("a line break or a section name that a settings file cannot hold"));
    refresh();
    // A file that holds the value already needs no lock: any later writer read it with this key in it.
    if (m_readable && m_document.value(section, key) == value)
        return;
    Update([&](IniDocument &document) { document.setValue(section, key, value); });
}

void TIniFile::Update(const std::function<void(IniDocument &)> &change)
{
    // The per-user settings folder does not exist before the first save, and the lock file goes in it too.
    const QString folder = QFileInfo(m_fileName).absolutePath();
    if (!QDir().mkpath(folder))
        refuse(QStringLiteral("the folder %1 cannot be made").arg(folder));
    QLockFile lock(m_fileName + QStringLiteral(".lock"));
    lock.setStaleLockTime(StaleLockMs);
    if (!takeLock(lock)) {
        if (lock.error() == QLockFile::LockFailedError)
            refuse(QStringLiteral("another program kept the lock file %1 for more than %2 seconds")
                       .arg(lock.fileName())
                       .arg(LockWaitMs / 1000));
        refuse(QStringLiteral("the lock file %1 cannot be made").arg(lock.fileName()));
    }
    refresh();
    const Target target = writeTarget();
    // Rewriting a file we could not read would throw its other settings away.
    if (!m_readable)
        refuse(QStringLiteral("the file cannot be read"));
    IniDocument next = m_document;
    change(next);
    if (next.text() == m_document.text())
        return;
    write(target, next.text());
    m_document = std::move(next);
    m_stamp = stamp();
    m_settled = true;
}

// The file a write replaces: the settings file, or where its symbolic links lead. A link that another user
// made, or a file that is not the user's own, could make us overwrite what is not ours (a planted link to a
// system file, run as root), so they are refused; so is a file whose mode forbids writing, also for root.
TIniFile::Target TIniFile::writeTarget() const
{
    QByteArray path = QFile::encodeName(QFileInfo(m_fileName).absoluteFilePath());
    for (int links = 0;; ++links) {
        const QString shown = QFile::decodeName(path);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT)
                return {shown, -1};
            refuse(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid())
                refuse(QStringLiteral("%1 is a symbolic link of another user").arg(shown));
            if (links == MaxLinks)
                refuse(QString::fromLocal8Bit(std::strerror(ELOOP)));
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
            if (n <= 0 || n == target.size())
                refuse(QStringLiteral("the symbolic link %1 cannot be read").arg(shown));
            target.truncate(n);
            // A relative link counts from the folder that holds it.
            path = target.startsWith('/') ? target : path.left(path.lastIndexOf('/') + 1) + target;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            refuse(QStringLiteral("%1 is a folder").arg(shown));
        if (!S_ISREG(st.st_mode))
            refuse(QStringLiteral("%1 is not a regular file").arg(shown));
        if (st.st_uid != ::geteuid())
            refuse(QStringLiteral("%1 belongs to another user").arg(shown));
        if (!(st.st_mode & S_IWUSR))
            refuse(QStringLiteral("%1 is read-only").arg(shown));
        return {shown, int(st.st_mode & 07777)};
    }
}

bool TIniFile::canWrite() const
{
    Target target;
    try {
        target = writeTarget();
    } catch (const EIniFileException &) {
        return false;
    }
    // access() asks the kernel, so read-only mounts, ACLs and the user's groups all count.
    const auto allowed = [](const QString &path, int what) {
        return ::access(QFile::encodeName(path).constData(), what) == 0;
    };
    // Each write replaces the file through a new one in the same folder, beside a lock file.
    if (!allowed(QFileInfo(target.path).absolutePath(), W_OK | X_OK))
        return false;
    return target.mode < 0 || allowed(target.path, R_OK | W_OK);
}

void TIniFile::write(const Target &target, const QByteArray &data) const
{
    // Written beside the old file and renamed over it, so a crash never leaves half a settings file.
    // Unbuffered, because a buffered QSaveFile commits a file cut short by a full disk as if it were whole.
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        refuse(file.errorString());
    // The new file takes the old one's mode whole, not only the permission bits QSaveFile copies; a first
    // file is the owner's alone, whatever the umask, since saved messages may hold passwords and keys.
    if (::fchmod(file.handle(), target.mode >= 0 ? mode_t(target.mode) : mode_t(0600)) != 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // A write cut short (a file size limit) says why only when the rest is tried.
    for (qint64 done = 0; done < data.size();) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            refuse(file.errorString());
        done += n;
    }
    if (!file.commit())
        refuse(file.errorString());
}

qint32 TIniFile::ReadNumber(const QByteArray &section, const QByteArray &key, qint32 defaultValue) const
{
    return StrToIntDef(ReadText(section, key, QByteArray()), defaultValue);
}

void TIniFile::WriteNumber(const QByteArray &section, const QByteArray &key, qint32 value)
{
    WriteText(section, key, IntToStr(value));
}

bool TIniFile::ReadFlag(const QByteArray &section, const QByteArray &key, bool defaultValue) const
{
    return ReadNumber(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteFlag(const QByteArray &section, const QByteArray &key, bool value)
{
    WriteText(section, key, value ? QByteArray("1") : QByteArray("0"));
}

QList<QByteArray> TIniFile::ListKeys(const QByteArray &section) const
{
    refresh();
    QList<QByteArray> names;
    qsizetype used = 1;
    m_document.forEachKey(section, [&](const QByteArray &name) {
        if (name.isEmpty())
            return false;
        // A name longer than the whole listing can hold is passed over, so it hides no later name.
        if (name.size() + 2 > ListKeysCapacity)
            return true;
        if (used + name.size() + 1 > ListKeysCapacity)
            return false;
        used += name.size() + 1;
        names.append(name);
        return true;
    });
    return names;
}

} // namespace velmora
