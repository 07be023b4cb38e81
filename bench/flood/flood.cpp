// The flood benchmark: a loopback server sends a fixed amount as fast as it can; a plain reader and the
// traffic log take it side by side in one run; then the log is saved and edited.
#include "floodtools.h"

#include "core/logtext.h"
#include "log/dumpfile.h"
#include "log/logstore.h"
#include "log/logview.h"
#include "net/clientsocket.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include "ui/UMain.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <ctime>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr qint64 Total = 256LL * 1024 * 1024;
constexpr qint64 Mega = 1000 * 1000;

qint64 ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double rate(qint64 bytes, qint64 nsecs)
{
    return nsecs > 0 ? double(bytes) / Mega / (double(nsecs) / 1e9) : 0;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(", ") : QByteArray("?");
}

// Set by a missed target: the benchmark then exits with 1.
bool missedTarget = false;

void report(const char *what, double value, const char *unit, double ratio, const char *target, bool met)
{
    missedTarget = missedTarget || !met;
    if (ratio >= 0)
        std::printf("%-34s %10.1f %-12s ratio %5.2f  %-14s %s\n", what, value, unit, ratio, target, met ? "met" : "MISSED");
    else
        std::printf("%-34s %10.1f %-12s %-11s  %-14s %s\n", what, value, unit, "", target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// Reads a flood of `Total` bytes with a reused buffer and drops it, or (keep) reads every byte into one
// fresh buffer and keeps it, the least a reader that keeps its data can do; returns the nanoseconds taken.
qint64 plainReader(bool keep = false)
{
    FloodServer server(Total);
    const int fd = ConnectLoopback(server.port());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 got = 0;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    // Fresh memory, never touched before the reads fill it.
    QByteArray kept(keep ? Total + 1 : 0, Qt::Uninitialized);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        for (;;) {
            const ssize_t n = keep ? ::read(fd, kept.data() + got, size_t(kept.size() - got))
                                   : ::read(fd, buffer.data(), size_t(buffer.size()));
            if (n > 0) {
                got += n;
                continue;
            }
            if (n == 0) {
                notifier.setEnabled(false);
                loop.quit();
            }
            return;
        }
    });
    loop.exec();
    const qint64 ns = t.nsecsElapsed();
    ::close(fd);
    return got == Total ? ns : 0;
}

QByteArray recvHead(qint64 length)
{
    const QByteArray ts = LogTimestamp(QDateTime::currentDateTime(), QStringLiteral("/"), QStringLiteral(":"));
    const Endpoints loopback{QStringLiteral("127.0.0.1"), 40000, QStringLiteral("127.0.0.1"), 5000};
    return LogLine(ts, RecvEntryHead(loopback, qint32(length)));
}


// 64 KiB RECV entries, 16 to an event-loop turn, as fast as the loop turns.
qint64 logEntries(LogView &view)
{
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + i / 97);
    qint64 appended = 0;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, &loop, [&] {
        for (int i = 0; i < 16 && appended < Total; ++i) {
            // A buffer of its own for each entry, as a read from a socket gives.
            view.document().appendDumpEntry(recvHead(bytes.size()), QByteArray(bytes.constData(), bytes.size()));
            appended += bytes.size();
        }
        if (appended >= Total)
            loop.quit();
    });
    pump.start(0);
    loop.exec();
    return t.nsecsElapsed();
}

// Takes every write and drops it: the cost of rendering the text alone.
class NullDevice : public QIODevice
{
protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};

// The time of a plain write of `size` bytes in 4 MiB blocks to a new file in `dir`, which is removed after.
qint64 plainWriteNs(const QTemporaryDir &dir, qint64 size)
{
    const QString plainName = dir.filePath(QStringLiteral("plain.bin"));
    QFile plain(plainName);
    QByteArray block(4 * 1024 * 1024, 'x');
    QElapsedTimer w;
    w.start();
    if (plain.open(QIODevice::WriteOnly)) {
        for (qint64 left = size; left > 0; left -= block.size())
            plain.write(block.constData(), qMin<qint64>(left, block.size()));
        plain.close();
    }
    const qint64 ns = w.nsecsElapsed();
    QFile::remove(plainName);
    return ns;
}

