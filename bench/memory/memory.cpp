// Entries in memory: ten million 16-byte SEND entries, and ten million 16-byte RECV frames, each into a fresh
// log in a process of its own; the resident memory each adds per entry beyond the empty log, and Find of an
// absent text over the whole log beside memmem over the same text in memory.
#include "../flood/floodtools.h"

#include "core/endpoints.h"
#include "core/logtext.h"
#include "log/logdocument.h"
#include "log/logsearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string.h>
#include <vector>

using namespace velmora;

namespace {

constexpr qint64 Entries = 10'000'000;
constexpr int FrameSize = 16;
// What one read of a flood of frames takes, as the receiving side reads it.
constexpr qint64 ReadSize = 1 << 20;

// A fresh timestamp every so many entries, as a clock with millisecond steps gives.
QByteArray timestamp(qint64 n)
{
    const qint64 ms = n / 256;
    char out[32];
    std::snprintf(out, sizeof out, "2026/01/02 03:%02lld:%02lld.%03lld", (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
    return out;
}

Endpoints endpoints()
{
    return {QStringLiteral("127.0.0.1"), 40312, QStringLiteral("127.0.0.1"), 5000};
}

void fillSends(LogDocument &doc)
{
    const QByteArray sendHead = SendEntryHead(endpoints(), FrameSize);
    QByteArray bytes(FrameSize, Qt::Uninitialized);
    QByteArray head;
    for (qint64 n = 0; n < Entries; ++n) {
        if (n % 256 == 0)
            head = LogLine(timestamp(n), sendHead);
        std::memcpy(bytes.data(), &n, sizeof n);
        doc.appendDumpEntry(head, bytes);
    }
}

// As the receiving side does it: the read lands in the log's store, then one entry per frame in one commit.
void fillFrames(LogDocument &doc)
{
    const QByteArray recvHead = RecvEntryHead(endpoints(), 0).chopped(1);
    const qint64 perRead = ReadSize / FrameSize;
    QByteArray heads;
    std::vector<LogDocument::DumpPart> parts;
    for (qint64 n = 0; n < Entries; n += perRead) {
        const qint64 frames = std::min(perRead, Entries - n);
        const std::span<char> room = doc.reserveDump(frames * FrameSize);
        for (qint64 i = 0; i < frames; ++i) {
            const qint64 k = n + i;
            std::memcpy(room.data() + i * FrameSize, &k, sizeof k);
            std::memset(room.data() + i * FrameSize + 8, 0x41, FrameSize - 8);
        }
        const QByteArray head = LogLine(timestamp(n), recvHead) + QByteArray::number(FrameSize);
        heads.resize(0);
        parts.clear();
        heads.reserve(frames * head.size());
        for (qint64 i = 0; i < frames; ++i) {
            const qsizetype at = heads.size();
            heads.append(head);
            parts.push_back({FrameSize, QByteArrayView(heads).sliced(at, head.size())});
        }
        doc.commitDumpParts(parts);
        doc.abandonDump();
    }
}

double bestSearchSeconds(const LogDocument &doc, const QByteArray &needle)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        LogSearch s;
        QElapsedTimer t;
        t.start();
        s.start(doc, needle, LogSearch::Mode::Text, false, 0, false);
        while (s.state() == LogSearch::State::Running)
            s.step(doc, 10);
        if (s.state() != LogSearch::State::NotFound)
            return -1;
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// One phase in this process: prints "<bytes per entry> <entries/s> <search MB/s> <memmem MB/s>".
int runPhase(bool frames)
{
    LogDocument doc;
    // The empty log as a window has it, its first page of the store in place.
    doc.appendEntry("[2026/01/02 03:04:05.678] Socket connected. LocalPort: 40312");
    const qint64 before = CurrentMemory();
    QElapsedTimer t;
    t.start();
    if (frames)
        fillFrames(doc);
    else
        fillSends(doc);
    const double fillSeconds = t.nsecsElapsed() / 1e9;
    const qint64 after = CurrentMemory();
    // Where the memory went (anonymous or file pages), to study the figure.
    if (qEnvironmentVariableIsSet("VELMORA_BENCH_STATUS")) {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s", status.readAll().constData());
    }

    const QByteArray absent("no such text anywhere");
    const double searchSeconds = bestSearchSeconds(doc, absent);
    if (searchSeconds < 0)
        return 2;
    // memmem over the first 512 MiB of the same text, copied to memory: the rate to compare with.
    const QByteArray text = doc.mid(0, std::min<qint64>(doc.size(), qint64(512) << 20));
    double memmemSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        t.start();
        if (memmem(text.constData(), size_t(text.size()), absent.constData(), size_t(absent.size())))
            return 2;
        memmemSeconds = std::min(memmemSeconds, t.nsecsElapsed() / 1e9);
    }
    std::printf("%.2f %.0f %.1f %.1f %lld %lld\n", double(after - before) / Entries, Entries / fillSeconds,
                doc.size() / searchSeconds / 1e6, text.size() / memmemSeconds / 1e6, doc.size(),
                qint64(doc.segmentCount()));
    return 0;
}

bool missedGoal = false;

void report(const char *what, double value, const char *unit, const char *goal, bool met)
{
    missedGoal = missedGoal || !met;
    std::printf("%-40s %10.2f %-9s %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == QStringLiteral("--phase"))
        return runPhase(args[2] == QStringLiteral("frames"));
    // Each phase in a fresh process, so the second does not reuse what the first freed.
    for (const char *phase : {"sends", "frames"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), {QStringLiteral("--phase"), QString::fromLatin1(phase)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("entries in memory: the %s phase failed\n", phase);
            return 1;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() < 6)
            return 1;
        const double perEntry = f[0].toDouble();
        const double searchRate = f[2].toDouble();
        const double memmemRate = f[3].toDouble();
        std::printf("entries in memory: 10,000,000 %s of 16 bytes (%lld MiB of text, %lld segments), %.0f entries/s\n",
                    std::strcmp(phase, "sends") == 0 ? "SEND entries" : "RECV frames", f[4].toLongLong() >> 20, f[5].toLongLong(), f[1].toDouble());
        report("  resident memory per entry", perEntry, "bytes", "<= 32", perEntry <= 32);
        std::printf("  %-38s %10.1f MB/s\n", "memmem over the text in memory", memmemRate);
        report("  Find of absent text vs memmem", searchRate / memmemRate, "ratio", ">= 0.25", searchRate >= 0.25 * memmemRate);
        std::printf("  %-38s %10.1f MB/s\n", "Find of absent text", searchRate);
    }
    if (missedGoal)
        std::printf("a goal was missed\n");
    return 0;
}
