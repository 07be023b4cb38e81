// udp flood: a local sender sends numbered 1 KiB datagrams as fast as it can for 5 s to a main window that
// listens over UDP. Set beside a minimal recvmmsg reader taking the same flood in the same run: datagrams
// logged a second, the worst event-loop stall, every datagram logged in order, and the drops the log
// reports against the system's own count for the socket.
#include "floodtools.h"

#include "log/logdocument.h"
#include "log/logsegment.h"
#include "log/logview.h"
#include "session/connectioncontroller.h"
#include "session/udpsession.h"
#include "ui/UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace velmora;

namespace {

constexpr int DatagramSize = 1024;
constexpr int ReceiveBuffer = 8 << 20;

// Sends numbered datagrams to 127.0.0.1:port for `ms`; how many the system took.
quint64 flood(quint16 port, qint64 ms)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    char datagram[DatagramSize] = {};
    quint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        for (int i = 0; i < 64; ++i) {
            qToBigEndian(quint32(sent), datagram);
            if (::send(fd, datagram, sizeof datagram, 0) == DatagramSize)
                ++sent;
        }
    }
    ::close(fd);
    return sent;
}

// The system's count of drops for the UDP socket bound to this port (the last column of /proc/net/udp).
quint64 systemDrops(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && (fields[1] + ' ').endsWith(local))
            return fields.last().toULongLong();
    }
    return 0;
}

struct Figures {
    double perSecond = 0;
    qint64 worstStall = 0;
    bool inOrder = true;
    quint64 sent = 0, logged = 0, reported = 0, system = 0;
};

// A reader with nothing but recvmmsg into a fixed buffer: the most the machine lets one thread take.
Figures plainReader(qint64 ms)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = ReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    Figures f;
    std::atomic<bool> done {false};
    std::thread sender([&] { f.sent = flood(ntohs(a.sin_port), ms); done = true; });
    constexpr int Batch = 64;
    static char buffers[Batch][65536];
    mmsghdr messages[Batch] {};
    iovec vectors[Batch] {};
    for (int i = 0; i < Batch; ++i) {
        vectors[i] = {buffers[i], sizeof buffers[i]};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (true) {
        pollfd p {fd, POLLIN, 0};
        const bool readable = ::poll(&p, 1, 100) > 0;
        const int got = readable ? ::recvmmsg(fd, messages, Batch, MSG_DONTWAIT, nullptr) : 0;
        if (got > 0) {
            f.logged += quint64(got);
            last = clock.elapsed();
        } else if (done) {
            break;
        }
    }
    sender.join();
    f.perSecond = last > 0 ? double(f.logged) / (double(last) / 1000) : 0;
    ::close(fd);
    return f;
}

// The window listening over UDP, its event loop running while the flood comes in and until it is all read.
Figures window(qint64 ms)
{
    TfrmVelmoraMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    ConnectionController &connections = *window.connections();
    if (!connections.listen(QStringLiteral("127.0.0.1"), 0, {}, Transport::Udp))
        qFatal("udp flood: cannot listen on the loopback");
    const quint16 port = connections.listenPort();
    const LogDocument &log = window.log()->document();
    Figures f;
    std::atomic<bool> done {false};
    StallMeter stalls;
    stalls.reset();
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] { f.sent = flood(port, ms); done = true; });
    qint64 last = 0;
    qint64 count = 0;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 now = log.dumpByteCount() / DatagramSize;
        if (now != count) {
            count = now;
            last = clock.elapsed();
        } else if (done && clock.elapsed() - last > 300) {
            break;
        }
    }
    sender.join();
    f.worstStall = stalls.worstMs();
    connections.poll(); // drops after the last datagram
    f.logged = quint64(count);
    f.perSecond = last > 0 ? double(count) / (double(last) / 1000) : 0;
    f.reported = connections.udp()->droppedReported();
    f.system = systemDrops(port);
    // Each datagram carries its number: the log holds them rising, and the missing ones are the drops.
    quint32 next = 0;
    quint64 gaps = 0;
    for (qsizetype i = 0; i < log.segmentCount(); ++i) {
        if (!log.segmentIsDump(i))
            continue;
        const LogSegment &s = log.segment(i);
        if (s.byteCount() != DatagramSize) {
            f.inOrder = false;
            break;
        }
        const quint32 number = qFromBigEndian<quint32>(s.bytes());
        if (number < next) {
            f.inOrder = false;
            break;
        }
        gaps += number - next;
        next = number + 1;
    }
    gaps += f.sent - next;
    f.inOrder = f.inOrder && gaps == f.reported && f.logged + f.reported == f.sent;
    connections.stopListening();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // --seconds N: how long the sender sends (5); --runs N: how many runs (3).
    const auto option = [args = app.arguments()](const char *name, qint64 fallback) {
        return NumberOption(args, name, fallback);
    };
    const qint64 ms = option("--seconds", 5) * 1000;
    const int runs = int(option("--runs", 3));

    bool met = true;
    std::printf("udp flood: %d-byte datagrams for %lld s from a local sender\n", DatagramSize, ms / 1000);
    for (int run = 1; run <= runs; ++run) {
        const Figures plain = plainReader(ms);
        const Figures shown = window(ms);
        const double ratio = plain.perSecond > 0 ? shown.perSecond / plain.perSecond : 0;
        const bool ok = ratio >= 0.5 && shown.worstStall <= 50 && shown.inOrder && shown.reported == shown.system;
        met = met && ok;
        std::printf("run %d: window %9.0f datagrams/s, recvmmsg reader %9.0f/s, ratio %.2f (goal 0.5), worst stall %lld ms "
                    "(goal 50); sent %llu, logged %llu, drops reported %llu, system's count %llu, in order: %s  %s\n",
                    run, shown.perSecond, plain.perSecond, ratio, shown.worstStall, shown.sent, shown.logged,
                    shown.reported, shown.system, shown.inOrder ? "yes" : "NO", ok ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