void saveFigures(const LogDocument &log)
{
    QTemporaryDir dir;
    NullDevice null;
    null.open(QIODevice::WriteOnly);
    QElapsedTimer t;
    t.start();
    log.writeTo(null);
    std::printf("%-34s %10.1f MB/s\n", "render the text (no file)", rate(log.size(), t.nsecsElapsed()));
    auto plainWrite = [&] { return plainWriteNs(dir, log.size()); };
    bool sameSize = true;
    auto save = [&] {
        const QString saved = dir.filePath(QStringLiteral("flood.vm.dmp"));
        QElapsedTimer w;
        w.start();
        SaveDumpFile(log, saved);
        const qint64 ns = w.nsecsElapsed();
        sameSize = sameSize && QFileInfo(saved).size() == log.size();
        QFile::remove(saved);
        return ns;
    };
    // Alternated and the best of two each, so both meet the page cache in the same state.
    qint64 plainNs = plainWrite();
    qint64 saveNs = save();
    plainNs = qMin(plainNs, plainWrite());
    saveNs = qMin(saveNs, save());
    const double r = double(plainNs) / double(qMax<qint64>(1, saveNs));
    std::printf("%-34s %10.1f MB/s       (%lld MB of text, plain writes %.1f MB/s)\n", "save dump", rate(log.size(), saveNs),
                log.size() / Mega, rate(log.size(), plainNs));
    report("4 save vs plain writes", r, "x", r, ">= 0.5", r >= 0.5 && sameSize);
}

// Save Dump of a 1 GiB log as the user does it, through the main window's menu, while the window goes on
// taking entries: the worst event-loop stall from the save dialog's close to the end of the save (the
// snapshot, the progress shown after half a second, the end), and the save's rate beside plain writes of
// the same size to the same folder, alternated and the best of two each as for the save above.
void saveStallFigures(StallMeter &stalls)
{
    constexpr qint64 LogSize = 1024LL * 1024 * 1024;
    TfrmVelmoraMain window;
    window.resize(678, 444);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("the save window was not exposed\n");
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + i / 97);
    const QByteArray head = recvHead(bytes.size());
    const LogDocument &log = window.log()->document();
    while (log.size() < LogSize)
        window.AddLogDump(head, bytes);

    // One 64 KiB entry every 10 ms, during the saves and during as long a wait without one: what the
    // machine's load alone does to the event loop, to read the stall beside.
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] { window.AddLogDump(head, bytes); });
    auto runFor = [](const std::function<bool()> &over) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (over())
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    };

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("stall.vm.dmp"));
    qint64 worst = 0;
    bool complete = true;
    auto save = [&] {
        qint64 snapshotSize = -1;
        QElapsedTimer clock;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            dialog->selectNameFilter(dialog->nameFilters().constFirst());
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(target);
            snapshotSize = log.size();
            stalls.reset();
            clock.start();
            static_cast<QDialog *>(dialog)->accept();
        });
        answer.start(10);
        window.findChild<QAction *>(QStringLiteral("menuSaveDump"))->trigger();
        feed.start(10);
        runFor([&] { return !window.isSavingDump() || clock.elapsed() > 300000; });
        const qint64 ns = clock.nsecsElapsed();
        feed.stop();
        worst = qMax(worst, stalls.worstMs());
        // The file holds the log as it stood when the dialog closed, and nothing else is left in the folder.
        complete = complete && snapshotSize > 0 && QFileInfo(target).size() == snapshotSize
            && QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1;
        QFile::remove(target);
        return std::pair(ns, snapshotSize);
    };
    auto plainWrite = [&](qint64 size) { return rate(size, plainWriteNs(dir, size)); };
    // The log grows during a save, so each plain write takes the size the next save will have.
    double plainRate = plainWrite(log.size());
    auto [saveNs, size] = save();
    double saveRate = rate(size, saveNs);
    plainRate = qMax(plainRate, plainWrite(log.size()));
    std::tie(saveNs, size) = save();
    saveRate = qMax(saveRate, rate(size, saveNs));

    QElapsedTimer idle;
    idle.start();
    stalls.reset();
    feed.start(10);
    runFor([&] { return idle.elapsed() >= saveNs / 1000000; });
    feed.stop();
    const qint64 idleWorst = stalls.worstMs();

    const double r = saveRate / qMax(1e-9, plainRate);
    report("save stall, worst event-loop stall", double(worst), "ms", -1, "<= 50 ms", worst <= 50 && complete);
    report("save stall, save vs plain writes", saveRate, "MB/s", r, ">= 0.5", r >= 0.5 && complete);
    std::printf("  (%lld MB of text saved while the window took entries; plain writes %.1f MB/s; worst stall "
                "without a save %lld ms%s)\n",
                size / Mega, plainRate, idleWorst, complete ? "" : "; a saved file was not the log as it stood");
}

