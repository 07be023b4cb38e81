#pragma once

#include "core/composedraft.h"
#include "session/sequencescript.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class ConnectionController;

// Runs one sequence at a time from the event loop, logging `Sequence "<name>" started`, a line for each
// expect, and `... passed (N steps, T s)` or `... failed at step N`. It fails at the first expect that times
// out, at a send that cannot be made, or when the connection ends. An expect takes the RECV entries that
// arrived since the one before it, in order, and goes on at the first that matches.
class SequenceRunner : public QObject
{
    Q_OBJECT

public:
    using MessageLookup = std::function<std::optional<ComposeDraft>(const QByteArray &name)>;
    // Steps run one after another within one event-loop turn up to this long, so the window stays live.
    static constexpr int SliceMs = 5;
    // Entries kept for an expect to come; older ones are dropped.
    static constexpr size_t MaxWaitingEntries = 10000;
    // Sends in a row wait for the next wait or expect, or the slice's end, and go out as one batch of at
    // most this many.
    static constexpr size_t MaxBatch = 4096;
    // Sends wait while a connection holds back more than this, so that a slow peer is not buried: a batch
    // goes out once it reaches it, and the next send waits until the network has taken the backlog.
    static constexpr qint64 BacklogLimit = 256 * 1024;

    SequenceRunner(ConnectionController &connections, MessageLookup lookup, QObject *parent = nullptr);

    // False when one is running already or the script cannot run.
    bool start(const QByteArray &name, const SequenceScript &script);
    void stop();
    bool isRunning() const { return m_running; }
    const QByteArray &name() const { return m_name; }

signals:
    void finished(bool passed);

private:
    void run();
    bool canSend() const;
    void fail();
    void finish(bool passed);
    void onReceived(const QByteArray &bytes);
    bool takeMatch(const Pattern &pattern);
    // Hands the sends made so far to the connection; false when the sequence has ended (a refusal fails it
    // at the step of the first packet that did not go out).
    bool flushSends();
    void expectTimedOut();
    QByteArray head() const;

    ConnectionController &m_connections;
    MessageLookup m_lookup;
    QByteArray m_name;
    SequenceScript m_script;
    std::vector<int> m_repeatsLeft; // per step; -1 until the repeat is first reached
    int m_step = 0;                 // from 0
    quint64 m_target = 0;           // the client chosen when it started; 0 for every client
    bool m_running = false;
    bool m_expecting = false;
    bool m_waiting = false;
    std::deque<QByteArray> m_received;
    std::vector<QByteArray> m_sends;
    std::vector<int> m_sendSteps; // the step of each of m_sends
    qint64 m_sendBytes = 0;       // in m_sends
    QTimer m_timer; // wait, expect's limit, or the next slice
    QElapsedTimer m_clock;
    QMetaObject::Connection m_listening; // to received data, while running
};

} // namespace velmora
