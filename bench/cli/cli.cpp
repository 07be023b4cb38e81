// command-line round trip: `velmora send --frames 1` of one small packet to a local echo server, from the
// process's start to its exit, set beside the same exchange made by socat, alternately in the same run.
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Enough that the medians hold on a machine busy with other work as well.
constexpr int Repetitions = 100;

// Echoes what each client sends and closes once the client has shut its side, one client at a time.
class EchoServer
{
public:
    EchoServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            std::perror("cli bench: cannot listen on the loopback");
            std::exit(1);
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0 || m_stop)
                    return;
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(c, buffer, sizeof buffer)) > 0)
                    [[maybe_unused]] const ssize_t w = ::write(c, buffer, size_t(n));
                ::close(c);
            }
        });
    }
    ~EchoServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// Milliseconds from spawn to exit; standard input from `input`, output to /dev/null. -1 when it failed.
double timeRun(const std::vector<std::string> &command, const char *input)
{
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    // No display: the command line needs none.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    char inputName[] = "/tmp/velmora-cli-bench-XXXXXX";
    const int fd = ::mkstemp(inputName);
    if (fd < 0 || ::write(fd, "ABCD", 4) != 4) {
        std::perror("cli bench: no input file");
        return 1;
    }
    ::close(fd);

    EchoServer server;
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> velmora {VELMORA_EXECUTABLE, "send", "--frames", "1", "--wait", "5000", "127.0.0.1", port, "41424344"};
    // socat sends its input, shuts its side at the input's end and exits once the server has echoed and closed.
    const std::vector<std::string> socat {"socat", "-t", "5", "-", "TCP:127.0.0.1:" + port};

    std::vector<double> ours, theirs;
    for (int i = 0; i < Repetitions + 2; ++i) {
        const double a = timeRun(velmora, "/dev/null");
        const double b = timeRun(socat, inputName);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "cli bench: a run failed (velmora %.1f, socat %.1f)\n", a, b);
            ::unlink(inputName);
            return 1;
        }
        if (i >= 2) { // the first two warm the page cache
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    ::unlink(inputName);
    const double m = median(ours), s = median(theirs);
    // The best times, least touched by other programs' load, give the ratio that a quiet machine shows.
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestTheirs = *std::min_element(theirs.begin(), theirs.end());
    std::printf("command-line round trip, %d runs each, start to exit: velmora send median %.2f ms (best %.2f), "
                "socat median %.2f ms (best %.2f), ratio %.2f (goal at most 1.5), ratio of the best %.2f\n",
                Repetitions, m, bestOurs, s, bestTheirs, m / s, bestOurs / bestTheirs);
    return 0;
}
