// Find in a log of 1 GiB of text: the log's sliced search beside memmem over the same text in memory, and the
// same search run by the log's find bar in a live event loop, for the worst stall and the time to "not found".
#include "log/findbar.h"
#include "log/logdocument.h"
#include "log/logsearch.h"
#include "log/logview.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string.h>
#include <time.h>

using namespace velmora;

namespace {

bool missedGoal = false;

void report(const char *what, double value, const char *unit, const char *goal, bool met)
{
    missedGoal = missedGoal || !met;
    std::printf("%-40s %10.1f %-6s %-16s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

// The log's file pages this process holds, in MiB (file-backed resident memory).
qint64 residentFileMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("RssFile:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() >> 10;
    }
    return -1;
}

// This thread's processor time: a slice's own work, apart from time the machine gave to others.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Run {
    double seconds = 0;
    double worstStepMs = 0;
    double worstStepCpuMs = 0;
    LogSearch::State state = LogSearch::State::Idle;
};

// The search as the view runs it, without the view: steps of about 10 ms until it ends.
Run search(const LogDocument &doc, const QByteArray &needle, LogSearch::Mode mode, bool ignoreCase)
{
    LogSearch s;
    Run run;
    QElapsedTimer total, step;
    total.start();
    s.start(doc, needle, mode, ignoreCase, 0, false);
    while (s.state() == LogSearch::State::Running) {
        step.start();
        const double cpu = threadCpuMs();
        s.step(doc, 10);
        run.worstStepMs = std::max(run.worstStepMs, step.nsecsElapsed() / 1e6);
        run.worstStepCpuMs = std::max(run.worstStepCpuMs, threadCpuMs() - cpu);
    }
    run.seconds = total.nsecsElapsed() / 1e9;
    run.state = s.state();
    return run;
}

// The find bar's search of an absent text from the top of the log, in the event loop: the time until the bar
// says so, and the longest the loop went without turning (gaps between ticks of a 5 ms timer).
Run searchInView(LogView &view, const QString &text, bool bytes)
{
    view.setCaretPosition(0);
    view.showFind();
    FindBar *bar = view.findBar();
    bar->findChild<QLineEdit *>()->setText(text);
    bar->findChild<QComboBox *>()->setCurrentIndex(bytes ? 1 : 0);
    auto *status = bar->findChild<QLabel *>(QStringLiteral("findStatus"));
    Run run;
    QEventLoop loop;
    QElapsedTimer total, sinceTick;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        run.worstStepMs = std::max(run.worstStepMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.start();
        if (status->text() != QStringLiteral("Searching..."))
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    total.start();
    sinceTick.start();
    ticks.start(5);
    view.find();
    loop.exec();
    run.seconds = total.nsecsElapsed() / 1e9;
    run.state = status->text() == QStringLiteral("Not found") ? LogSearch::State::NotFound : LogSearch::State::Idle;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr qint64 TextSize = qint64(1) << 30;
    LogView view;
    view.resize(800, 600);
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xFF);
    for (int n = 0; view.document().size() < TextSize; ++n) {
        if (n % 8 == 0)
            view.document().appendEntry("[2026/01/02 03:04:05.678] Socket connected. LocalPort: 34214");
        bytes[n % bytes.size()] = char(n);
        view.document().appendDumpEntry("[2026/01/02 03:04:05.678] RECV 127.0.0.1:5000 65536 bytes", bytes);
    }
    view.show();
    // The window and its find bar painted once, as in a program that has been running: the stalls measured
    // below are the search's, not a first paint's (fonts and styles loaded on first use).
    view.showFind();
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const LogDocument &doc = view.document();
    const QByteArray text = doc.text();
    std::printf("find: a log of %lld MiB of text (%lld MiB of raw dump bytes, %lld segments)\n",
                qint64(text.size() >> 20), doc.dumpByteCount() >> 20, qint64(doc.segmentCount()));

    const QByteArray absent("no such text anywhere");
    QElapsedTimer t;
    double memmemSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        t.start();
        const void *hit = memmem(text.constData(), size_t(text.size()), absent.constData(), size_t(absent.size()));
        memmemSeconds = std::min(memmemSeconds, t.nsecsElapsed() / 1e9);
        if (hit)
            return 2;
    }
    const double memmemRate = text.size() / memmemSeconds / 1e6;
    std::printf("%-40s %10.1f MB/s\n", "memmem over the text in memory", memmemRate);

