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
    bool full = backlog && backlog() > BacklogLimit;
    if (!full && m_intervalMs == 0 && sendBatch)
        full = !repeatBatch();
    else if (!full)
        repeatOnce();
    // Held back by the network, the next try waits a moment for it to drain instead of spinning.
    if (m_running && m_intervalMs == 0 && full != m_waitingForNetwork) {
        m_waitingForNetwork = full;
        m_timer.setInterval(full ? BacklogRetryMs : 0);
    }
}

bool RepeatSender::repeatBatch()
{
    if (connected && !connected()) {
        stop(Outcome::Disconnected);
        return true;
    }
    const qint64 most = m_waitingForNetwork ? ProbePackets : qMin(BatchPackets, BatchBytes / qMax<qint64>(1, packetSize));
    const qint64 want = qMax<qint64>(1, qMin(m_count > 0 ? m_count - m_sent : most, most));
    qint64 sent = 0;
    try {
        sent = sendBatch(want);
    } catch (...) {
        stop(Outcome::Stopped);
        throw;
    }
    if (sent < 0) {
        stop(connected && !connected() ? Outcome::Disconnected : Outcome::Cancelled);
        return true;
    }
    m_sent += sent;
    afterSend();
    return sent == want;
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
    afterSend();
}

void RepeatSender::afterSend()
{
    // A refused write closes the connection; what it logged is the reason to stop.
    if (connected && !connected())
        stop(Outcome::Disconnected);
    else if (m_count > 0 && m_sent >= m_count)
        stop(Outcome::Done);
}

} // namespace velmora