double keyRepaintMs(LogView &view, int key, Qt::KeyboardModifiers modifiers, const QString &text = QString())
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&view, &press);
    view.viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

void editFigures(LogView &view)
{
    struct Step {
        const char *what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Step steps[] = {
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, {}},
        {"typed key at the end", Qt::Key_X, Qt::NoModifier, QStringLiteral("x")},
        {"Backspace at the end", Qt::Key_Backspace, Qt::NoModifier, {}},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, {}},
        {"typed key inside the first dump", Qt::Key_Y, Qt::NoModifier, QStringLiteral("y")},
        {"Backspace inside it", Qt::Key_Backspace, Qt::NoModifier, {}},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, {}},
        {"Ctrl+End again", Qt::Key_End, Qt::ControlModifier, {}},
    };
    double worst = 0;
    for (const Step &s : steps) {
        const double ms = keyRepaintMs(view, s.key, s.modifiers, s.text);
        std::printf("  %-32s %10.2f ms\n", s.what, ms);
        worst = qMax(worst, ms);
    }
    report("5 edit repaint, worst", worst, "ms", -1, "<= 16 ms", worst <= 16);
}

// A receive path that reads each notification's waiting bytes straight into the log's store.
qint64 directReader(LogView &view)
{
    FloodServer server(Total);
    const int fd = ConnectLoopback(server.port());
    qint64 got = 0;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        int waiting = 0;
        ::ioctl(fd, FIONREAD, &waiting);
        const std::span<char> room = view.document().reserveDump(qMax(waiting, 1));
        const ssize_t n = ::read(fd, room.data(), room.size());
        const bool closed = n == 0;
        if (n > 0) {
            view.document().commitDump(n, recvHead(n));
            got += n;
        } else {
            view.document().abandonDump();
        }
        if (closed) {
            notifier.setEnabled(false);
            loop.quit();
        }
    });
    loop.exec();
    const qint64 ns = t.nsecsElapsed();
    ::close(fd);
    return got == Total ? ns : 0;
}

// The real main window, offscreen with its log visible, connected to the server by its own client socket.
qint64 windowReader(TfrmVelmoraMain &window, int frameSize = 0, qint64 total = Total)
{
    FloodServer server(total, frameSize);
    TClientSocket *socket = window.socket();
    const LogDocument &log = window.log()->document();
    const qint64 start = log.dumpByteCount();
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto handler = socket->OnRead;
    socket->OnRead = [&loop, &log, handler, start, total] {
        handler();
        if (log.dumpByteCount() - start >= total)
            loop.quit();
    };
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(server.port());
    QElapsedTimer t;
    t.start();
    socket->BeginConnect();
    // Bounded, at a rate far below any the log should keep up.
    limit.start(int(qMax<qint64>(60000, total / (10 * Mega) * 1000)));
    loop.exec();
    const qint64 ns = t.nsecsElapsed();
    socket->OnRead = handler;
    socket->CloseConnection();
    return log.dumpByteCount() - start >= total ? ns : 0;
}

