#include "core/errors.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"
#include "smallmount.h"
#include "../settings/filesizelimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QByteArray byteRange(int from, int to)
{
    QByteArray b;
    for (int i = from; i < to; ++i)
        b.append(char(i));
    return b;
}

QByteArray allBytes(int count)
{
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char(i);
    return b;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

QString saveError(const LogDocument &log, const QString &path)
{
    try {
        SaveDumpFile(log, path);
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

QString cannotCreateText(const QString &path, int error)
{
    return u"Cannot create file \"%1\". %2"_qs.arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// From here on the process's open() refuses unnamed files (O_TMPFILE) as a file system without them does.
bool refuseUnnamedFiles()
{
    // The flags are the low half of the third argument (a little-endian machine).
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The child of killedSaveLeavesNothing: saves a log to `path`, says "saving" once part of the text is
// written, and waits there to be killed.
int saveUntilKilled(const char *path, bool named)
{
    if (named && !refuseUnnamedFiles())
        return 3;
    LogDocument log;
    for (int i = 0; i < 64; ++i)
        log.appendDumpEntry("head", allBytes(65536));
    DumpFileWriter writer(QFile::decodeName(path));
    writer.write(log.snapshot(), [](qint64) {
        const char line[] = "saving\n";
        if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0)
            std::_Exit(4);
        for (;;)
            ::pause();
        return true;
    });
    return 5;
}

const char SaveUntilKilled[] = "--save-until-killed";

} // namespace

class TestDumpFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveEqualsEntryTexts();
    void sessionSavesAsBefore();
    void emptyLogSavesEmptyFile();
    void savingTwiceReplaces();
    void cannotCreate_data();
    void cannotCreate();
    void failedWriteKeepsOldFile();
    void fullDiskLeavesNothing_data();
    void fullDiskLeavesNothing();
    void readOnlyTargetRefused();
    void readOnlyMount_data();
    void readOnlyMount();
    void symbolicLinkFollowed_data();
    void symbolicLinkFollowed();
    void specialFileWrittenInto_data();
    void specialFileWrittenInto();
    void killedSaveLeavesNothing_data();
    void killedSaveLeavesNothing();
    void longNames_data();
    void longNames();
    void backgroundSaveKeepsSnapshot();
    void backgroundSaveStopped_data();
    void backgroundSaveStopped();
    void dumpFileName_data();
    void dumpFileName();

private:
    bool m_canMount = false;
};

void TestDumpFile::initTestCase()
{
    // Tests that need a small or read-only file system mount one in a mount namespace of their own; that
    // takes root (CI runs as root). Done before any thread starts, so every later thread shares it.
    m_canMount = EnterOwnMountNamespace();
}

void TestDumpFile::saveEqualsEntryTexts()
{
    QTemporaryDir dir;
    LogDocument log;
    QByteArray expected;
    auto add = [&](const QByteArray &line) { expected += AppendedText(expected.isEmpty() || expected.endsWith("\r\n"), line); };
    log.appendEntry("[t1] Socket connected. RemoteIP: 127.0.0.1, RemotePort: 5000, LocalPort: 40000");
    add("[t1] Socket connected. RemoteIP: 127.0.0.1, RemotePort: 5000, LocalPort: 40000");
    const QByteArray head = LogLine("t2", RecvEntryHead({u"127.0.0.1"_qs, 40000, u"127.0.0.1"_qs, 5000}, 256));
    log.appendDumpEntry(head, allBytes(256));
    add(DumpEntryText(head, HexDump(allBytes(256))));
    // The user's edits: typed text with bytes of the upper half, and a deletion inside the dump.
    log.replace(log.size(), 0, "typed \x80\xFF");
    expected += "typed \x80\xFF";
    log.replace(300, 10, QByteArray());
    expected.remove(300, 10);
    for (int i = 0; i < 40; ++i) {
        log.appendDumpEntry(head, allBytes(65536));
        add(DumpEntryText(head, HexDump(allBytes(65536))));
    }
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    SaveDumpFile(log, path);
    const QByteArray saved = readAll(path);
    QCOMPARE(saved.size(), expected.size());
    QVERIFY(saved == expected);
}

// A session as the window logs it, SEND and RECV entries with their bytes raw, saves byte for byte as the
// fixture, which was saved when SEND entries were kept as their dump text.
void TestDumpFile::sessionSavesAsBefore()
{
    QTemporaryDir dir;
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
    log.replace(400, 3, "\x80\xFEtyped"); // inside the first SEND's dump rows
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.009", SendEntryHead(Endpoints(), 0)), QByteArray());
    const QString path = dir.filePath(u"session.vm.dmp"_qs);
    SaveDumpFile(log, path);
    QCOMPARE(readAll(path), readAll(QFINDTESTDATA("fixtures/session.vm.dmp")));
}

void TestDumpFile::emptyLogSavesEmptyFile()
{
    QTemporaryDir dir;
    LogDocument log;
    const QString path = dir.filePath(u"empty.log"_qs);
    SaveDumpFile(log, path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestDumpFile::savingTwiceReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    LogDocument longer;
    longer.appendDumpEntry("head", allBytes(5000));
    SaveDumpFile(longer, path);
    LogDocument shorter;
    shorter.appendEntry("[ts] one");
    SaveDumpFile(shorter, path);
    QCOMPARE(readAll(path), QByteArray("[ts] one\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"trace.vm.dmp"_qs});
}

void TestDumpFile::cannotCreate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::newRow("missing folder") << u"missing/trace.vm.dmp"_qs << ENOENT;
    QTest::newRow("path through a regular file") << u"plain.txt/trace.vm.dmp"_qs << ENOTDIR;
    QTest::newRow("folder where the file should be") << u"folder"_qs << EISDIR;
}

void TestDumpFile::cannotCreate()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QTemporaryDir dir;
    writeFile(dir.filePath(u"plain.txt"_qs), "keep");
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_qs));
    LogDocument log;
    log.appendEntry("[ts] one");
    // A relative name is reported with its full path.
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString full = QDir(dir.path()).absoluteFilePath(name);
    QString message;
    try {
        SaveDumpFile(log, name);
    } catch (const EFCreateError &e) {
        message = e.message();
    }
    QDir::setCurrent(oldCurrent);
    QCOMPARE(message, u"Cannot create file \"%1\". %2"_qs.arg(full, QString::fromLocal8Bit(std::strerror(error))));
    QVERIFY(QFileInfo(full).isDir() == (error == EISDIR));
    QCOMPARE(readAll(dir.filePath(u"plain.txt"_qs)), QByteArray("keep"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"folder"_qs, u"plain.txt"_qs}));
}

