/*
 * Runs a named script of send, wait, expect and repeat steps against the connections, advancing
 * from run(). Over TCP, sends in a row are gathered and go out together through sendAll when a
 * wait, an expect, the end, a time slice or the batch limit comes. Over UDP, each send goes out at
 * once through send(). Waits, expect timeouts, backlog retries and slice ends all return to the
 * event loop through one single-shot timer, whose timeout either ends an expect or resumes run().
 * Received entries arrive only while running and queue for expect steps. Every end goes through
 * finish(), which clears the state and emits finished.
 */
#include "session/sequencerunner.h"

#include "core/errors.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "session/connectioncontroller.h"

#include <utility>

namespace velmora {

namespace {

// How soon a send held back by a full network tries again.
constexpr int BacklogRetryMs = 1;

// A preview sink that shows nothing, for UDP sends that take the Send button's path.
class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

} // namespace

SequenceRunner::SequenceRunner(ConnectionController &connections, MessageLookup lookup, QObject *parent)
    : QObject(parent)
    , m_connections(connections)
    , m_lookup(std::move(lookup))
{
    m_timer.setSingleShot(true);
    // One timer serves every pause; the precise type keeps a wait's milliseconds close to what the
    // step asks.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        RunGuarded([this] {
            // An expect still pending when the timer fires has timed out. A finished wait moves
            // past its step. A slice end or backlog retry resumes at the same step.
            if (m_expecting) {
                expectTimedOut();
                return;
            }
            if (std::exchange(m_waiting, false))
                ++m_step;
            run();
        });
    });
    // Queued: the end is told from inside the socket's handlers, and the entries that end logs come first.
    connect(&m_connections, &ConnectionController::stateChanged, this, [this] {
        // Only a running sequence that has lost its place to send fails here.
        if (m_running && !canSend())
            RunGuarded([this] { fail(); });
    }, Qt::QueuedConnection);
}

bool SequenceRunner::canSend() const
{
    // A sequence for the client chosen in "Send to" ends with it, instead of going on to every other client.
    return m_connections.canSend() && (m_target == 0 || m_connections.isOpen(m_target));
}

QByteArray SequenceRunner::head() const
{
    return "Sequence \"" + m_name + '"';
}

bool SequenceRunner::start(const QByteArray &name, const SequenceScript &script)
{
    if (m_running || !script.runnable())
        return false;
    m_name = name;
    m_script = script;
    // -1 marks a repeat step not yet reached; its count is loaded on first arrival.
    m_repeatsLeft.assign(size_t(script.steps.size()), -1);
    m_step = 0;
    m_expecting = false;
    m_waiting = false;
    m_received.clear();
    // 0 means every client; a chosen client that leaves makes canSend false and ends the run.
    m_target = m_connections.sendTargetId();
    m_running = true;
    // Connected only for this run and cut in finish(), so bytes after the end are ignored.
    m_listening = connect(&m_connections, &ConnectionController::received, this,
                          [this](quint64, const QByteArray &bytes) { RunGuarded([&] { onReceived(bytes); }); });
    m_clock.start();
    m_connections.log().entry(head() + " started");
    // A start with nowhere to send still logs "started" then "failed", and returns true because it
    // did start.
    if (!canSend()) {
        fail();
        return true;
    }
    run();
    return true;
}

void SequenceRunner::stop()
{
    if (!m_running)
        return;
    m_connections.log().entry(head() + " stopped at step " + QByteArray::number(m_step + 1));
    finish(false);
}

void SequenceRunner::fail()
{
    if (!m_running)
        return;
    // The clamp keeps the reported step inside the script when m_step has already passed the last
    // step.
    m_connections.log().entry(head() + " failed at step " + QByteArray::number(qMin(m_step + 1, int(m_script.steps.size()))));
    finish(false);
}

void SequenceRunner::finish(bool passed)
{
    m_running = false;
    m_sends.clear();
    m_sendSteps.clear();
    m_sendBytes = 0;
    m_expecting = false;
    m_waiting = false;
    // Stopping the timer and disconnecting keep a late timeout or late bytes from acting on an
    // ended run.
    m_timer.stop();
    disconnect(m_listening);
    m_received.clear();
    emit finished(passed);
}