// A plain sequential write of `total` bytes to a file in `folder` (removed at once: nothing is left, and
// its pages are not written out after it); returns the nanoseconds taken, 0 on failure.
qint64 plainFileWrite(const QString &folder, qint64 total)
{
    QByteArray name = QFile::encodeName(folder) + "/velmora-bench-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::unlink(name.constData());
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + i / 251);
    QElapsedTimer t;
    t.start();
    qint64 written = 0;
    while (written < total) {
        const ssize_t n = ::write(fd, block.constData(), size_t(qMin<qint64>(block.size(), total - written)));
        if (n <= 0)
            break;
        written += n;
    }
    const qint64 ns = t.nsecsElapsed();
    ::close(fd);
    return written == total ? ns : 0;
}

// Keeps only the size and a hash of what is written to it: the fingerprint of a saved dump, without the file.
class HashDevice : public QIODevice
{
public:
    qint64 written() const { return m_size; }
    quint64 hash() const
    {
        quint64 h = m_hash;
        for (int i = 0; i < m_pendingCount; ++i)
            h = (h ^ quint8(m_pending[i])) * 0x100000001B3ULL;
        return h ^ quint64(m_size);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        m_size += length;
        qint64 i = 0;
        while (m_pendingCount > 0 && m_pendingCount < 8 && i < length)
            m_pending[m_pendingCount++] = data[i++];
        if (m_pendingCount == 8) {
            mix(m_pending);
            m_pendingCount = 0;
        }
        for (; i + 8 <= length; i += 8)
            mix(data + i);
        while (i < length)
            m_pending[m_pendingCount++] = data[i++];
        return length;
    }

private:
    void mix(const char *word)
    {
        quint64 w;
        std::memcpy(&w, word, sizeof w);
        m_hash = (m_hash ^ w) * 0x9E3779B97F4A7C15ULL;
        m_hash ^= m_hash >> 29;
    }

    qint64 m_size = 0;
    quint64 m_hash = 0xCBF29CE484222325ULL;
    char m_pending[8] = {};
    int m_pendingCount = 0;
};

// Size and hash of the dump Save Dump would write of the log now.
std::pair<qint64, quint64> dumpFingerprint(const LogDocument &log)
{
    HashDevice device;
    device.open(QIODevice::WriteOnly);
    const bool ok = log.snapshot().writeTo(device);
    return {ok ? device.written() : -1, device.hash()};
}

// Sends one key to the log from the event loop as the user would, and lets the loop run on for a while,
// so the stall meter sees the key's handling and whatever it leaves for later; gives the handling's time.
double keyInLoopMs(LogView &view, int key, Qt::KeyboardModifiers modifiers)
{
    QEventLoop loop;
    double ms = -1;
    QTimer::singleShot(0, &loop, [&] {
        QElapsedTimer t;
        t.start();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &press);
        ms = double(t.nsecsElapsed()) / 1e6;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
    });
    loop.exec();
    return ms;
}

