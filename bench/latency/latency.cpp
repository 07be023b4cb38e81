// The key latency benchmark: keys typed into the message box of the real main window on an X display while
// a loopback server floods the window's connection, each timed from the key event to the changed pixels of
// the message box on the display, as a user sees it. A thread of its own, on its own X connection, sends
// the keys through XTest and watches the window's damage, so a busy GUI thread cannot hide its own delay.
// A plain program takes the same keys during the same flood first, to read the figures beside. The display
// is an Xvfb the bench starts, or with --use-display the one DISPLAY names.
#include "floodtools.h"
#include "ownxserver.h"

#include "core/packet.h"
#include "log/logdocument.h"
#include "log/logstore.h"
#include "log/logview.h"
#include "net/clientsocket.h"
#include "ui/UMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputEvent>
#include <QMap>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
// Xlib's event names would hide QEvent's.
#undef KeyPress
#undef KeyRelease

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ctime>
#include <memory>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace velmora;

namespace {

using Clock = std::chrono::steady_clock;

qint64 FloodTotal = 4LL << 30;
// A key whose pixels have not changed after this long counts as this late, and the run goes on.
constexpr double GiveUpMs = 5000;

bool missedTarget = false;

void report(const char *what, double value, const char *unit, const char *target, bool met)
{
    missedTarget = missedTarget || !met;
    std::printf("%-40s %10.1f %-6s %-12s %s\n", what, value, unit, target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// Where the message box lies in its top-level X window.
struct Target {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Sends keys at random moments and times each to the first change of the target's pixels.
class KeyProbe
{
public:
    explicit KeyProbe(const Target &target)
        : m_target(target)
    {
        m_display = XOpenDisplay(nullptr);
        int error = 0, major = 0, minor = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &error)
            || !XTestQueryExtension(m_display, &error, &error, &major, &minor))
            qFatal("key latency: the X display lacks XTest or DAMAGE");
        m_damage = XDamageCreate(m_display, target.window, XDamageReportRawRectangles);
        m_keys[0] = XKeysymToKeycode(m_display, XK_a);
        m_keys[1] = XKeysymToKeycode(m_display, XK_BackSpace);
        XSync(m_display, False);
    }
    ~KeyProbe()
    {
        XDamageDestroy(m_display, m_damage);
        XCloseDisplay(m_display);
    }

    struct Key {
        Clock::time_point sent;
        double ms = GiveUpMs;   // to the changed pixels
        bool during = false;    // sent and shown while `running` held
    };
    // One key, typed `gapMs` from now.
    Key typeKey(int gapMs, const std::atomic<bool> &running)
    {
        drainFor(gapMs);
        std::vector<char> before = grab();
        const bool during = running.load();
        const Clock::time_point sent = Clock::now();
        const KeyCode key = m_keys[m_next++ % 2];
        XTestFakeKeyEvent(m_display, key, True, CurrentTime);
        XTestFakeKeyEvent(m_display, key, False, CurrentTime);
        XFlush(m_display);
        for (;;) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            if (ms >= GiveUpMs)
                return {sent, GiveUpMs, during && running.load()};
            if (!waitForDamage(int(GiveUpMs - ms) + 1))
                continue;
            if (grab() != before)
                return {sent, std::chrono::duration<double, std::milli>(Clock::now() - sent).count(),
                        during && running.load()};
        }
    }

private:
    // Pixels of the message box as the display shows them now.
    std::vector<char> grab()
    {
        XImage *image = XGetImage(m_display, m_target.window, m_target.x, m_target.y, unsigned(m_target.width),
                                  unsigned(m_target.height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::vector<char> pixels(image->data, image->data + size_t(image->bytes_per_line) * size_t(image->height));
        XDestroyImage(image);
        return pixels;
    }

    bool touchesTarget(const XDamageNotifyEvent &e) const
    {
        const XRectangle &r = e.area;
        return r.x < m_target.x + m_target.width && r.x + r.width > m_target.x && r.y < m_target.y + m_target.height
            && r.y + r.height > m_target.y;
    }

    // Waits at most `ms` for damage that touches the target; true when some came.
    bool waitForDamage(int ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        bool touched = false;
        while (!touched) {
            while (XPending(m_display)) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == m_damageEvent + XDamageNotify)
                    touched = touched || touchesTarget(reinterpret_cast<const XDamageNotifyEvent &>(e));
            }
            if (touched)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
        return true;
    }

    // Lets `ms` pass, taking the damage that comes meanwhile.
    void drainFor(int ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        for (auto left = end - Clock::now(); left.count() > 0; left = end - Clock::now())
            waitForDamage(int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    }

    Target m_target;
    Display *m_display = nullptr;
    Damage m_damage = 0;
    int m_damageEvent = 0;
    KeyCode m_keys[2] = {};
    unsigned m_next = 0;
};

// Notes when each key press reaches the GUI thread and when the repaint after it ends. With --probe it is
// also the event-loop stall probe: it times each event delivered at the outermost level and keeps the
// long ones by kind and receiver, wall and thread CPU time, to name what holds the loop when a key is late.
class ProbedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress) {
            m_keys.push_back({Clock::now(), {}, static_cast<QInputEvent *>(event)->timestamp()});
            m_awaitingPaint = true;
        }
        ++m_depth;
        const Clock::time_point start = Clock::now();
        const qint64 cpuStart = m_on ? threadCpuNs() : 0;
        const bool result = QApplication::notify(receiver, event);
        const Clock::time_point end = Clock::now();
        --m_depth;
        if (type == QEvent::UpdateRequest && std::exchange(m_awaitingPaint, false))
            m_keys.back().painted = end;
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        if (m_on && ms >= 2) {
            QByteArray what = QByteArray::number(int(type)) + ' ' + receiver->metaObject()->className();
            if (!receiver->objectName().isEmpty())
                what += ' ' + receiver->objectName().toLatin1();
            Long &l = m_long[what];
            ++l.count;
            const double cpuMs = double(threadCpuNs() - cpuStart) / 1e6;
            if (ms > l.worst) {
                l.worst = ms;
                l.worstsCpu = cpuMs;
            }
            l.worstCpu = qMax(l.worstCpu, cpuMs);
        }
        return result;
    }
    void setProbing(bool on) { m_on = on; }