// A write refused half way (the file size limit stands in for a full disk) leaves the old file as it was.
void TestDumpFile::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    writeFile(path, "old dump");
    LogDocument log;
    for (int i = 0; i < 20; ++i)
        log.appendDumpEntry("head", allBytes(65536));

    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit limit = oldLimit;
    limit.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QString message;
    try {
        SaveDumpFile(log, path);
    } catch (const EWriteError &e) {
        message = e.message();
    }
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(message, u"Stream write error"_qs);
    QCOMPARE(readAll(path), QByteArray("old dump"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"trace.vm.dmp"_qs});
}

// A disk that fills up half way, one already full, one with no room for one more file: the old file
// stays and no temporary file is left behind.
void TestDumpFile::fullDiskLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<bool>("fillFirst");
    QTest::addColumn<int>("dumps");       // of 64 KiB each
    QTest::addColumn<int>("createError"); // 0: the write fails
    QTest::newRow("fills up half way") << QByteArray("size=256k") << false << 20 << 0;
    QTest::newRow("full before a small save") << QByteArray("size=256k") << true << 0 << 0;
    QTest::newRow("no room for one more file") << QByteArray("size=256k,nr_inodes=3") << false << 1 << ENOSPC;
}

void TestDumpFile::fullDiskLeavesNothing()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, fillFirst);
    QFETCH(int, dumps);
    QFETCH(int, createError);
    if (!m_canMount)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"disk"_qs);
    SmallMount disk(folder, options);
    QVERIFY(disk.ok());
    const QString path = folder + u"/trace.vm.dmp"_qs;
    writeFile(path, "old dump");
    QStringList before{u"trace.vm.dmp"_qs};
    if (fillFirst) {
        QFile filler(folder + u"/filler"_qs);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        for (int i = 0; i < 1024 && filler.write(block) == block.size(); ++i) {
        }
        before.prepend(u"filler"_qs);
    } else if (createError != 0) {
        writeFile(folder + u"/other"_qs, "");   // the root folder and two files use up the inodes
        before.prepend(u"other"_qs);
    }
    LogDocument log;
    log.appendEntry("[ts] one");
    for (int i = 0; i < dumps; ++i)
        log.appendDumpEntry("head", allBytes(65536));
    QCOMPARE(saveError(log, path), createError != 0 ? cannotCreateText(path, createError) : u"Stream write error"_qs);
    QCOMPARE(readAll(path), QByteArray("old dump"));
    QCOMPARE(entries(folder), before);
}

