#include "ui/repeatsender.h"

#include "core/errors.h"

namespace velmora {

namespace {
// How often a quiet connection is checked, so that a long interval does not outlive the connection.
constexpr int WatchMs = 200;
// How soon a repetition held back by a full network buffer tries again.
constexpr int BacklogRetryMs = 1;
} // namespace

RepeatSender::RepeatSender(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { RunGuarded([this] { onTick(); }); });
    m_watch.setInterval(WatchMs);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_running && connected && !connected())
            stop(Outcome::Disconnected);
    });
}

void RepeatSender::start(qint64 count, int intervalMs)
{
    stop();
    m_count = qBound<qint64>(0, count, MaxCount);
    m_intervalMs = qBound(0, intervalMs, MaxIntervalMs);
    m_sent = 0;
    m_running = true;
    m_waitingForNetwork = false;
    repeatOnce();
    if (!m_running)
        return;
    m_timer.start(m_intervalMs);
    m_watch.start();
}

void RepeatSender::stop(Outcome outcome)
{
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    m_watch.stop();
    emit finished(outcome, m_sent);
}

void RepeatSender::onTick()
{
    if (!m_running)
        return;
    // A receiver slower than the sender would otherwise have every repetition pile up in memory.
    const bool full = backlog && backlog() > BacklogLimit;
    if (full != m_waitingForNetwork && m_intervalMs == 0) {
        m_waitingForNetwork = full;
        m_timer.setInterval(full ? BacklogRetryMs : 0);
    }
    if (!full)
        repeatOnce();
}

void RepeatSender::repeatOnce()
{
    if (connected && !connected()) {
        stop(Outcome::Disconnected);
        return;
    }
    bool sent = false;
    try {
        sent = sendOnce && sendOnce();
    } catch (...) {
        // Left running, the next tick would raise the same error while its error box is still up.
        stop(Outcome::Stopped);
        throw;
    }
    if (!sent) {
        stop(Outcome::Cancelled);
        return;
    }
    ++m_sent;
    // A refused write closes the connection; what it logged is the reason to stop.
    if (connected && !connected())
        stop(Outcome::Disconnected);
    else if (m_count > 0 && m_sent >= m_count)
        stop(Outcome::Done);
}

} // namespace velmora