    // When each key press reached the GUI thread, and when the window's next repaint after it ended.
    struct KeyPath {
        Clock::time_point delivered, painted;
        quint64 serverMs = 0;   // the X server's time of the event: milliseconds of the monotonic clock
    };
    std::vector<KeyPath> takeKeys()
    {
        m_awaitingPaint = false;
        return std::exchange(m_keys, {});
    }

    void print() const
    {
        std::printf("  events of 2 ms or more on the GUI thread (type, receiver: count, worst and its thread CPU time, "
                    "most thread CPU time):\n");
        for (auto it = m_long.cbegin(); it != m_long.cend(); ++it)
            std::printf("    %-46s %6d %8.1f ms %8.1f ms %8.1f ms\n", it.key().constData(), it->count, it->worst,
                        it->worstsCpu, it->worstCpu);
    }

private:
    struct Long {
        int count = 0;
        double worst = 0;
        double worstsCpu = 0;
        double worstCpu = 0;
    };
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    int m_depth = 0;
    bool m_on = false;
    std::vector<KeyPath> m_keys;
    bool m_awaitingPaint = false;
    QMap<QByteArray, Long> m_long;
};

struct Figures {
    std::vector<double> ms;
    // Of the slowest key: from the key's request to the X server's event, on to the GUI thread, from there
    // to the end of the repaint, and from there to the pixels seen changed.
    double worstParts[4] = {-1, -1, -1, -1};
    qint64 worstStallMs = 0;
    double floodMBps = 0;   // of the whole flood, or up to the last key when it outlasted the keys
    qint64 logged = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The main window, or the plain program beside it: a bare window with a text box, whose event loop reads
// the flood a megabyte a turn and writes it to a file, the least a program that keeps a flood does.
enum class Subject { Velmora, Plain };

// A fresh window with the focus in its text box; `keys` keys typed without a flood (total 0), or keys
// typed from the first to the last byte of a flood of `total` bytes.
Figures measure(Subject subject, int keys, qint64 total, std::mt19937 &random, int frameSize = 0)
{
    Figures figures;
    std::unique_ptr<QWidget> owner;
    TfrmVelmoraMain *main = nullptr;
    QPlainTextEdit *box = nullptr;
    if (subject == Subject::Velmora) {
        auto w = std::make_unique<TfrmVelmoraMain>();
        main = w.get();
        box = w->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"));
        owner = std::move(w);
    } else {
        owner = std::make_unique<QWidget>();
        box = new QPlainTextEdit(owner.get());
        box->setGeometry(8, 40, 660, 116);
    }
    QWidget &window = *owner;
    window.resize(678, 444);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("key latency: the window was not exposed");
    window.activateWindow();
    box->setFocus();
    if (!QTest::qWaitForWindowActive(&window) || !QTest::qWaitFor([&] { return box->hasFocus(); }))
        qFatal("key latency: the text box did not take the focus");
    const qreal ratio = window.devicePixelRatio();
    const QPoint at = box->mapTo(&window, QPoint(0, 0));
    const Target target{Window(window.winId()), int(at.x() * ratio), int(at.y() * ratio), int(box->width() * ratio),
                        int(box->height() * ratio)};

    std::unique_ptr<FloodServer> server;
    // The prober types while this is set: from the flood's first read to its last byte.
    std::atomic<bool> running{total == 0};
    std::atomic<bool> ended{false};
    StallMeter stalls;
    QElapsedTimer clock;
    qint64 floodNs = 0;
    // Told after each read how much has come.
    const auto afterRead = [&](qint64 got) {
        if (!ended && got >= total) {
            ended = true;
            running = false;
            floodNs = clock.nsecsElapsed();
        } else if (!ended) {
            running = true;
        }
    };
    TClientSocket *socket = main ? main->socket() : nullptr;
    const LogDocument *log = main ? &main->log()->document() : nullptr;
    // The plain program's reader.
    int fd = -1;
    int file = -1;
    qint64 got = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> startFlood;
    if (total > 0) {
        if (main && frameSize > 0) {
            window.findChild<QComboBox *>(QStringLiteral("cbHeaderLength"))->setCurrentIndex(ExcludeHeader);
            window.findChild<QAction *>(QStringLiteral("menuSplitReceived"))->trigger();
            box->setFocus();
        }
        server = std::make_unique<FloodServer>(total, frameSize);
        if (main) {
            const auto handler = socket->OnRead;
            socket->OnRead = [&, handler] {
                handler();
                afterRead(log->dumpByteCount());
            };
            socket->setHost(QStringLiteral("127.0.0.1"));
            socket->setPort(server->port());
            startFlood = [&] { socket->BeginConnect(); };
        } else {
            startFlood = [&] {
                QByteArray name = QFile::encodeName(LogStore::folder()) + "/velmora-bench-XXXXXX";
                file = ::mkostemp(name.data(), O_CLOEXEC);
                if (file >= 0)
                    ::unlink(name.constData());
                fd = ConnectLoopback(server->port());
                notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
                QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [&] {
                    const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
                    if (n > 0 && ::pwrite(file, buffer.constData(), size_t(n), got) == n)
                        got += n;
                    else if (n != -1 || errno != EAGAIN)
                        notifier->setEnabled(false);
                    afterRead(got);
                });
            };
        }
    }