// Root may write any file, so a file without a single write bit counts as read-only for root too.
void TestDumpFile::readOnlyTargetRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    writeFile(path, "kept");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    LogDocument log;
    log.appendEntry("[ts] one");
    QCOMPARE(saveError(log, path), cannotCreateText(path, EACCES));
    QCOMPARE(readAll(path), QByteArray("kept"));
    QCOMPARE(entries(dir.path()), QStringList{u"trace.vm.dmp"_qs});

    // A file writable by its owner only is still saved, keeping its mode (0x7077: owner, group, other).
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(saveError(log, path), QString());
    QCOMPARE(readAll(path), QByteArray("[ts] one\r\n"));
    QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

// The reason is that of the call that failed, whether the file exists or not.
void TestDumpFile::readOnlyMount_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("new file") << false;
    QTest::newRow("existing file") << true;
}

void TestDumpFile::readOnlyMount()
{
    QFETCH(bool, exists);
    if (!m_canMount)
        QSKIP("mounting a read-only file system needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"disk"_qs);
    SmallMount disk(folder, "size=64k");
    QVERIFY(disk.ok());
    const QString path = folder + u"/trace.vm.dmp"_qs;
    if (exists)
        writeFile(path, "kept");
    QVERIFY(disk.remountReadOnly());
    LogDocument log;
    log.appendEntry("[ts] one");
    QCOMPARE(saveError(log, path), cannotCreateText(path, EROFS));
    QCOMPARE(entries(folder), exists ? QStringList{u"trace.vm.dmp"_qs} : QStringList());
}

// The file a link points to is replaced, through a temporary file in its own folder; the link stays.
void TestDumpFile::symbolicLinkFollowed_data()
{
    QTest::addColumn<QStringList>("links");   // each points to the next; the last to real/trace.log
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("absolute link") << QStringList{u"@/real/trace.log"_qs} << true;
    QTest::newRow("relative link") << QStringList{u"real/trace.log"_qs} << true;
    QTest::newRow("link to a link") << QStringList{u"real/second"_qs, u"trace.log"_qs} << true;
    QTest::newRow("link to a file not yet there") << QStringList{u"real/trace.log"_qs} << false;
}

void TestDumpFile::symbolicLinkFollowed()
{
    QFETCH(QStringList, links);
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"real"_qs));
    const QString target = dir.filePath(u"real/trace.log"_qs);
    if (targetExists)
        writeFile(target, "old dump");
    // links[0] is the link the user picks (in the top folder); each further link lives in real/.
    QString link = dir.filePath(u"link.log"_qs);
    for (qsizetype i = 0; i < links.size(); ++i) {
        QString to = links[i];
        to.replace(u'@', dir.path());
        QCOMPARE(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(link).constData()), 0);
        link = dir.filePath(u"real/second"_qs);
    }
    LogDocument log;
    log.appendEntry("[ts] one");
    QCOMPARE(saveError(log, dir.filePath(u"link.log"_qs)), QString());
    QCOMPARE(readAll(target), QByteArray("[ts] one\r\n"));
    QVERIFY(QFileInfo(dir.filePath(u"link.log"_qs)).isSymLink());
    QCOMPARE(entries(dir.path()), (QStringList{u"link.log"_qs, u"real"_qs}));
    QCOMPARE(entries(dir.filePath(u"real"_qs)), links.size() > 1 ? (QStringList{u"second"_qs, u"trace.log"_qs}) : QStringList{u"trace.log"_qs});
}

