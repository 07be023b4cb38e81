/*
 * Shared helpers for the flood benches: a loopback listener and client, a thread that floods one
 * accepted client from a repeated 1 MiB buffer, a timer that measures event-loop stalls, memory
 * figures read from /proc/self/status, memory warm-up, a wait for unlinked open files to close,
 * and a reader for command-line numbers. FloodServer's constructor binds a port before its thread
 * waits in accept. Its destructor shuts the listener down so that join can return even when no
 * client connected. StallMeter needs a running event loop, and reset starts its measurement over.
 */
#include "floodtools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace velmora {

int ListenLoopback(quint16 &port, const char *who)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port stays zero, so the kernel picks a free port, and getsockname reads it back. The
    // backlog is 1 because only one client is accepted.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        qFatal("%s: cannot listen on the loopback", who);
    port = ntohs(a.sin_port);
    return listener;
}

FloodServer::FloodServer(qint64 total, int frameSize)
{
    m_listener = ListenLoopback(m_port, "flood server");
    m_thread = std::thread([this, total, frameSize] {
        const int s = ::accept(m_listener, nullptr, nullptr);
        if (s < 0)
            return;
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7 + i / 251);
        // Frames of the exclude-header rule; the chunk holds a whole number of them.
        for (size_t at = 0; frameSize > 0 && at + size_t(frameSize) <= chunk.size(); at += size_t(frameSize)) {
            // A big-endian length that leaves out its own two bytes: for a frameSize of 1000 it is
            // 998, written as 0x03 then 0xE6.
            chunk[at] = char((frameSize - 2) >> 8);
            chunk[at + 1] = char((frameSize - 2) & 0xFF);
        }
        qint64 sent = 0;
        // Bounded by the byte count; a closed peer ends it early. The stream goes on where a short send
        // stopped, so frames stay whole.
        while (sent < total) {
            // A short send leaves sent mid-chunk, and the modulo resumes at that exact byte. For
            // example, a sent of 1,048,580 gives an offset of 4. The length is capped by both the
            // chunk's end and the bytes still owed.
            const qint64 offset = sent % qint64(chunk.size());
            const ssize_t n = ::send(s, chunk.data() + offset,
                                     size_t(qMin<qint64>(qint64(chunk.size()) - offset, total - sent)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(s);
    });
}

FloodServer::~FloodServer()
{
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

StallMeter::StallMeter()
{
    m_timer.setInterval(10);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.elapsed();
        // Each tick is due 10 ms after the one before, so only the excess counts. A tick at 37 ms
        // after one at 10 ms records 17.
        m_worst = qMax(m_worst, now - m_last - 10);
        m_last = now;
    });
    // The clock must start before the timer, or the first tick would measure from an unset clock.
    reset();
    m_timer.start();
}

void StallMeter::reset()
{
    m_clock.start();
    m_last = 0;
    m_worst = 0;
}

namespace {

// Takes the first number after the label and turns kB into bytes: "VmHWM:  52340 kB" gives
// 53,596,160. Returns 0 if the file cannot be read or has no such line.
qint64 statusField(const char *name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

} // namespace

void ResetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 PeakMemory()
{
    return statusField("VmHWM:");
}

qint64 CurrentMemory()
{
    return statusField("VmRSS:");
}

void WarmMemory(qint64 bytes, bool quiet)
{
    void *p = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
#ifdef MADV_HUGEPAGE
    ::madvise(p, size_t(bytes), MADV_HUGEPAGE);   // the same kind of memory as the log's pages
#endif
    QElapsedTimer t;
    t.start();
    // Writing every byte faults in each page, so the timing covers page faults and zeroing, not
    // just the memset.
    std::memset(p, 1, size_t(bytes));
    if (!quiet)
        std::printf("warmed %lld MiB at %.1f MB/s, then freed it\n", bytes >> 20,
                    double(bytes) / 1e6 / (double(t.nsecsElapsed()) / 1e9));
    ::munmap(p, size_t(bytes));
}

void SettleLogFiles(int timeoutMs)
{
    // Reports an open regular file with no links left, that is a deleted file still held by a
    // descriptor. memfd objects are skipped.
    const auto unnamedFileOpen = [] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
            struct stat st {};
            // Anonymous shared memory (a display's buffers) has no name either, and stays.
            if (::fstat(name.toInt(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0
                && !QFile::symLinkTarget(fds.filePath(name)).startsWith(QLatin1String("/memfd:")))
                return true;
        }
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    // Checks every 2 ms. sync runs even after a timeout.
    while (unnamedFileOpen() && clock.elapsed() < timeoutMs)
        ::usleep(2000);
    ::sync();
}

int ConnectLoopback(quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

quint16 LocalPort(int socket)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

qint64 NumberOption(const QStringList &arguments, const char *name, qint64 fallback)
{
    const qsizetype i = arguments.indexOf(QString::fromLatin1(name));
    // Only the first occurrence counts. A value that is not a number yields 0, not the fallback.
    return i >= 0 && i + 1 < arguments.size() ? arguments.at(i + 1).toLongLong() : fallback;
}

} // namespace velmora
