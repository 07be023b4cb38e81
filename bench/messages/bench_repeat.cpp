// Repeat send: packets per second of "Send Repeatedly" at interval 0 into a loopback server, each packet
// logged as its SEND entry, beside a plain send() loop of the same packets in the same run; the worst
// event-loop stall; and that every byte arrived in order. `bench_repeat [count]`.
#include "floodtools.h"

#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"
#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/messagesmenu.h"
#include "ui/repeatsender.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Not const because main may overwrite it from argv[1]. CheckingServer::run reads it to get the
// total it expects, so it has to be set before the first CheckingServer is made.
qint64 Count = 500000;
// Packets per second that the repeat run must reach. main prints it as met or missed but never
// fails on it.
constexpr double RateTarget = 250000;
constexpr double RatioTarget = 0.5;
constexpr qint64 StallTarget = 50;
// The payload of both runs. The server checks the stream against it byte by byte, so its size is
// the period of that check.
const QByteArray Packet = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");

// Accepts one client on 127.0.0.1 and checks that it sends Count packets whole and in order.
class CheckingServer
{
public:
    // The thread starts only after m_listener is set, because run() accepts on it at once.
    CheckingServer()
    {
        m_listener = ListenLoopback(m_port, "repeat bench");
        m_thread = std::thread([this] { run(); });
    }
    // The shutdown ends an accept that is still waiting for a client, so the join cannot hang. The
    // listener is closed only after the join, so run() never uses a closed descriptor.
    ~CheckingServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    // Atomic because the main thread polls these while run() writes them.
    bool done() const { return m_done.load(); }
    bool whole() const { return m_whole.load(); }

private:
    void run()
    {
        // Only one client is accepted, so each server checks exactly one connection.
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            m_done = true;
            return;
        }
        const qint64 total = Count * Packet.size();
        qint64 got = 0;
        bool ok = true;
        char buffer[65536];
        while (got < total) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The expected byte follows the stream position (got + i) modulo the packet size, not
            // recv boundaries, since packets can split or merge across reads. Once ok is false the
            // comparison stops, but reading goes on to the end.
            for (ssize_t i = 0; i < n; ++i)
                ok = ok && buffer[i] == Packet.at((got + i) % Packet.size());
            got += n;
        }
        // Both conditions must hold. A stream that ends early, or a recv error, leaves whole false
        // even if every byte read matched.
        m_whole = ok && got == total;
        // Written after m_whole, so a reader that sees done also sees the final verdict.
        m_done = true;
        ::close(fd);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_whole{false};
};

// For example, 500000 packets in 2e9 ns gives 250000 per second. Zero ns gives 0 instead of a
// division by zero.
double perSecond(qint64 count, qint64 ns)
{
    return ns > 0 ? double(count) / (double(ns) / 1e9) : 0;
}

// A blocking socket and a plain loop of send() calls, one packet each.
qint64 directLoop(bool &whole)
{
    CheckingServer server;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port());
    // A failed connect returns 0 ns, which perSecond turns into rate 0, so main's ratio also
    // becomes 0.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        ::close(fd);
        whole = false;
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    // The loop stops at the first short or failed send. The server then counts fewer bytes and
    // reports the stream not whole.
    for (qint64 i = 0; i < Count; ++i) {
        if (::send(fd, Packet.constData(), size_t(Packet.size()), MSG_NOSIGNAL) != Packet.size())
            break;
    }
    // The clock runs until the server has every byte, not just until the last send returns. The
    // wait is a busy yield, capped at 60 s.
    while (!server.done() && clock.elapsed() < 60000)
        std::this_thread::yield();
    const qint64 ns = clock.nsecsElapsed();
    ::close(fd);
    whole = server.whole();
    return ns;
}

// The window's "Send Repeatedly" at interval 0: every repetition logged as its SEND entry.
qint64 repeatSender(bool &whole, bool &logged, qint64 &worstStall)
{
    // The server is made first so its port exists when the window's socket is pointed at it.
    CheckingServer server;
    TfrmVelmoraMain window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("the window was not exposed\n");
    window.socket()->setHost(QStringLiteral("127.0.0.1"));
    window.socket()->setPort(server.port());
    window.socket()->BeginConnect();
    QElapsedTimer wait;
    wait.start();
    // Events must be processed for the window's socket to connect. If 10 s pass without a
    // connection the run goes on anyway, and the server's verdict shows the failure.
    while (!window.socket()->IsConnected() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    auto *messages = window.findChild<MessagesMenu *>(QStringLiteral("messagesMenu"));
    window.compose()->loadDraft(ComposeDraft{Packet.toHex(), 0, 0, false});

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    // Reset just before the repeat starts, so only stalls during the repeat are measured.
    stalls.reset();
    messages->startRepeating(Count, 0);
    while (!server.done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 ns = clock.nsecsElapsed();
    worstStall = stalls.worstMs();
    // Whole also requires the repeat sender to report exactly Count sends, not only the server's
    // check.
    whole = server.whole() && messages->repeatSender()->sentCount() == Count;
    const LogDocument &log = window.connections()->log().document();
    // Every packet's bytes must be in the log: the log's received-byte total must equal Count
    // times the packet size.
    logged = log.dumpByteCount() == Count * Packet.size();
    return ns;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A non-numeric argument gives 0 from atoll, and qMax raises it to 1.
    if (argc > 1)
        Count = qMax(1LL, std::atoll(argv[1]));
    std::printf("repeat send: %lld packets of %lld bytes to a loopback server, each logged\n", Count, qint64(Packet.size()));

    bool directWhole = false;
    // The plain loop runs first, against a server of its own. The window run later gets a fresh
    // one.
    const double direct = perSecond(Count, directLoop(directWhole));
    std::printf("%-34s %12.0f packets/s  %s\n", "plain send() loop", direct, directWhole ? "whole, in order" : "BROKEN");

    bool repeatWhole = false;
    bool logged = false;
    qint64 worst = 0;
    const double repeated = perSecond(Count, repeatSender(repeatWhole, logged, worst));
    const double ratio = direct > 0 ? repeated / direct : 0.0;
    std::printf("%-34s %12.0f packets/s  %s, %s\n", "Send Repeatedly, interval 0", repeated,
                repeatWhole ? "whole, in order" : "BROKEN", logged ? "every packet logged" : "LOG INCOMPLETE");
    std::printf("%-34s %12.0f packets/s  target >= %.0f  %s\n", "rate", repeated, RateTarget,
                repeated >= RateTarget ? "met" : "MISSED");
    std::printf("%-34s %12.3f            target >= %.2f   %s\n", "ratio to the plain loop", ratio, RatioTarget,
                ratio >= RatioTarget ? "met" : "MISSED");
    std::printf("%-34s %12lld ms         target <= %lld    %s\n", "worst event-loop stall", worst, StallTarget,
                worst <= StallTarget ? "met" : "MISSED");
    std::fflush(stdout);
    // A missed figure is printed, not failed, so `make bench` goes on to the others; wrong bytes fail.
    return directWhole && repeatWhole && logged ? 0 : 1;
}
