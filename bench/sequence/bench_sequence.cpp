// Sequence steps: a send and an expect, again and again, against an echo server on a thread of its own;
// steps a second and the worst event-loop stall while it runs.
#include "floodtools.h"

#include "log/logdocument.h"
#include "session/connectioncontroller.h"
#include "session/sequencerunner.h"
#include "session/sequencescript.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr int Rounds = 5000; // a send and an expect each: 10,000 steps

// Accepts one loopback client on its own thread and sends back each chunk it reads, until the peer
// closes or a send falls short.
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
        // Binding port 0 from the zeroed address picks a free port, which getsockname then
        // reports. On any failure m_port stays 0 and no thread starts, which the destructor's
        // joinable check allows for.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(m_listener, 1) < 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) < 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE, so
                // the loop just ends.
                if (n <= 0 || ::send(fd, buffer, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(fd);
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EchoServer server;
    LogDocument log;
    ConnectionController connections(log);
    const ComposeDraft ping{"PING", AsciiString, NoHeader, false, {}};
    // The callback ignores the name it is given and always returns the ping draft.
    SequenceRunner runner(connections, [&](const QByteArray &) { return std::optional<ComposeDraft>(ping); });
    connections.connectTo(QStringLiteral("127.0.0.1"), server.port());
    QElapsedTimer wait;
    wait.start();
    while (!connections.isConnected() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    // The repeat count is Rounds - 1. Together with the first pass this makes Rounds rounds, as
    // the Rounds constant states.
    const SequenceScript script = ParseSequence("send \"Ping\"\nexpect equal \"50 49 4E 47\" within 2000\nrepeat 1 "
                                                    + QByteArray::number(Rounds - 1),
                                                nullptr);
    bool passed = false;
    bool done = false;
    // The same handler serves both runs, so done is cleared again before the second run.
    QObject::connect(&runner, &SequenceRunner::finished, [&](bool ok) {
        passed = ok;
        done = true;
    });
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.reset();
    runner.start("Bench", script);
    while (!done && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 ns = clock.nsecsElapsed();
    // Each round is two steps. For example, 10000 steps in 1.6 s gives 6250 steps per second.
    const double steps = 2.0 * Rounds / (double(ns) / 1e9);
    std::printf("sequence steps: %d sends and %d expects against a loopback echo server\n", Rounds, Rounds);
    std::printf("%-34s %12.0f steps/s    target >= 5000  %s  %s\n", "sequence steps", steps,
                steps >= 5000 ? "met" : "MISSED", passed ? "passed" : "FAILED");
    std::printf("%-34s %12lld ms         target <= 50  %s\n", "worst event-loop stall", stalls.worstMs(),
                stalls.worstMs() <= 50 ? "met" : "MISSED");

    // Waits alone: how late each 20 ms wait ends, on average over 50 of them.
    const SequenceScript waits = ParseSequence("wait 20\nrepeat 1 49", nullptr);
    done = false;
    clock.restart();
    runner.start("Waits", waits);
    while (!done && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Elapsed ms minus the 1000 ms the 50 waits need, spread over the 50 waits. For example, 1100
    // ms gives (1100 - 1000) / 50 = 2 ms late per wait.
    const double late = (double(clock.nsecsElapsed()) / 1e6 - 50 * 20) / 50;
    std::printf("%-34s %12.2f ms         target <= 5  %s\n", "wait 20 ms, mean lateness", late, late <= 5 ? "met" : "MISSED");
    std::fflush(stdout);
    // The exit status depends only on passed; the rates and stalls are just printed.
    return passed ? 0 : 1;
}