// Any name the file system takes saves, up to its limit of 255 bytes; the temporary name stays short.
void TestDumpFile::longNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("247 bytes") << QString(247, u'a');
    QTest::newRow("248 bytes") << QString(248, u'a');
    QTest::newRow("255 bytes") << QString(255, u'a');
    QTest::newRow("255 bytes of two-byte characters and one more") << QString(127, QChar(0xE9)) + u'x';
}

void TestDumpFile::longNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    writeFile(path, "old dump");
    QCOMPARE(readAll(path), QByteArray("old dump")); // the file system takes the name
    LogDocument log;
    log.appendEntry("[ts] one");
    QCOMPARE(saveError(log, path), QString());
    QCOMPARE(readAll(path), QByteArray("[ts] one\r\n"));
    QCOMPARE(entries(dir.path()), QStringList{name});
}

void TestDumpFile::dumpFileName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << u"trace"_qs << 0 << u"trace.vm.dmp"_qs;
    QTest::newRow("other extension") << u"trace.txt"_qs << 0 << u"trace.vm.dmp"_qs;
    QTest::newRow("already a dump") << u"trace.vm.dmp"_qs << 0 << u"trace.vm.dmp"_qs;
    QTest::newRow("already a dump, upper case") << u"/tmp/TRACE.VM.DMP"_qs << 0 << u"/tmp/TRACE.VM.DMP"_qs;
    QTest::newRow("only .dmp") << u"trace.dmp"_qs << 0 << u"trace.vm.dmp"_qs;
    QTest::newRow("dot in the folder") << u"logs.old/trace"_qs << 0 << u"logs.old/trace.vm.dmp"_qs;
    QTest::newRow("log type, no extension") << u"trace"_qs << 1 << u"trace"_qs;
    QTest::newRow("log type, any extension") << u"trace.txt"_qs << 1 << u"trace.txt"_qs;
}

void TestDumpFile::dumpFileName()
{
    QFETCH(QString, chosen);
    QFETCH(int, type);
    QFETCH(QString, saved);
    QCOMPARE(DumpFileName(chosen, type), saved);
}

// Entries appended and edits made while the worker writes are not in the file: it holds the log as it stood.
void TestDumpFile::backgroundSaveKeepsSnapshot()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    LogDocument log;
    log.appendEntry("[ts] connected");
    for (int i = 0; i < 64; ++i)
        log.appendDumpEntry("head " + QByteArray::number(i), allBytes(256 * 1024));
    // A buffer this large is kept as it is, not copied into the store: the snapshot must keep it alive.
    const qint64 bigAt = log.size();
    log.appendDumpEntry("big", allBytes(2 * 1024 * 1024));
    const qint64 bigEnd = log.size();
    log.appendEntry("[ts] last");
    log.appendDumpEntry("tail", allBytes(100)); // ends without CR LF: the next entry adds one to it
    const QByteArray expected = log.text();

    QString error = u"not done"_qs;
    {
        BackgroundDumpSave save;
        QObject context;
        save.start(log.snapshot(), path, &context, [&](std::exception_ptr e) {
            error.clear();
            try {
                if (e)
                    std::rethrow_exception(e);
            } catch (const Error &x) {
                error = x.message();
            }
        });
        QVERIFY(save.isRunning());
        QCOMPARE(save.total(), expected.size());
        // First, while the worker is still far from it: the kept buffer's segment, whole with its CR LF.
        log.replace(bigAt, bigEnd + 2 - bigAt, "gone");
        log.appendEntry("[ts] during the save");
        log.replace(0, 4, "EDIT");                  // a text segment
        log.replace(expected.size() / 2, 10, "x");  // inside a dump
        log.appendDumpEntry("more", allBytes(300 * 1024));
        QTRY_VERIFY_WITH_TIMEOUT(!save.isRunning(), 60000);
        QCOMPARE(save.written(), expected.size());
    }
    QCOMPARE(error, QString());
    QVERIFY(readAll(path) == expected);
    QCOMPARE(entries(dir.path()), QStringList{u"trace.vm.dmp"_qs});
}

