#include "core/errors.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"
#include "log/logstore.h"
#include "smallmount.h"
#include "../settings/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray byteRange(int from, int to)
{
    QByteArray b;
    for (int i = from; i < to; ++i)
        b.append(char(i));
    return b;
}

QByteArray pattern(qint64 count, int seed)
{
    QByteArray b(count, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i)
        b[i] = char(i * 7 + i / 251 + seed);
    return b;
}

// Bytes that never repeat a long run of one another (a pattern would: a file search must not find one in another).
QByteArray noise(qint64 count, quint64 seed)
{
    QByteArray b(count, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = char(x >> 24);
    }
    return b;
}

// The descriptors this process holds on files in `folder`, as /proc names them.
QList<int> filesOpenIn(const QString &folder)
{
    QList<int> fds;
    const QDir fdDir(u"/proc/self/fd"_qs);
    for (const QString &name : fdDir.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fdDir.filePath(name)).startsWith(folder + u'/'))
            fds.append(name.toInt());
    }
    return fds;
}

// The disk space the file takes.
qint64 allocatedBytes(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

qint64 fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// What the file holds, read by its descriptor (the page cache included, so also what went in through a mapping).
QByteArray fileContents(int fd)
{
    QByteArray bytes(fileSize(fd), Qt::Uninitialized);
    return ::pread(fd, bytes.data(), size_t(bytes.size()), 0) == bytes.size() ? bytes : QByteArray("<unreadable>");
}

// XDG_CACHE_HOME for one test, put back afterwards.
class CacheHome
{
public:
    explicit CacheHome(const QString &path) : m_old(qgetenv("XDG_CACHE_HOME")), m_had(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    ~CacheHome()
    {
        if (m_had)
            qputenv("XDG_CACHE_HOME", m_old);
        else
            qunsetenv("XDG_CACHE_HOME");
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fileIsPrivateAndNameless();
    void logKeptWhole_data();
    void logKeptWhole();
    void failedWriteKeepsBytesInMemory();
    void pagesGoWithTheirLastEntry();

private:
    bool m_canMount = false;
    QStringList m_reported;
};

void TestLogStore::initTestCase()
{
    // Small and read-only file systems are mounted in a mount namespace of this process's own; that takes
    // root (CI runs as root). Done before any thread starts, so every later thread shares it.
    m_canMount = EnterOwnMountNamespace();
}

void TestLogStore::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
}

void TestLogStore::cleanup()
{
    SetErrorReporter({});
}

// The pages live in a file only the user may open, with no name in the folder, and the file goes with
// the last page; the cache folder is made private to the user.
void TestLogStore::fileIsPrivateAndNameless()
{
    QTemporaryDir dir;
    const CacheHome home(dir.filePath(u"cache"_qs));
    const QString folder = dir.filePath(u"cache/velmora"_qs);
    QCOMPARE(LogStore::folder(), folder);
    LogStore::Block kept;
    {
        LogStore store;
        kept = store.allocate(100);
        std::memcpy(kept.data, "kept", 4);
        store.allocate(LogStore::MaxPageSize); // a page of its own
        QVERIFY(store.isFileBacked());
        const QList<int> fds = filesOpenIn(folder);
        QCOMPARE(fds.size(), 1);
        struct stat st {};
        QCOMPARE(::fstat(fds.first(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_nlink, nlink_t(0));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        for (const QString &made : {dir.filePath(u"cache"_qs), folder})
            QCOMPARE(QFileInfo(made).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }
    // A block outlives its store, and holds the file open until it goes.
    QCOMPARE(QByteArray(kept.data, 4), QByteArray("kept"));
    QCOMPARE(filesOpenIn(folder).size(), 1);
    kept = {};
    QTRY_COMPARE(filesOpenIn(folder).size(), 0); // once its blocks are back, on a thread
    QCOMPARE(m_reported, QStringList());
}

// Wherever the pages end up, the log renders and saves byte for byte: in the file, in memory when no file
// can be made, and partly in each when the disk fills up. A fallback is reported once, with its reason.
void TestLogStore::logKeptWhole_data()
{
    QTest::addColumn<QString>("setup"); // "" , "under a file", "read-only", or tmpfs options for a full disk
    QTest::addColumn<int>("error");     // of the one report; 0: none
    QTest::newRow("cache folder") << QString() << 0;
    QTest::newRow("cache folder under a file") << u"under a file"_qs << ENOTDIR;
    QTest::newRow("read-only file system") << u"read-only"_qs << EROFS;
    QTest::newRow("disk fills up") << u"size=7m"_qs << ENOSPC;
}

void TestLogStore::logKeptWhole()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    QTemporaryDir dir;
    QString cache = dir.filePath(u"cache"_qs);
    std::unique_ptr<SmallMount> disk;
    if (setup == u"under a file") {
        QFile file(dir.filePath(u"file"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        cache = file.fileName() + u"/cache"_qs;
    } else if (!setup.isEmpty()) {
        if (!m_canMount)
            QSKIP("mounting a small or read-only file system needs root");
        disk = std::make_unique<SmallMount>(cache, setup == u"read-only" ? QByteArray("size=1m") : setup.toLatin1());
        QVERIFY(disk->ok());
        if (setup == u"read-only")
            QVERIFY(disk->remountReadOnly());
    }
    const CacheHome home(cache);
    const QString folder = cache + u"/velmora"_qs;

    // A session as the window logs it, as the fixture was saved.
    LogDocument log;
    const Endpoints lo{u"127.0.0.1"_qs, 40000, u"127.0.0.1"_qs, 5000};
    log.appendEntry(LogLine("2026/12/13 01:02:03.004", ConnectedEntryText(lo)));
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.005", SendEntryHead(lo, 256)), byteRange(0, 256));
    const QByteArray received = byteRange(236, 256);
    std::memcpy(log.reserveDump(1024).data(), received.constData(), size_t(received.size()));
    log.commitDump(received.size(), LogLine("2026/12/13 01:02:03.006", RecvEntryHead(lo, 20)));
    log.appendEntry(LogLine("2026/12/13 01:02:03.007", ErrorEntryText(10054)));
    log.replace(log.size(), 0, byteRange(128, 256));
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.008", SendEntryHead(lo, 17)), byteRange(120, 137));
    log.replace(400, 3, "\x80\xFEtyped");
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.009", SendEntryHead(Endpoints(), 0)), QByteArray());
    const QByteArray fixture = readAll(QFINDTESTDATA("fixtures/session.vm.dmp"));
    QCOMPARE(log.text(), fixture);

    // Then a flood over several pages: reads straight into the store as the socket does, one larger than
    // half a page, and entries copied in.
    QByteArray expected = fixture;
    auto add = [&](const QByteArray &head, const QByteArray &bytes) {
        expected += AppendedText(expected.endsWith("\r\n"), DumpEntryText(head, HexDump(bytes)));
    };
    for (int i = 0; i < 8; ++i) {
        const QByteArray bytes = pattern(i == 5 ? 9 << 20 : 1 << 20, i);
        const std::span<char> room = log.reserveDump(bytes.size());
        std::memcpy(room.data(), bytes.constData(), size_t(bytes.size()));
        const QByteArray head = "[" + QByteArray::number(i) + "] RECV";
        log.commitDump(bytes.size(), head);
        add(head, bytes);
        log.appendDumpEntry("[copied]", pattern(64 * 1024, -i));
        add("[copied]", pattern(64 * 1024, -i));
    }
    QCOMPARE(log.size(), expected.size());
    QVERIFY(log.text() == expected);
    const QString saved = dir.filePath(u"flood.vm.dmp"_qs);
    SaveDumpFile(log, saved);
    QVERIFY(readAll(saved) == expected);
    QCOMPARE(filesOpenIn(folder).size(), error == 0 || error == ENOSPC ? 1 : 0);

    // One report, however many pages could not go to the file.
    if (error == 0) {
        QCoreApplication::processEvents();
        QCOMPARE(m_reported, QStringList());
        return;
    }
    QTRY_COMPARE(m_reported.size(), 1);
    log.appendDumpEntry("[more]", pattern(9 << 20, 1));
    QCoreApplication::processEvents();
    QCOMPARE(m_reported, QStringList{u"Unable to keep the log in %1: %2. From now on the log keeps what it receives in memory"_qs.arg(
                             folder, QString::fromLocal8Bit(std::strerror(error)))});
}

// A write to the file that fails (here at a file-size limit, part way) turns the store to memory: the page
// it was for leaves the file, so neither that write nor any later one goes to the file, by a write or
// through the mapping (where a write after an I/O error raises SIGBUS); the log stays whole, and the
// failure is reported once.
void TestLogStore::failedWriteKeepsBytesInMemory()
{
    QTemporaryDir dir;
    const CacheHome home(dir.filePath(u"cache"_qs));
    LogDocument log;
    QByteArray expected;
    auto add = [&](const QByteArray &head, const QByteArray &bytes) {
        expected += AppendedText(expected.isEmpty() || expected.endsWith("\r\n"), DumpEntryText(head, HexDump(bytes)));
    };
    const QByteArray before = noise(300 * 1024, 1);
    log.appendDumpEntry("[before]", before);
    add("[before]", before);
    const QList<int> fds = filesOpenIn(dir.filePath(u"cache/velmora"_qs));
    QCOMPARE(fds.size(), 1);
    const int fd = fds.first();
    const qint64 reserved = fileSize(fd);

    const QByteArray failed = noise(256 * 1024, 2);
    {
        const FileSizeLimit limit(400 * 1024);
        QVERIFY(limit.isSet());
        const std::span<char> room = log.reserveDump(failed.size());
        std::memcpy(room.data(), failed.constData(), size_t(failed.size()));
        log.commitDump(failed.size(), "[failed write]");
        log.appendDumpEntry("[small after]", "a head and bytes under 4 KiB");
    }
    add("[failed write]", failed);
    add("[small after]", "a head and bytes under 4 KiB");
    // Past the page: memory, also with the limit gone.
    const QByteArray later = noise(5 * 1024 * 1024, 3);
    log.appendDumpEntry("[later]", later);
    add("[later]", later);

    QVERIFY(log.text() == expected);
    QTRY_COMPARE(m_reported.size(), 1);
    QCOMPARE(m_reported.first(), u"Unable to keep the log in %1: %2. From now on the log keeps what it receives in memory"_qs.arg(
                                     dir.filePath(u"cache/velmora"_qs), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(fileSize(fd), reserved);
    const QByteArray file = fileContents(fd);
    QVERIFY(file.contains(before));
    QVERIFY(!file.contains(failed.right(64 * 1024)));
    QVERIFY(!file.contains("[failed write]"));
    QVERIFY(!file.contains("[small after]"));
    QVERIFY(!file.contains(later.left(64 * 1024)));
    const QString saved = dir.filePath(u"after.vm.dmp"_qs);
    SaveDumpFile(log, saved);
    QVERIFY(readAll(saved) == expected);
}

// The entries keep their pages through shares counted per page, not per entry: a page's disk space goes back
// with the last entry in it, whether that is held by the log, an edit's undo step or a snapshot being saved;
// a frame's head may lie in another page than its bytes.
void TestLogStore::pagesGoWithTheirLastEntry()
{
    QTemporaryDir dir;
    const CacheHome home(dir.filePath(u"cache"_qs));
    LogDocument log;
    for (int i = 0; i < 100000; ++i)
        log.appendDumpEntry("[ts] SEND " + QByteArray::number(i), pattern(200, i));
    for (int read = 0; read < 60; ++read) {
        const std::span<char> room = log.reserveDump(64 * 1024);
        std::memcpy(room.data(), noise(64 * 1024, quint64(read)).constData(), room.size());
        QByteArray heads;
        heads.reserve(1024 * 32);
        std::vector<LogDocument::DumpPart> parts;
        for (int f = 0; f < 1024; ++f) {
            const qsizetype at = heads.size();
            heads.append("[ts] RECV frame " + QByteArray::number(read * 1024 + f));
            parts.push_back({64, QByteArrayView(heads).sliced(at)});
        }
        log.commitDumpParts(parts);
        log.abandonDump();
    }
    QVERIFY(log.segmentCount() > 160000);
    const QList<int> fds = filesOpenIn(dir.filePath(u"cache/velmora"_qs));
    QCOMPARE(fds.size(), 1);
    const qint64 full = allocatedBytes(fds.first());
    QVERIFY2(full > LogStore::MaxPageSize, QByteArray::number(full).constData());

    const QByteArray before = log.text();
    std::optional<LogSnapshot> saving = log.snapshot();
    {
        LogFragment removed = log.replace(0, log.size(), QByteArray());
        QCOMPARE(log.size(), 0);
        QCOMPARE(allocatedBytes(fds.first()), full);
        // Put back and taken out again: the shares move with the entries.
        log.replace(0, 0, std::move(removed));
        QVERIFY(log.text() == before);
        removed = log.replace(0, log.size(), QByteArray());
        QVERIFY(removed.text() == before);
    }
    // The undo step is gone; the snapshot still renders what it was taken of.
    QCOMPARE(allocatedBytes(fds.first()), full);
    QVERIFY(saving->text() == before);
    saving.reset();
    // Only the page the store fills now is left, once the blocks are back (they go back on a thread).
    QTRY_VERIFY2(allocatedBytes(fds.first()) <= LogStore::MaxPageSize, QByteArray::number(allocatedBytes(fds.first())).constData());

    log.appendDumpEntry("[ts] RECV after", pattern(100, 1));
    QCOMPARE(log.text(), DumpEntryText("[ts] RECV after", HexDump(pattern(100, 1))) + "\r\n");
    QCOMPARE(m_reported, QStringList());
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "test_logstore.moc"