void SequenceRunner::run()
{
    // After SliceMs the loop yields to the event loop and resumes through a zero timeout, so reads
    // and repaints are not held up.
    QElapsedTimer slice;
    slice.start();
    while (m_running) {
        if (m_step >= m_script.steps.size()) {
            // The gathered sends go out first; the sequence passes only if all of them did.
            if (!flushSends())
                return;
            const double seconds = double(m_clock.nsecsElapsed()) / 1e9;
            m_connections.log().entry(head() + " passed (" + QByteArray::number(m_script.steps.size()) + " steps, "
                                      + QByteArray::number(seconds, 'f', 2) + " s)");
            finish(true);
            return;
        }
        if (slice.elapsed() >= SliceMs || m_sendSteps.size() >= MaxBatch) {
            if (!flushSends())
                return;
            if (slice.elapsed() >= SliceMs) {
                m_timer.start(0);
                return;
            }
        }
        const SequenceStep &step = m_script.steps.at(m_step);
        switch (step.kind) {
        case SequenceStep::Send: {
            // Gathered bytes past BacklogLimit are sent before more are added.
            if (m_sendBytes >= BacklogLimit && !flushSends())
                return;
            // A peer slower than the sequence would otherwise have every send pile up in memory.
            if (m_sends.empty() && m_connections.queuedCount() > BacklogLimit) {
                // Retried after BacklogRetryMs until the queue drains below the limit.
                m_timer.start(BacklogRetryMs);
                return;
            }
            const std::optional<ComposeDraft> draft = m_lookup ? m_lookup(step.message) : std::nullopt;
            if (!draft || !canSend()) {
                // Earlier gathered sends still go out; if that flush already failed or ended the
                // run, fail is not called again.
                if (flushSends())
                    fail();
                return;
            }
            ComposeOptions options;
            options.MsgType = draft->msgType;
            options.HeaderMode = draft->headerMode;
            options.HeaderPerLine = draft->headerPerLine;
            options.Checksum = draft->checksum;
            if (m_connections.transport() == Transport::Udp) {
                // A message may be several datagrams there: each send goes as the Send button's does.
                NoPreview none;
                if (!m_connections.send(draft->text, options, none)) {
                    fail();
                    return;
                }
                if (!m_running) // the send ended the connection
                    return;
                ++m_step;
                break;
            }
            // Sends in a row go out together, before the next wait or expect.
            m_sends.push_back(ComposePacket(draft->text, options));
            m_sendSteps.push_back(m_step);
            m_sendBytes += m_sends.back().size();
            ++m_step;
            break;
        }
        case SequenceStep::Wait:
            if (!flushSends())
                return;
            m_waiting = true;
            m_timer.start(step.ms);
            return;
        case SequenceStep::Expect:
            if (!flushSends())
                return;
            if (takeMatch(step.pattern))
                break;
            m_expecting = true;
            m_timer.start(step.ms);
            return;
        case SequenceStep::Repeat: {
            // Times 2 runs the body three times: left goes -1 to 2 to 1 to 0, jumping back twice,
            // then resets and moves on. The target is one-based.
            int &left = m_repeatsLeft[size_t(m_step)];
            if (left < 0)
                left = step.times;
            if (left > 0) {
                --left;
                m_step = step.target - 1;
            } else {
                left = -1; // an outer repeat that comes back here starts its count afresh
                ++m_step;
            }
            break;
        }
        }
    }
}

bool SequenceRunner::flushSends()
{
    if (m_sends.empty())
        return true;
    const qint64 sent = m_connections.sendAll(m_sends);
    const qsizetype count = qsizetype(m_sends.size());
    // Index `sent` is the first packet not sent: with sends from steps 2, 3, 4 and 5 and sent 2,
    // step 4 is where it failed. A -1 (nowhere to send) counts as the first.
    const int failedStep = sent < count ? m_sendSteps[size_t(qMax<qint64>(0, sent))] : -1;
    m_sends.clear();
    m_sendSteps.clear();
    m_sendBytes = 0;
    if (failedStep >= 0) {
        m_step = failedStep;
        fail();
        return false;
    }
    return m_running; // a send may have ended the connection
}

bool SequenceRunner::takeMatch(const Pattern &pattern)
{
    // Entries are consumed in order; any that do not match are dropped, so a later expect never
    // sees them.
    while (!m_received.empty()) {
        const QByteArray bytes = std::move(m_received.front());
        m_received.pop_front();
        if (pattern.matches(bytes)) {
            m_connections.log().entry(head() + " step " + QByteArray::number(m_step + 1) + ": received");
            ++m_step;
            return true;
        }
    }
    return false;
}

void SequenceRunner::onReceived(const QByteArray &bytes)
{
    if (!m_running)
        return;
    m_received.push_back(bytes);
    // Only the newest MaxWaitingEntries are kept; the oldest goes first.
    if (m_received.size() > MaxWaitingEntries)
        m_received.pop_front();
    // While no expect is waiting, entries stay queued for the next expect step.
    if (m_expecting && takeMatch(m_script.steps.at(m_step).pattern)) {
        m_expecting = false;
        m_timer.stop();
        // Goes on from the event loop: this is inside the read that brought the bytes.
        m_timer.start(0);
    }
}

void SequenceRunner::expectTimedOut()
{
    m_expecting = false;
    const SequenceStep &step = m_script.steps.at(m_step);
    // The timeout is logged with the step's limit before the run fails.
    m_connections.log().entry(head() + " step " + QByteArray::number(m_step + 1) + ": nothing matched within "
                              + QByteArray::number(step.ms) + " ms");
    fail();
}

} // namespace velmora