// Cancel, like a write that fails on the worker, leaves the old file and no temporary file.
void TestDumpFile::backgroundSaveStopped_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    QTest::newRow("cancelled") << true << QString();
    QTest::newRow("write fails") << false << u"Stream write error"_qs;
}

void TestDumpFile::backgroundSaveStopped()
{
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    writeFile(path, "old dump");
    LogDocument log;
    for (int i = 0; i < 64; ++i)
        log.appendDumpEntry("head", allBytes(256 * 1024));
    FileSizeLimit limit(cancel ? RLIM_INFINITY : 1024 * 1024);
    QVERIFY(limit.isSet());
    QString reported = u"not done"_qs;
    BackgroundDumpSave save;
    QObject context;
    save.start(log.snapshot(), path, &context, [&](std::exception_ptr e) {
        reported.clear();
        try {
            if (e)
                std::rethrow_exception(e);
        } catch (const Error &x) {
            reported = x.message();
        }
    });
    if (cancel)
        save.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!save.isRunning(), 60000);
    QCOMPARE(reported, error);
    QCOMPARE(readAll(path), QByteArray("old dump"));
    QCOMPARE(entries(dir.path()), QStringList{u"trace.vm.dmp"_qs});
}

// A device node, FIFO or socket keeps its place: the first two are written into (as cp does), the third
// cannot be opened. The size of the log is many times a FIFO's buffer, so the save waits for its reader.
enum FifoReader { NoReader, Drains, LeavesEarly };

void TestDumpFile::specialFileWrittenInto_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("reader");
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<int>("error"); // 0: saved; -1: a write error; else the reason it cannot be created
    QTest::newRow("character device") << int(S_IFCHR) << 0666 << int(NoReader) << false << 0;
    QTest::newRow("read-only character device") << int(S_IFCHR) << 0444 << int(NoReader) << false << EACCES;
    QTest::newRow("FIFO with a reader") << int(S_IFIFO) << 0666 << int(Drains) << false << 0;
    QTest::newRow("link to a FIFO with a reader") << int(S_IFIFO) << 0666 << int(Drains) << true << 0;
    QTest::newRow("FIFO whose reader leaves early") << int(S_IFIFO) << 0666 << int(LeavesEarly) << false << -1;
    QTest::newRow("FIFO without a reader") << int(S_IFIFO) << 0666 << int(NoReader) << false << ENXIO;
    QTest::newRow("socket") << int(S_IFSOCK) << 0666 << int(NoReader) << false << ENXIO;
}

