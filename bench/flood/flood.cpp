// The flood benchmark: a loopback server sends a fixed amount as fast as it can; a plain reader and the
// traffic log take it side by side in one run; then the log is saved and edited.
#include "floodtools.h"

#include "core/logtext.h"
#include "log/dumpfile.h"
#include "log/logview.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr qint64 Total = 256LL * 1024 * 1024;
constexpr qint64 Mega = 1000 * 1000;

double rate(qint64 bytes, qint64 nsecs)
{
    return nsecs > 0 ? double(bytes) / Mega / (double(nsecs) / 1e9) : 0;
}

void report(const char *what, double value, const char *unit, double ratio, const char *target, bool met)
{
    if (ratio >= 0)
        std::printf("%-34s %10.1f %-12s ratio %5.2f  %-14s %s\n", what, value, unit, ratio, target, met ? "met" : "MISSED");
    else
        std::printf("%-34s %10.1f %-12s %-11s  %-14s %s\n", what, value, unit, "", target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// Reads a flood of `Total` bytes with a reused buffer and drops it; returns the nanoseconds taken.
qint64 plainReader()
{
    FloodServer server(Total);
    const int fd = ConnectLoopback(server.port());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 got = 0;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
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
    return LogLine(ts, RecvEntryHead(QStringLiteral("127.0.0.1"), 5000, QStringLiteral("127.0.0.1"), 40000, qint32(length)));
}

// The receive path of the main window, into the log alone: every readable notification reads the bytes
// waiting and appends one RECV entry.
qint64 logReader(LogView &view)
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
        QByteArray bytes(qMax(waiting, 1), Qt::Uninitialized);
        const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
        if (n <= 0) {
            if (n == 0) {
                notifier.setEnabled(false);
                loop.quit();
            }
            return;
        }
        bytes.truncate(n);
        got += n;
        view.appendDumpEntry(recvHead(n), bytes);
    });
    loop.exec();
    const qint64 ns = t.nsecsElapsed();
    ::close(fd);
    return got == Total ? ns : 0;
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
            view.appendDumpEntry(recvHead(bytes.size()), bytes);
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

void saveFigures(const LogDocument &log)
{
    QTemporaryDir dir;
    NullDevice null;
    null.open(QIODevice::WriteOnly);
    QElapsedTimer t;
    t.start();
    log.writeTo(null);
    std::printf("%-34s %10.1f MB/s\n", "render the text (no file)", rate(log.size(), t.nsecsElapsed()));
    auto plainWrite = [&] {
        const QString plainName = dir.filePath(QStringLiteral("plain.bin"));
        QFile plain(plainName);
        QByteArray block(4 * 1024 * 1024, 'x');
        QElapsedTimer w;
        w.start();
        if (plain.open(QIODevice::WriteOnly)) {
            for (qint64 left = log.size(); left > 0; left -= block.size())
                plain.write(block.constData(), qMin<qint64>(left, block.size()));
            plain.close();
        }
        const qint64 ns = w.nsecsElapsed();
        QFile::remove(plainName);
        return ns;
    };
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
    report("save vs plain writes", r, "x", r, ">= 0.5", r >= 0.5 && sameSize);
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
    report("edit repaint, worst", worst, "ms", -1, "<= 16 ms", worst <= 16);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::printf("flood: %lld MiB from a loopback server\n", Total >> 20);

    const qint64 plainNs = plainReader();
    const double plainRate = rate(Total, plainNs);
    report("plain reader", plainRate, "MB/s", -1, "", plainNs > 0);

    StallMeter stalls;
    auto view = std::make_unique<LogView>();
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->resize(660, 300);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        std::printf("the log view was not exposed\n");

    ResetPeakMemory();
    const qint64 before = CurrentMemory();
    stalls.reset();
    const qint64 logNs = logReader(*view);
    const qint64 worst = stalls.worstMs();
    const qint64 peak = PeakMemory();
    const double logRate = rate(Total, logNs);
    report("log: socket -> RECV entries", logRate, "MB/s", logRate / plainRate, ">= 0.5", logNs > 0 && logRate >= plainRate / 2);
    report("log: worst event-loop stall", double(worst), "ms", -1, "<= 50 ms", worst <= 50);
    const double perByte = double(peak - before) / double(Total);
    report("log: peak memory per byte", perByte, "bytes", -1, "<= 1.5", perByte <= 1.5);
    std::printf("  (%lld entries, %lld MB of log text, rows %lld)\n", view->document().segmentCount(),
                view->document().size() / Mega, view->document().rowCount());
    saveFigures(view->document());
    editFigures(*view);

    view = std::make_unique<LogView>();
    view->resize(660, 300);
    view->show();
    stalls.reset();
    const qint64 entriesNs = logEntries(*view);
    report("log: 64 KiB entries appended", rate(Total, entriesNs), "MB/s", -1, ">= 1000 MB/s", rate(Total, entriesNs) >= 1000);
    report("log: worst event-loop stall", double(stalls.worstMs()), "ms", -1, "<= 50 ms", stalls.worstMs() <= 50);
    return 0;
}
