// start-up: from the process's start to its main window mapped and painted on an X display, for the
// program with no arguments, beside an empty QMainWindow, alternately in the same run. An X server of the
// bench's own reports each top-level window's map and its first damage (the first pixels the program puts
// there, as a user sees them); the program is then killed, so its settings are never written.
#include "ownxserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using velmora::OwnXServer;

constexpr int Rounds = 3;
constexpr int RunsPerRound = 10;
constexpr double Goal = 1.2;

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0; // a window gone before its damage object was made, or with it
}

// Milliseconds from spawning `command` to the first damage of a top-level window it mapped; -1 on failure.
double timeToWindow(Display *display, int damageEvent, const std::vector<std::string> &command)
{
    const Window root = DefaultRootWindow(display);
    while (XPending(display)) { // events of the previous program
        XEvent e;
        XNextEvent(display, &e);
    }
    const auto start = Clock::now();
    const pid_t pid = spawn(command);
    if (pid == 0)
        return -1;
    std::set<Window> mapped;
    std::vector<Damage> damages;
    double took = -1;
    const auto deadline = start + std::chrono::seconds(30);
    while (took < 0 && Clock::now() < deadline) {
        if (!XPending(display)) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (!XPending(display))
                continue;
        }
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
            // Watched from its creation, before it can be mapped or painted.
            damages.push_back(XDamageCreate(display, e.xcreatewindow.window, XDamageReportNonEmpty));
        } else if (e.type == MapNotify && e.xmap.event == root) {
            mapped.insert(e.xmap.window);
        } else if (e.type == damageEvent + XDamageNotify) {
            const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(e);
            if (mapped.count(d.drawable))
                took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (const Damage d : damages)
        XDamageDestroy(display, d);
    XSync(display, False);
    return took;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// With an argument, times that program (an installed one, say) in place of the one built here.
int main(int argc, char *argv[])
{
    OwnXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "start-up bench: cannot start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // Both programs start in a home of their own, the same for both; the copy of the program keeps its
    // settings file (never written, as it is killed) beside it, away from the build's.
    char home[] = "/tmp/velmora-startup-bench-XXXXXX";
    if (!::mkdtemp(home)) {
        std::perror("start-up bench: no temporary home");
        return 1;
    }
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    const std::string runtime = std::string(home) + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string program = std::string(home) + "/velmora";
    const pid_t copy = spawn({"cp", VELMORA_EXECUTABLE, program});
    int status = 0;
    if (copy == 0 || ::waitpid(copy, &status, 0) != copy || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "start-up bench: cannot copy the program\n");
        return 1;
    }
    if (argc > 1)
        program = argv[1];

    Display *display = XOpenDisplay(server.display().c_str());
    int damageEvent = 0, damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "start-up bench: the X display lacks DAMAGE\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    bool met = true; // in every round
    for (int round = 1; round <= Rounds; ++round) {
        std::vector<double> ours, empty;
        for (int i = 0; i < RunsPerRound + 1; ++i) {
            const double a = timeToWindow(display, damageEvent, {program});
            const double b = timeToWindow(display, damageEvent, {EMPTY_WINDOW_EXECUTABLE});
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "start-up bench: no window (velmora %.1f, empty window %.1f)\n", a, b);
                return 1;
            }
            if (i > 0) { // the first pair warms the page cache
                ours.push_back(a);
                empty.push_back(b);
            }
        }
        const double m = median(ours), e = median(empty);
        met = met && m / e <= Goal;
        std::printf("start-up, round %d of %d, %d runs each, start to the window painted: velmora median %.1f ms "
                    "(best %.1f), empty QMainWindow median %.1f ms (best %.1f), ratio %.2f (goal at most %.1f)\n",
                    round, Rounds, RunsPerRound, m, *std::min_element(ours.begin(), ours.end()), e,
                    *std::min_element(empty.begin(), empty.end()), m / e, Goal);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::printf("start-up: %s\n", met ? "goal met in every round" : "goal MISSED");
    return 0;
}