void TestDumpFile::specialFileWrittenInto()
{
    QFETCH(int, type);
    QFETCH(int, mode);
    QFETCH(int, reader);
    QFETCH(bool, viaLink);
    QFETCH(int, error);
    QTemporaryDir dir;
    const QString node = dir.filePath(u"node"_qs);
    const QByteArray nodePath = QFile::encodeName(node);
    int socketFd = -1;
    if (type == S_IFSOCK) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(nodePath.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, nodePath.constData(), size_t(nodePath.size()));
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(socketFd >= 0);
        QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    } else if (::mknod(nodePath.constData(), mode_t(type | mode), type == S_IFCHR ? makedev(1, 3) : 0) != 0) {
        QSKIP("making a device node or FIFO is not permitted here");
    }
    QCOMPARE(::chmod(nodePath.constData(), mode_t(mode)), 0);
    if (type == S_IFCHR && error == 0) {
        const int probe = ::open(nodePath.constData(), O_WRONLY | O_CLOEXEC);
        if (probe < 0)
            QSKIP("device nodes cannot be opened on this file system");
        ::close(probe);
    }
    const QString target = viaLink ? dir.filePath(u"link"_qs) : node;
    if (viaLink)
        QCOMPARE(::symlink("node", QFile::encodeName(target).constData()), 0);

    LogDocument log;
    log.appendEntry("[ts] connected");
    for (int i = 0; i < 40; ++i)
        log.appendDumpEntry("head", allBytes(65536));

    // The reader is there before the save opens the FIFO, and reads on until the save has returned.
    QByteArray received;
    std::atomic<bool> saved = false;
    std::thread drain;
    if (reader != NoReader) {
        const int fd = ::open(nodePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        drain = std::thread([&received, &saved, fd, reader] {
            char buffer[65536];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                if (reader == LeavesEarly && received.size() >= 1024)
                    break;
                const bool over = saved; // taken before the read, so no byte written before the end is missed
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    received.append(buffer, n);
                    continue;
                }
                if (over)
                    break;
                pollfd ready{fd, POLLIN, 0};
                ::poll(&ready, 1, 50);
            }
            ::close(fd);
        });
    }
    const QString message = saveError(log, target);
    saved = true;
    if (drain.joinable())
        drain.join();
    if (socketFd >= 0)
        ::close(socketFd);

    QCOMPARE(message, error == 0 ? QString() : error < 0 ? u"Stream write error"_qs : cannotCreateText(target, error));
    struct stat st;
    QCOMPARE(::lstat(nodePath.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & S_IFMT), type);
    QCOMPARE(int(st.st_mode & 07777), mode);
    if (type == S_IFCHR)
        QCOMPARE(st.st_rdev, makedev(1, 3));
    if (reader == Drains)
        QVERIFY(received == log.text());
    QCOMPARE(entries(dir.path()), viaLink ? (QStringList{u"link"_qs, u"node"_qs}) : QStringList{u"node"_qs});
}

// A save killed half way leaves the old file and, where the file system has unnamed files, nothing else.
// Elsewhere its named temporary file stays until the next save into the folder, which leaves alone a file
// that a living save still writes and files that only look like ours.
void TestDumpFile::killedSaveLeavesNothing_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary file") << false;
    QTest::newRow("file system without unnamed files") << true;
}

void TestDumpFile::killedSaveLeavesNothing()
{
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.vm.dmp"_qs);
    writeFile(path, "old dump");
    writeFile(dir.filePath(u".velmora-notes.tmp"_qs), "not ours");
    QCOMPARE(::symlink("trace.vm.dmp", QFile::encodeName(dir.filePath(u".velmora-7.tmp"_qs)).constData()), 0);
    const QStringList lookalike{u".velmora-7.tmp"_qs, u".velmora-notes.tmp"_qs};
    const QStringList childs = named ? QStringList{u".velmora-0.tmp"_qs} : QStringList();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(SaveUntilKilled), path, named ? u"named"_qs : u"unnamed"_qs});
    QTRY_VERIFY_WITH_TIMEOUT(child.bytesAvailable() > 0 || child.state() == QProcess::NotRunning, 30000);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("saving\n"));
    QCOMPARE(entries(dir.path()), childs + lookalike + QStringList{u"trace.vm.dmp"_qs});

    LogDocument other;
    other.appendEntry("[ts] other");
    QCOMPARE(saveError(other, dir.filePath(u"other.log"_qs)), QString());
    QCOMPARE(entries(dir.path()), (childs + lookalike + QStringList{u"other.log"_qs, u"trace.vm.dmp"_qs}));

    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readAll(path), QByteArray("old dump"));
    QCOMPARE(entries(dir.path()), (childs + lookalike + QStringList{u"other.log"_qs, u"trace.vm.dmp"_qs}));

    LogDocument log;
    log.appendEntry("[ts] one");
    QCOMPARE(saveError(log, path), QString());
    QCOMPARE(readAll(path), QByteArray("[ts] one\r\n"));
    QCOMPARE(entries(dir.path()), (lookalike + QStringList{u"other.log"_qs, u"trace.vm.dmp"_qs}));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], SaveUntilKilled) == 0)
        return saveUntilKilled(argv[2], std::strcmp(argv[3], "named") == 0);
    QCoreApplication app(argc, argv);
    TestDumpFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_dumpfile.moc"