    // Keys at random moments: gaps of 5 to 100 ms, so each lands somewhere in the paint and read cycle.
    std::vector<int> gaps(size_t(keys) * 4 + (total >> 20));
    std::uniform_int_distribution<int> gap(5, 100);
    for (int &g : gaps)
        g = gap(random);
    std::atomic<bool> done{false};
    std::vector<KeyProbe::Key> keysSent;
    auto *app = static_cast<ProbedApplication *>(QCoreApplication::instance());
    app->takeKeys();
    std::thread prober([&] {
        KeyProbe probe(target);
        keysSent.reserve(gaps.size());
        size_t i = 0;
        // During a flood the keys go on to its end, so its last gigabytes, whose pages meet the system's
        // limit on unwritten file data, have their keys too.
        const Clock::time_point start = Clock::now();
        while (i < gaps.size() && (total > 0 || int(keysSent.size()) < keys) && !ended) {
            if (!running) {   // not yet connected
                if (Clock::now() - start > std::chrono::seconds(30))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            keysSent.push_back(probe.typeKey(gaps[i++], running));
        }
        done = true;
    });
    stalls.reset();
    clock.start();
    if (startFlood)
        startFlood();
    // The prober ends on its own: its keys are counted and each gives up after a few seconds.
    while (!done)
        QTest::qWait(5);
    prober.join();
    const std::vector<ProbedApplication::KeyPath> paths = app->takeKeys();
    double worst = -1;
    for (size_t k = 0; k < keysSent.size(); ++k) {
        const KeyProbe::Key &key = keysSent[k];
        if (!key.during)
            continue;
        figures.ms.push_back(key.ms);
        // Each key press the prober sent reaches the window once, in order.
        if (key.ms > worst && paths.size() == keysSent.size() && paths[k].painted.time_since_epoch().count() > 0) {
            worst = key.ms;
            const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
            // The server's time has whole milliseconds and wraps at 32 bits.
            const qint32 toServer = qint32(quint32(paths[k].serverMs) - quint32(quint64(ms(key.sent.time_since_epoch()))));
            const double toGui = ms(paths[k].delivered - key.sent);
            figures.worstParts[0] = qBound(0.0, double(toServer), toGui);
            figures.worstParts[1] = toGui - figures.worstParts[0];
            figures.worstParts[2] = ms(paths[k].painted - paths[k].delivered);
            figures.worstParts[3] = key.ms - toGui - figures.worstParts[2];
        }
    }
    figures.worstStallMs = stalls.worstMs();
    if (total > 0) {
        figures.logged = log ? log->dumpByteCount() : got;
        if (floodNs == 0)
            floodNs = clock.nsecsElapsed();
        figures.floodMBps = double(figures.logged) / 1e6 / (double(floodNs) / 1e9);
        // The rest of the flood is not measured.
        if (socket)
            socket->CloseConnection();
        notifier.reset();
        for (int f : {fd, file})
            if (f >= 0)
                ::close(f);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // An X server of its own unless --use-display: the keys go to whichever window has the focus, and on the
    // user's desktop that may not stay the bench's.
    OwnXServer xserver;
    bool useDisplay = false;
    for (int i = 1; i < argc; ++i)
        useDisplay = useDisplay || std::strcmp(argv[i], "--use-display") == 0;
    if (!useDisplay || !std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        if (!xserver.start()) {
            std::printf("key latency: cannot start Xvfb (apt-get install xvfb)\n");
            return 1;
        }
        ::setenv("DISPLAY", xserver.display().c_str(), 1);
    }
    // A real X display, whatever platform the bench runner names.
    qputenv("QT_QPA_PLATFORM", "xcb");
    ProbedApplication app(argc, argv);
    app.setProbing(app.arguments().contains(QStringLiteral("--probe")));
    // A blinking caret changes the box's pixels on its own.
    QApplication::setCursorFlashTime(0);
    int keys = 100;
    const int keysArg = int(app.arguments().indexOf(QStringLiteral("--keys")));
    if (keysArg > 0 && keysArg + 1 < app.arguments().size())
        keys = app.arguments().at(keysArg + 1).toInt();
    // --frames N: the flood as frames of N bytes with a length header, logged one entry a frame.
    const int framesArg = int(app.arguments().indexOf(QStringLiteral("--frames")));
    const int frameSize = framesArg > 0 && framesArg + 1 < app.arguments().size() ? app.arguments().at(framesArg + 1).toInt() : 0;
    // --mib N: a flood of N MiB, to study a case (the figure is judged on 4 GiB).
    const int mibArg = int(app.arguments().indexOf(QStringLiteral("--mib")));
    if (mibArg > 0 && mibArg + 1 < app.arguments().size())
        FloodTotal = app.arguments().at(mibArg + 1).toLongLong() << 20;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("key latency: at least %d keys into the message box during a %lld MiB flood%s, display %s (seed %u)\n",
                keys, FloodTotal >> 20, frameSize > 0 ? qPrintable(QStringLiteral(" of %1-byte frames").arg(frameSize)) : "",
                std::getenv("DISPLAY"), seed);

    // The log's file takes the whole flood, and is gone with its window.
    struct statvfs fs {};
    const QString folder = LogStore::folder();
    QDir().mkpath(folder);
    const qint64 room = ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 ? qint64(fs.f_bavail) * qint64(fs.f_frsize) : 0;
    if (room < FloodTotal + (1LL << 30)) {
        report("key latency during the flood, worst", 0, "ms", "not run: disk", false);
        return 1;
    }

    const auto worstOf = [](const std::vector<double> &v) { return v.empty() ? GiveUpMs : *std::max_element(v.begin(), v.end()); };
    for (const Subject subject : {Subject::Plain, Subject::Velmora}) {
        const Figures idle = measure(subject, qMax(10, keys / 5), 0, random);
        std::printf("%-14s no flood: median %5.1f ms, worst %5.1f ms (%zu keys)\n",
                    subject == Subject::Plain ? "plain program," : "main window,", median(idle.ms), worstOf(idle.ms),
                    idle.ms.size());
    }
    // Floods in fresh windows until enough keys were typed during them, the plain program's first.
    double plainWorst = 0;
    for (const Subject subject : {Subject::Plain, Subject::Velmora}) {
        const char *name = subject == Subject::Plain ? "plain program" : "main window";
        std::vector<double> all;
        qint64 worstStall = 0;
        for (int flood = 0; flood < 8 && int(all.size()) < keys; ++flood) {
            const Figures f = measure(subject, keys, FloodTotal, random, frameSize);
            all.insert(all.end(), f.ms.begin(), f.ms.end());
            worstStall = qMax(worstStall, f.worstStallMs);
            std::printf("  %s, flood %d: %zu keys, worst %.1f ms, median %.1f ms, worst event-loop stall %lld ms; %lld "
                        "MiB at %.0f MB/s\n",
                        name, flood + 1, f.ms.size(), worstOf(f.ms), median(f.ms), f.worstStallMs, f.logged >> 20,
                        f.floodMBps);
            if (f.worstParts[0] >= 0)
                std::printf("    slowest key: %.1f ms to the X server's key event, %.1f ms on to the GUI thread, %.1f ms "
                            "there to the end of the repaint, %.1f ms on to the display\n",
                            f.worstParts[0], f.worstParts[1], f.worstParts[2], f.worstParts[3]);
        }
        const double worst = worstOf(all);
        if (subject == Subject::Plain) {
            plainWorst = worst;
            std::printf("%-40s %10.1f ms     worst %.1f ms (%zu keys; worst event-loop stall %lld ms)\n",
                        "plain program during the flood, median", median(all), worst, all.size(), worstStall);
            continue;
        }
        std::printf("%-40s %10.1f ms\n", "key latency during the flood, median", median(all));
        report("key latency during the flood, worst", worst, "ms", "<= 50 ms", int(all.size()) >= keys && worst <= 50);
        std::printf("  (%zu keys; worst event-loop stall %lld ms; worst %.2fx the plain program's)\n", all.size(),
                    worstStall, worst / qMax(plainWorst, 0.1));
    }
    if (app.arguments().contains(QStringLiteral("--probe")))
        app.print();
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("machine load (1, 5, 15 min): %s", load.readAll().constData());
    return missedTarget ? 1 : 0;
}
