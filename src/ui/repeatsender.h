#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace velmora {

// Sends one message again and again from the event loop: one repetition per timer tick, so the window
// stays live between any two of them. Stops after its count, when told, or when the connection is gone.
class RepeatSender : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Done, Stopped, Disconnected, Cancelled };

    static constexpr qint64 MaxCount = 1000000;
    static constexpr int MaxIntervalMs = 3600000;
    // Bytes the network may still hold back before the next repetition waits for it.
    static constexpr qint64 BacklogLimit = 256 * 1024;

    explicit RepeatSender(QObject *parent = nullptr);

    // Packets of one batch at interval 0: at most this many, and no more bytes than BatchBytes, so one
    // event-loop turn stays short.
    static constexpr qint64 BatchPackets = 4096;
    static constexpr qint64 BatchBytes = 1 << 20;
    // While the network holds a batch back, a try asks for only this many, so waiting costs little.
    static constexpr qint64 ProbePackets = 16;

    // Sends one repetition; false when it did not go out (a preview declined, a write refused).
    std::function<bool()> sendOnce;
    // At interval 0, after the first repetition: sends up to `count` repetitions at once and returns how many
    // went out, 0 when the network takes none now, -1 when refused. Unset, every repetition is a sendOnce.
    std::function<qint64(qint64 count)> sendBatch;
    // Bytes of one repetition, for sizing batches.
    qint64 packetSize = 0;
    std::function<bool()> connected;
    // Bytes accepted for sending that the network has not taken yet.
    std::function<qint64()> backlog;

    // count 0 repeats until stopped. The first repetition is sent at once, before start returns.
    void start(qint64 count, int intervalMs);
    void stop(Outcome outcome = Outcome::Stopped);

    bool isRunning() const { return m_running; }
    // Whether a timer may still start a repetition; false once stopped, so nothing more can follow.
    bool isTicking() const { return m_timer.isActive() || m_watch.isActive(); }
    qint64 sentCount() const { return m_sent; }
    // At interval 0: the last batch was taken only in part, and the next waits for the network to drain.
    bool isWaitingForNetwork() const { return m_running && m_waitingForNetwork; }
    qint64 count() const { return m_count; }

signals:
    void finished(velmora::RepeatSender::Outcome outcome, qint64 sent);

private:
    void repeatOnce();
    // True when the network took the whole batch.
    bool repeatBatch();
    void onTick();
    void afterSend();

    QTimer m_timer;
    QTimer m_watch;
    qint64 m_count = 0;
    qint64 m_sent = 0;
    int m_intervalMs = 0;
    bool m_running = false;
    bool m_waitingForNetwork = false;
};

} // namespace velmora
