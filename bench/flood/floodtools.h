#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <thread>

namespace velmora {

// A loopback server on a thread of its own: accepts one client and sends it `total` bytes as fast as
// the socket takes them, then closes. With a frame size, the bytes are frames of that size, each with a
// two-byte length header that excludes itself.
class FloodServer
{
public:
    explicit FloodServer(qint64 total, int frameSize = 0);
    ~FloodServer();
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// The worst lateness of a 10 ms timer: how long the event loop went without turning.
class StallMeter : public QObject
{
public:
    StallMeter();
    void reset();
    qint64 worstMs() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Peak resident memory since the last reset, in bytes.
void ResetPeakMemory();
qint64 PeakMemory();
qint64 CurrentMemory();

// Faults in `bytes` of fresh memory, prints how fast (unless `quiet`), and frees it again.
void WarmMemory(qint64 bytes, bool quiet = false);

// A connected, non-blocking client socket to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(quint16 port);
// The local port of a socket; 0 if it cannot be read.
quint16 LocalPort(int socket);
// The number after `name` among a bench's arguments ("--runs 3"), else `fallback`.
qint64 NumberOption(const QStringList &arguments, const char *name, qint64 fallback);
// Waits (at most `timeoutMs`) until the process holds no file open that no name keeps, that is until the
// logs of windows closed before have given their disk blocks back, then writes back what is dirty: the next
// measured flood starts on the same quiet machine as the one before it, not beside the last one's clean-up.
void SettleLogFiles(int timeoutMs = 10000);
// A socket listening on 127.0.0.1 at a free port, which goes to `port`; ends the bench with `who` if it cannot.
int ListenLoopback(quint16 &port, const char *who);

} // namespace velmora
