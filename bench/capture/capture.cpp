// capture save: a log of 1 GiB of text written as a pcapng capture on the save's worker, beside plain writes
// of as many bytes to the same folder, and the worst stall of the event loop while the capture is written.
#include "core/logtext.h"
#include "log/capturefile.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"
#include "../flood/floodtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <time.h>
#include <unistd.h>

using namespace velmora;

namespace {

bool missedGoal = false;

void report(const char *what, double value, const char *unit, const char *goal, bool met)
{
    missedGoal = missedGoal || !met;
    std::printf("%-44s %10.2f %-6s %-12s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

// Processor time of the whole process: the capture's own work, apart from what the machine gave to others.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Two connections taking turns, each entry `size` bytes, a SEND after every three RECV entries.
void fill(LogDocument &log, qint64 textSize, int size)
{
    const Endpoints a{QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000};
    const Endpoints b{QStringLiteral("::1"), 40002, QStringLiteral("::1"), 7001};
    log.appendEntry("[2026/12/13 10:00:00.000] " + ConnectedEntryText(a));
    log.appendEntry("[2026/12/13 10:00:00.001] " + ConnectedEntryText(b));
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 131 + i / 7);
    for (qint64 n = 0; log.size() < textSize; ++n) {
        bytes[n % size] = char(n);
        const Endpoints &e = (n / 4) % 2 ? b : a;
        const QByteArray stamp = "[2026/12/13 10:" + QByteArray::number(n / 60000 % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(n / 1000 % 60).rightJustified(2, '0') + '.' + QByteArray::number(n % 1000).rightJustified(3, '0') + "] ";
        if (n % 4 == 3)
            log.appendDumpEntry(stamp + SendEntryHead(e, size), bytes);
        else
            log.appendDumpEntry(stamp + RecvEntryHead(e, size), bytes);
    }
}

struct Save {
    double seconds = 0;
    qint64 bytes = 0;
    qint64 worstStallMs = 0;
};

// The capture as File > Save Capture... writes it: snapshot and start on this thread, the rest on the worker.
Save captureOnce(const LogDocument &log, const QString &path)
{
    BackgroundDumpSave save;
    StallMeter stalls;
    QEventLoop loop;
    QElapsedTimer clock;
    // Started from the event loop, so a stall of the start counts too.
    QTimer::singleShot(20, &loop, [&] {
        stalls.reset();
        clock.start();
        save.start(CaptureContent(log.snapshot()), log.size(), path, &loop, [&](std::exception_ptr error) {
            if (error)
                std::printf("capture failed\n");
            loop.quit();
        });
    });
    loop.exec();
    Save s;
    s.seconds = clock.nsecsElapsed() / 1e9;
    s.worstStallMs = stalls.worstMs();
    s.bytes = QFileInfo(path).size();
    return s;
}

// Takes bytes and drops them: the capture's own work, without the file system's.
class NullDevice : public QIODevice
{
public:
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};

// Plain writes of `bytes` in blocks of 4 MiB, the way a file is written at its fastest from one buffer.
double plainOnce(qint64 bytes, const QString &path)
{
    const qint64 block = 4 * 1024 * 1024;
    const QByteArray buffer(block, 'p');
    QElapsedTimer clock;
    clock.start();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1e9;
    for (qint64 done = 0; done < bytes; done += block)
        f.write(buffer.constData(), std::min(block, bytes - done));
    f.close();
    return clock.nsecsElapsed() / 1e9;
}

// `intoMemory` > 1 repeats the capture into memory that many times and writes no file, for a profile.
void measure(const char *name, int entrySize, int intoMemory)
{
    constexpr qint64 TextSize = qint64(1) << 30;
    auto log = std::make_unique<LogDocument>();
    fill(*log, TextSize, entrySize);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-capture-XXXXXX"));
    const QString capture = dir.filePath(QStringLiteral("log.pcapng"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    std::printf("capture save, %s: a log of %lld MiB of text, %lld MiB of raw bytes, %lld segments\n", name,
                log->size() >> 20, log->dumpByteCount() >> 20, qint64(log->segmentCount()));
    for (int repeat = 0; repeat < std::max(1, intoMemory); ++repeat) {
        NullDevice null;
        QElapsedTimer clock;
        clock.start();
        const LogSnapshot snapshot = log->snapshot();
        const double snapshotSeconds = clock.nsecsElapsed() / 1e9;
        const double cpu = processCpuSeconds();
        WriteCapture(snapshot, null);
        std::printf("  snapshot %.3f s, capture into memory %.3f s (%.3f s of processor time)\n", snapshotSeconds,
                    clock.nsecsElapsed() / 1e9 - snapshotSeconds, processCpuSeconds() - cpu);
        // Save Dump takes the same snapshot: its text rendered, beside.
        clock.restart();
        snapshot.writeTo(null);
        std::printf("  the same snapshot as a dump into memory %.3f s\n", clock.nsecsElapsed() / 1e9);
    }
    if (intoMemory > 1)
        return;
    std::vector<double> ratios;
    qint64 worstStall = 0;
    for (int run = 0; run < 3; ++run) {
        // Each timed write starts with nothing dirty in the page cache (the log's own file included): the
        // kernel's write-back of earlier gigabytes otherwise lands on one side or the other at random. And
        // with memory the hypervisor backs: on this ballooned virtual machine freed memory goes back to the
        // host within seconds, and a write into the page cache that has to fetch it again ran at 0.5 GB/s
        // instead of 5, on either side, which decided the ratio.
        const auto settle = [] {
            ::sync();
            WarmMemory(qint64(1) << 30, true);
        };
        settle();
        const Save s = captureOnce(*log, capture);
        QFile::remove(capture);
        settle();
        const double p = plainOnce(s.bytes, plain);
        QFile::remove(plain);
        const double captureRate = s.bytes / s.seconds / (1 << 20);
        const double plainRate = s.bytes / p / (1 << 20);
        std::printf("  run %d: capture %lld MiB in %.3f s (%.0f MiB/s), plain writes %.3f s (%.0f MiB/s), ratio %.2f, worst stall %lld ms\n",
                    run + 1, s.bytes >> 20, s.seconds, captureRate, p, plainRate, captureRate / plainRate, s.worstStallMs);
        ratios.push_back(captureRate / plainRate);
        worstStall = std::max(worstStall, s.worstStallMs);
    }
    // The middle run: the page cache's write-back now and then slows one side several times over.
    std::sort(ratios.begin(), ratios.end());
    const double middle = ratios[ratios.size() / 2];
    report(qPrintable(QStringLiteral("capture save (%1): rate / plain writes, middle run").arg(QLatin1String(name))),
           middle, "x", ">= 0.5", middle >= 0.5);
    report(qPrintable(QStringLiteral("capture save (%1): worst stall").arg(QLatin1String(name))), double(worstStall),
           "ms", "<= 50", worstStall <= 50);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "4k" or "64" alone runs only that case, for profiling one of them; a count after it repeats only the
    // capture into memory.
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int intoMemory = argc > 2 ? std::atoi(argv[2]) : 1;
    if (only.isEmpty() || only == "4k")
        measure("4 KiB entries", 4096, intoMemory);
    if (only.isEmpty() || only == "64")
        measure("64-byte entries", 64, intoMemory);
    return missedGoal ? 1 : 0;
}
