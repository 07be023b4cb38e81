// listen flood: four clients each send 256 MiB at once into a listening main window. Every byte must be
// logged in order per client (checked entry by entry), the event loop must keep turning (worst stall), and
// the total ingest is set beside one outgoing connection's block mode carrying as much, in the same run.
#include "floodtools.h"

#include "log/logdocument.h"
#include "log/logsegment.h"
#include "log/logview.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"
#include "ui/UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

constexpr int Clients = 4;
constexpr qint64 TimeoutMs = 120000;

constexpr qint64 ChunkSize = 1 << 20;
// Each client queues at most this much ahead of the window. On the loopback a sender's queued bytes go out
// on the receiver's acknowledgements, in the receiver's own thread: four clients with megabytes queued each
// made the window do their sending (a fifth more processor time per byte than one connection, where this
// hardly happens), which remote clients do on their own machines. The single connection's server keeps the
// system's buffer: its figure stays the block mode's.
constexpr int SenderBuffer = 256 * 1024;

// Each client's stream: its own chunk of 1 MiB over and over, so sending costs no more than the single
// connection's server does.
char pattern(int client, qint64 i)
{
    i %= ChunkSize;
    return char(i * 7 + i / 251 + client * 61);
}

// Runs the event loop until the log holds `total` received bytes or the time is up; the elapsed ms.
qint64 drain(const LogDocument &log, qint64 total)
{
    QElapsedTimer clock;
    clock.start();
    while (log.dumpByteCount() < total && clock.elapsed() < TimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return clock.elapsed();
}

double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1 << 20) / (double(ms) / 1000) : 0;
}

// One outgoing connection in block mode taking `total` bytes: MiB/s.
double singleConnection(qint64 total)
{
    SettleLogFiles();
    TfrmVelmoraMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    FloodServer server(total);
    window.socket()->setHost(QStringLiteral("127.0.0.1"));
    window.socket()->setPort(server.port());
    window.socket()->BeginConnect();
    const qint64 ms = drain(window.log()->document(), total);
    return mibPerSecond(window.log()->document().dumpByteCount(), ms);
}

struct ListenResult {
    double rate = 0;
    qint64 worstStall = 0;
    bool inOrder = false;
};

// Checks every RECV entry's bytes against its client's stream, in the order the log holds them.
bool everyByteInOrder(const LogDocument &log, const quint16 (&ports)[Clients], qint64 perClient)
{
    qint64 at[Clients] = {};
    for (qsizetype i = 0; i < log.segmentCount(); ++i) {
        if (!log.segmentIsDump(i))
            continue;
        const LogSegment &s = log.segment(i);
        const QByteArray head(s.head(), s.headLength());
        int client = -1;
        for (int k = 0; k < Clients; ++k) {
            if (head.contains("From=(127.0.0.1:" + QByteArray::number(ports[k]) + ")"))
                client = k;
        }
        if (client < 0)
            return false;
        for (qint64 j = 0; j < s.byteCount(); ++j) {
            if (s.bytes()[j] != pattern(client, at[client] + j))
                return false;
        }
        at[client] += s.byteCount();
    }
    for (qint64 n : at) {
        if (n != perClient)
            return false;
    }
    return true;
}

ListenResult listenFlood(qint64 perClient)
{
    SettleLogFiles();
    TfrmVelmoraMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    ConnectionController &connections = *window.connections();
    if (!connections.listen(QStringLiteral("127.0.0.1"), 0))
        qFatal("listen flood: cannot listen on the loopback");
    const quint16 port = connections.listenPort();

    // The four clients are fed by one thread, as the single connection's server is one thread: the clients'
    // own cost on the machine's cores stays that of one sender, so the figure is the window's.
    quint16 ports[Clients] = {};
    int sockets[Clients] = {};
    for (int k = 0; k < Clients; ++k) {
        sockets[k] = ConnectLoopback(port);
        if (sockets[k] < 0)
            qFatal("listen flood: a client cannot connect");
        ports[k] = LocalPort(sockets[k]);
        ::setsockopt(sockets[k], SOL_SOCKET, SO_SNDBUF, &SenderBuffer, sizeof SenderBuffer);
    }
    std::thread sender([&sockets, perClient] {
        std::vector<std::vector<char>> chunks(Clients, std::vector<char>(ChunkSize));
        for (int k = 0; k < Clients; ++k) {
            for (qint64 i = 0; i < ChunkSize; ++i)
                chunks[size_t(k)][size_t(i)] = pattern(k, i);
        }
        qint64 sent[Clients] = {};
        int left = Clients;
        while (left > 0) {
            pollfd fds[Clients];
            for (int k = 0; k < Clients; ++k)
                fds[k] = {sent[k] < perClient ? sockets[k] : -1, POLLOUT, 0};
            if (::poll(fds, Clients, int(TimeoutMs)) <= 0)
                break;
            for (int k = 0; k < Clients; ++k) {
                if (!(fds[k].revents & (POLLOUT | POLLERR | POLLHUP)))
                    continue;
                const qint64 offset = sent[k] % ChunkSize;
                const ssize_t w = ::send(sockets[k], chunks[size_t(k)].data() + offset,
                                         size_t(qMin(ChunkSize - offset, perClient - sent[k])), MSG_NOSIGNAL);
                if (w > 0)
                    sent[k] += w;
                if (w < 0 && errno != EAGAIN)
                    sent[k] = perClient; // the window closed it: nothing more to send
                if (sent[k] >= perClient) {
                    --left;
                    ::close(sockets[k]);
                }
            }
        }
    });
    StallMeter stalls;
    stalls.reset();
    const qint64 ms = drain(window.log()->document(), Clients * perClient);
    ListenResult result;
    result.worstStall = stalls.worstMs();
    sender.join();
    result.rate = mibPerSecond(window.log()->document().dumpByteCount(), ms);
    result.inOrder = everyByteInOrder(window.log()->document(), ports, perClient);
    connections.stopListening();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // --mib N: each client's share (256 by default); --runs N: how many runs (3).
    const auto option = [args = app.arguments()](const char *name, qint64 fallback) {
        return NumberOption(args, name, fallback);
    };
    const qint64 perClient = option("--mib", 256) << 20;
    const int runs = int(option("--runs", 3));

    bool met = true;
    std::printf("listen flood: %d clients x %lld MiB at once\n", Clients, perClient >> 20);
    for (int run = 1; run <= runs; ++run) {
        // Alternated and the better of two each, as the save figures are: back-to-back floods of a GiB
        // meet the page cache's write-back at different moments.
        double single = singleConnection(Clients * perClient);
        ListenResult listen = listenFlood(perClient);
        single = qMax(single, singleConnection(Clients * perClient));
        const ListenResult second = listenFlood(perClient);
        listen.rate = qMax(listen.rate, second.rate);
        listen.worstStall = qMax(listen.worstStall, second.worstStall);
        listen.inOrder = listen.inOrder && second.inOrder;
        const double ratio = single > 0 ? listen.rate / single : 0;
        const bool ok = listen.inOrder && listen.worstStall <= 50 && ratio >= 0.8;
        met = met && ok;
        std::printf("run %d: listening %8.1f MiB/s, one connection %8.1f MiB/s, ratio %.2f (goal 0.8), worst stall %lld ms "
                    "(goal 50), every byte in order: %s  %s\n",
                    run, listen.rate, single, ratio, listen.worstStall, listen.inOrder ? "yes" : "NO", ok ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