    // The best of three, as for memmem: on shared cores a single run mostly measures the neighbours.
    Run plain = search(doc, absent, LogSearch::Mode::Text, false);
    for (int i = 0; i < 2; ++i) {
        const Run again = search(doc, absent, LogSearch::Mode::Text, false);
        plain.seconds = std::min(plain.seconds, again.seconds);
        plain.worstStepMs = std::max(plain.worstStepMs, again.worstStepMs);
        plain.worstStepCpuMs = std::max(plain.worstStepCpuMs, again.worstStepCpuMs);
    }
    const Run folded = search(doc, absent, LogSearch::Mode::Text, true);
    const Run raw = search(doc, "\xDE\xAD\xBE\xEF\x00\x11", LogSearch::Mode::Bytes, false);
    const Run viewText = searchInView(view, QString::fromLatin1(absent), false);
    const Run viewBytes = searchInView(view, QStringLiteral("DE AD BE EF 00 11"), true);
    for (const Run &r : {plain, folded, raw, viewText, viewBytes}) {
        if (r.state != LogSearch::State::NotFound)
            return 2;
    }
    const double plainRate = text.size() / plain.seconds / 1e6;
    char goal[32];
    std::snprintf(goal, sizeof goal, ">= %.0f (0.25)", memmemRate * 0.25);
    std::printf("%-40s %10.1f MB/s   ratio %.2f\n", "text search, exact case", plainRate, plainRate / memmemRate);
    report("  rate against memmem", plainRate, "MB/s", goal, plainRate >= memmemRate * 0.25);
    std::printf("%-40s %10.1f MB/s   ratio %.2f\n", "text search, ignoring case", text.size() / folded.seconds / 1e6,
                text.size() / folded.seconds / 1e6 / memmemRate);
    std::printf("%-40s %10.1f MB/s   (of raw bytes; %.2f s)\n", "bytes search", doc.dumpByteCount() / raw.seconds / 1e6,
                raw.seconds);
    report("absent text, any case, searched in", folded.seconds * 1000, "ms", "<= 1000", folded.seconds <= 1.0);
    report("find bar: absent text reported after", viewText.seconds * 1000, "ms", "<= 1000", viewText.seconds <= 1.0);
    report("find bar: absent bytes reported after", viewBytes.seconds * 1000, "ms", "<= 1000", viewBytes.seconds <= 1.0);
    const double worstStep = std::max({plain.worstStepMs, folded.worstStepMs, raw.worstStepMs});
    // A slice's wall time holds whatever the machine gave to others meanwhile; its processor time is its own.
    std::printf("%-40s %10.1f ms     (wall time; its own work at most %.1f ms of processor time)\n",
                "worst search slice (10 ms budget)", worstStep,
                std::max({plain.worstStepCpuMs, folded.worstStepCpuMs, raw.worstStepCpuMs}));
    const double worstStall = std::max(viewText.worstStepMs, viewBytes.worstStepMs);
    report("find bar: worst event-loop stall", worstStall, "ms", "<= 50", worstStall <= 50);
    std::printf("%-40s %10.1f ms     (text %.1f, bytes %.1f)\n", "  per search", worstStall, viewText.worstStepMs, viewBytes.worstStepMs);
    // What the searches read of the log's pages stays resident only until the log takes more: the store
    // drops filled pages again as it starts new ones (docs/log-design.md).
    const qint64 residentAfterSearch = residentFileMiB();
    for (int n = 0; n < 1024; ++n)
        view.document().appendDumpEntry("[2026/01/02 03:04:05.678] RECV 127.0.0.1:5000 65536 bytes", bytes);
    std::printf("%-40s %10lld MiB    (%lld MiB after the searches)\n", "file pages resident after 64 MiB more",
                residentFileMiB(), residentAfterSearch);
    // A missed goal is printed, not an exit status: `make bench` goes on to the other benchmarks.
    if (missedGoal)
        std::printf("a goal was missed\n");
    return 0;
}