// Select All and Delete on the flooded log, then Undo: the worst stall and the resident growth of the
// delete, and the dump as Save Dump writes it after the undo against the one before the delete.
void deleteAllFigures(TfrmVelmoraMain &window, StallMeter &stalls)
{
    LogView &view = *window.log();
    const LogDocument &log = view.document();
    QElapsedTimer t;
    t.start();
    const auto [sizeBefore, hashBefore] = dumpFingerprint(log);
    const qint64 fingerprintMs = t.elapsed();
    const qsizetype segments = log.segmentCount();

    const qint64 before = CurrentMemory();
    ResetPeakMemory();
    stalls.reset();
    // The GUI thread's own time beside the stalls tells the delete's work from waits for a core.
    const qint64 cpuBefore = ThreadCpuNs();
    const double selectMs = keyInLoopMs(view, Qt::Key_A, Qt::ControlModifier);
    const double deleteMs = keyInLoopMs(view, Qt::Key_Delete, Qt::NoModifier);
    const double busyMs = double(ThreadCpuNs() - cpuBefore) / 1e6;
    const qint64 worst = qMax(stalls.worstMs(), qint64(std::ceil(qMax(selectMs, deleteMs))));
    const qint64 growth = PeakMemory() - before;
    const qint64 sizeDeleted = log.size();

    const qint64 beforeUndo = CurrentMemory();
    ResetPeakMemory();
    stalls.reset();
    const double undoMs = keyInLoopMs(view, Qt::Key_Z, Qt::ControlModifier);
    const qint64 undoWorst = qMax(stalls.worstMs(), qint64(std::ceil(undoMs)));
    const qint64 undoGrowth = PeakMemory() - beforeUndo;
    const auto [sizeAfter, hashAfter] = dumpFingerprint(log);
    // What the machine's load alone does to the event loop over as long a time, to read the stalls beside.
    stalls.reset();
    keyInLoopMs(view, Qt::Key_unknown, Qt::NoModifier);
    keyInLoopMs(view, Qt::Key_unknown, Qt::NoModifier);
    const qint64 idleWorst = stalls.worstMs();

    std::printf("delete all: %lld MB of text in %lld segments (dump hashed in %lld ms); Ctrl+A %.1f ms, Delete "
                "%.1f ms (GUI thread busy %.1f ms of the 1 s after them), left %lld bytes; Ctrl+Z %.1f ms, worst "
                "stall %lld ms, resident growth %lld MiB; worst stall without a key %lld ms\n",
                sizeBefore / Mega, qint64(segments), fingerprintMs, selectMs, deleteMs, busyMs, sizeDeleted, undoMs,
                undoWorst, undoGrowth >> 20, idleWorst);
    report("delete all, worst event-loop stall", double(worst), "ms", -1, "<= 50 ms", worst <= 50 && sizeDeleted == 0);
    report("delete all, resident growth", double(growth) / (1 << 20), "MiB", -1, "<= 64 MiB", growth <= (64 << 20));
    std::printf("  (dump before the delete %lld bytes, hash %016llx; after the undo %lld bytes, hash %016llx)\n",
                sizeBefore, hashBefore, sizeAfter, hashAfter);
    report("delete all, undo gives the same dump", double(sizeAfter) / Mega, "MB", -1, "same size, hash",
           sizeBefore > 0 && sizeAfter == sizeBefore && hashAfter == hashBefore);
}

