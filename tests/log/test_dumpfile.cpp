#include "core/errors.h"
#include "core/hex.h"
#include "core/logtext.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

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

} // namespace

class TestDumpFile : public QObject
{
    Q_OBJECT

private slots:
    void saveEqualsEntryTexts();
    void sessionSavesAsBefore();
    void emptyLogSavesEmptyFile();
    void savingTwiceReplaces();
    void cannotCreate_data();
    void cannotCreate();
    void failedWriteKeepsOldFile();
    void dumpFileName_data();
    void dumpFileName();
};

void TestDumpFile::saveEqualsEntryTexts()
{
    QTemporaryDir dir;
    LogDocument log;
    QByteArray expected;
    auto add = [&](const QByteArray &line) { expected += AppendedText(expected.isEmpty() || expected.endsWith("\r\n"), line); };
    log.appendEntry("[t1] Socket connected. RemoteIP: 127.0.0.1, RemotePort: 5000, LocalPort: 40000");
    add("[t1] Socket connected. RemoteIP: 127.0.0.1, RemotePort: 5000, LocalPort: 40000");
    const QByteArray head = LogLine("t2", RecvEntryHead(u"127.0.0.1"_qs, 5000, u"127.0.0.1"_qs, 40000, 256));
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
    const QString lo = u"127.0.0.1"_qs;
    log.appendEntry(LogLine("2026/12/13 01:02:03.004", ConnectedEntryText(lo, 5000, 40000)));
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.005", SendEntryHead(lo, 40000, lo, 5000, 256)), byteRange(0, 256));
    const QByteArray received = byteRange(236, 256);
    std::memcpy(log.reserveDump(1024).data(), received.constData(), size_t(received.size()));
    log.commitDump(received.size(), LogLine("2026/12/13 01:02:03.006", RecvEntryHead(lo, 5000, lo, 40000, 20)));
    log.appendEntry(LogLine("2026/12/13 01:02:03.007", ErrorEntryText(10054)));
    log.replace(log.size(), 0, byteRange(128, 256));
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.008", SendEntryHead(lo, 40000, lo, 5000, 17)), byteRange(120, 137));
    log.replace(400, 3, "\x80\xFEtyped"); // inside the first SEND's dump rows
    log.appendDumpEntry(LogLine("2026/12/13 01:02:03.009", SendEntryHead(QString(), -1, QString(), 0, 0)), QByteArray());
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

QTEST_APPLESS_MAIN(TestDumpFile)
#include "test_dumpfile.moc"