// The log's pages go to a file in the user's cache folder: a flood of 4 GiB into the main window beside a
// plain write of as much to the same folder, and what stays resident afterwards.
void sustainedFigures(StallMeter &stalls)
{
    constexpr qint64 BigTotal = 4LL << 30;
    const QString folder = LogStore::folder();
    QDir().mkpath(folder);
    struct statvfs fs {};
    const qint64 room = ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 ? qint64(fs.f_bavail) * qint64(fs.f_frsize) : 0;
    std::printf("sustained flood: %lld MiB into the main window, the log's file in %s (%lld GiB free)\n",
                BigTotal >> 20, qPrintable(folder), room >> 30);
    // The plain write's file is gone before the log's grows, but leave room for both and some to spare.
    if (room < 2 * BigTotal + (1LL << 30)) {
        report("sustained ingest", 0, "MB/s", -1, "not run: disk", false);
        report("resident memory after 4 GiB", 0, "MiB", -1, "not run: disk", false);
        return;
    }
    // The plain write runs before the flood and again after the log is gone, and the faster counts: the
    // second meets memory that was just freed, which a virtual machine hands out faster than fresh memory.
    const qint64 firstNs = plainFileWrite(folder, BigTotal);
    qint64 ns = 0;
    qint64 resident = 0;
    {
        auto window = std::make_unique<TfrmVelmoraMain>();
        window->resize(678, 444);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::printf("the window was not exposed\n");
        stalls.reset();
        ns = windowReader(*window, 0, BigTotal);
        resident = CurrentMemory();
        std::printf("  (worst event-loop stall %lld ms)\n", stalls.worstMs());
        if (ns > 0)
            deleteAllFigures(*window, stalls);
    }
    const qint64 secondNs = plainFileWrite(folder, BigTotal);
    const qint64 plainNs = firstNs > 0 && secondNs > 0 ? qMin(firstNs, secondNs) : 0;
    const double plainRate = rate(BigTotal, plainNs);
    std::printf("%-34s %10.1f MB/s       (before the flood %.1f, after it %.1f)\n", "plain write of 4 GiB to a file",
                plainRate, rate(BigTotal, firstNs), rate(BigTotal, secondNs));
    const double floodRate = rate(BigTotal, ns);
    report("sustained ingest", floodRate, "MB/s", floodRate / qMax(plainRate, 1e-9), ">= 0.5",
           ns > 0 && plainNs > 0 && floodRate >= plainRate / 2);
    report("resident memory after 4 GiB", double(resident) / (1 << 20), "MiB", -1, "<= 1024 MiB",
           ns > 0 && resident <= (1LL << 30));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // --reuse-memory: the allocator keeps freed read buffers for the next read instead of mapping fresh
    // memory each time, which page faults make costly on some machines.
    if (app.arguments().contains(QStringLiteral("--reuse-memory"))) {
        std::printf("allocator set to reuse freed memory\n");
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    }
    std::printf("flood: %lld MiB from a loopback server\n", Total >> 20);
    const QByteArray loadAtStart = loadAverage();

    // --frames-only, --save-only, --delete-only: a part of the run, to study one figure (the product's goals
    // are judged on the whole run).
    const bool framesOnly = app.arguments().contains(QStringLiteral("--frames-only"));
    if (app.arguments().contains(QStringLiteral("--save-only"))) {
        StallMeter stalls;
        saveStallFigures(stalls);
        return missedTarget ? 1 : 0;
    }
    // --delete-only: 4 GiB into a fresh main window, then Select All, Delete and Undo.
    if (app.arguments().contains(QStringLiteral("--delete-only"))) {
        StallMeter stalls;
        TfrmVelmoraMain window;
        window.resize(678, 444);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::printf("the window was not exposed\n");
        const qint64 ns = windowReader(window, 0, 4LL << 30);
        std::printf("4 GiB flood into the main window at %.1f MB/s\n", rate(4LL << 30, ns));
        if (ns > 0)
            deleteAllFigures(window, stalls);
        else
            report("delete all", 0, "", -1, "not run: flood", false);
        std::printf("machine load (1, 5, 15 min): %s at the start, %s at the end\n", loadAtStart.constData(),
                    loadAverage().constData());
        return missedTarget ? 1 : 0;
    }
    const qint64 plainNs = framesOnly ? 1 : plainReader();
    const double plainRate = rate(Total, plainNs);
    report("plain reader (QSocketNotifier)", plainRate, "MB/s", -1, "", plainNs > 0);
    // What keeping the data costs before any logging: fresh pages, as the log's are.
    const qint64 keepNs = framesOnly ? 1 : plainReader(true);
    const double keepRate = rate(Total, keepNs);
    report("reader keeping what it reads", keepRate, "MB/s", -1, "", keepNs > 0);

    StallMeter stalls;
    const char *subject = "main window";
    TfrmVelmoraMain window;
    window.resize(678, 444);
    window.show();
    LogView *view = window.log();
    if (!QTest::qWaitForWindowExposed(view->window()))
        std::printf("the log was not exposed\n");

    // --warm-memory: not a run to judge the goals by. Touches and frees memory just before the flood, so the log's
    // pages come from memory the hypervisor already backs; shows the receive path without the cost of
    // fresh memory (on a ballooned virtual machine freed memory goes back to the host within seconds).
    if (app.arguments().contains(QStringLiteral("--warm-memory")))
        WarmMemory(768LL * 1024 * 1024);
    ResetPeakMemory();
    const qint64 before = CurrentMemory();
    stalls.reset();
    const qint64 cpuBefore = ThreadCpuNs();
    const qint64 logNs = windowReader(window);
    const qint64 worst = stalls.worstMs();
    const qint64 peak = PeakMemory();
    const double logRate = rate(Total, logNs);
    std::printf("%s logs the flood as RECV entries (GUI thread busy %.0f%% of the time)\n", subject,
                100.0 * double(ThreadCpuNs() - cpuBefore) / double(qMax<qint64>(1, logNs)));
    std::printf("%-34s %10.1f MB/s       ratio %5.2f to the plain reader\n", "1 throughput", logRate, logRate / plainRate);
    report("ingest vs keeping reader", logRate, "MB/s", logRate / keepRate, ">= 0.5", logNs > 0 && logRate >= keepRate / 2);
    report("2 worst event-loop stall", double(worst), "ms", -1, "<= 50 ms", worst <= 50);
    const double perByte = double(peak - before) / double(Total);
    report("3 peak memory growth per byte", perByte, "bytes", -1, "<= 1.5", perByte <= 1.5);
    std::printf("  (%lld entries, %lld MB of log text, %lld rows)\n", qint64(view->document().segmentCount()),
                view->document().size() / Mega, view->document().rowCount());
    // The same flood as 1 KiB frames, split into one RECV entry each, in a second window.
    {
        TfrmVelmoraMain framed;
        framed.resize(678, 444);
        framed.show();
        if (!QTest::qWaitForWindowExposed(&framed))
            std::printf("the framed window was not exposed\n");
        framed.findChild<QComboBox *>(QStringLiteral("cbHeaderLength"))->setCurrentIndex(ExcludeHeader);
        framed.findChild<QAction *>(QStringLiteral("menuSplitReceived"))->trigger();
        ResetPeakMemory();
        const qint64 framedBefore = CurrentMemory();
        stalls.reset();
        const qint64 framedNs = windowReader(framed, 1024);
        const double framedRate = rate(Total, framedNs);
        std::printf("main window splits the flood into 1 KiB frames (%lld entries):\n",
                    qint64(framed.log()->document().segmentCount()));
        report("  frame throughput vs block mode", framedRate, "MB/s", framedRate / logRate, ">= 0.5",
               framedNs > 0 && framedRate >= logRate / 2);
        report("  worst event-loop stall", double(stalls.worstMs()), "ms", -1, "<= 50 ms", stalls.worstMs() <= 50);
        const double framedPerByte = double(PeakMemory() - framedBefore) / double(Total);
        report("  peak memory growth per byte", framedPerByte, "bytes", -1, "<= 1.5", framedPerByte <= 1.5);
        // What starting a save of a log of many small entries holds the GUI thread for.
        QElapsedTimer snap;
        snap.start();
        const LogSnapshot snapshot = framed.log()->document().snapshot();
        std::printf("  snapshot for a save, GUI thread  %10lld ms       (%lld MB of text)\n", snap.elapsed(),
                    snapshot.size() / Mega);
    }
    if (framesOnly)
        return missedTarget ? 1 : 0;
    saveFigures(view->document());
    editFigures(*view);
    saveStallFigures(stalls);

    // The log alone, reading straight into its store.
    {
        LogView direct;
        direct.resize(660, 300);
        direct.show();
        ResetPeakMemory();
        const qint64 directBefore = CurrentMemory();
        stalls.reset();
        const qint64 directNs = directReader(direct);
        const double directRate = rate(Total, directNs);
        std::printf("log view alone, reading straight into its store (reserveDump, commitDump):\n");
        report("  throughput vs keeping reader", directRate, "MB/s", directRate / keepRate, ">= 0.5",
               directNs > 0 && directRate >= keepRate / 2);
        report("  worst event-loop stall", double(stalls.worstMs()), "ms", -1, "<= 50 ms", stalls.worstMs() <= 50);
        const double directPerByte = double(PeakMemory() - directBefore) / double(Total);
        report("  peak memory growth per byte", directPerByte, "bytes", -1, "<= 1.5", directPerByte <= 1.5);
    }

    // The log alone, fed 64 KiB entries as fast as the event loop turns.
    LogView entries;
    entries.resize(660, 300);
    entries.show();
    stalls.reset();
    const qint64 entriesNs = logEntries(entries);
    std::printf("log view alone, 64 KiB RECV entries, 16 to an event-loop turn:\n");
    report("  appended", rate(Total, entriesNs), "MB/s", -1, ">= 1000 MB/s", rate(Total, entriesNs) >= 1000);
    report("  worst event-loop stall", double(stalls.worstMs()), "ms", -1, "<= 50 ms", stalls.worstMs() <= 50);

    sustainedFigures(stalls);
    std::printf("machine load (1, 5, 15 min): %s at the start, %s at the end\n", loadAtStart.constData(),
                loadAverage().constData());
    if (missedTarget)
        std::printf("a target was missed\n");
    return missedTarget ? 1 : 0;
}
