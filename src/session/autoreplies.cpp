/*
 * Keeps the user's auto-reply rules, each with its compiled Pattern, hit count and recent firing
 * times, and answers received data on the connection it came from. The controller's received
 * signal is connected only while at least one rule is on. Each received block is tested against
 * the rules in row order, and the first rule that is on and matches fires. Firing counts the hit,
 * may switch a runaway rule off, and queues the reply on a timer. The reply then looks the saved
 * message up by name, expands regex captures into it and sends it with that message's own compose
 * options.
 */
#include "session/autoreplies.h"

#include "core/errors.h"
#include "core/packet.h"
#include "session/connectioncontroller.h"

#include <QTimer>

#include <algorithm>

namespace velmora {

AutoReplies::AutoReplies(ConnectionController &connections, MessageLookup lookup, QObject *parent)
    : QObject(parent)
    , m_connections(connections)
    , m_lookup(std::move(lookup))
{
    // Elapsed milliseconds from this clock time each firing for the runaway check in fire.
    m_clock.start();
}

void AutoReplies::updateListening()
{
    // Connects at most once. m_listening converts to true while its handle is valid, so repeated
    // calls with a rule on add no second handler. The handle is reset after disconnecting so the
    // next check sees it as gone.
    const bool wanted = std::any_of(m_rules.cbegin(), m_rules.cend(), [](const Entry &e) { return e.rule.on; });
    if (wanted && !m_listening) {
        m_listening = connect(&m_connections, &ConnectionController::received, this,
                              [this](quint64 connection, const QByteArray &bytes) { onReceived(connection, bytes); });
    } else if (!wanted && m_listening) {
        disconnect(m_listening);
        m_listening = {};
    }
}

AutoReplies::Entry AutoReplies::entryOf(const AutoReplyRule &rule)
{
    // A new entry starts with zero hits and no firing history. Its pattern is built here from the
    // rule's kind and text, so patternError reports an unreadable pattern as soon as the rule is
    // added.
    return Entry{rule, Pattern(rule.kind, rule.pattern), 0, {}};
}

QList<AutoReplyRule> AutoReplies::rules() const
{
    QList<AutoReplyRule> out;
    for (const Entry &e : m_rules)
        out.append(e.rule);
    return out;
}

void AutoReplies::setRules(const QList<AutoReplyRule> &rules)
{
    m_rules.clear();
    for (const AutoReplyRule &r : rules)
        m_rules.append(entryOf(r));
    updateListening();
}

void AutoReplies::setRule(int row, const AutoReplyRule &rule)
{
    // row must be an existing index. The pattern is rebuilt only when the kind or text changed, so
    // edits to other fields keep it as it is.
    Entry &e = m_rules[row];
    if (rule.kind != e.rule.kind || rule.pattern != e.rule.pattern)
        e.pattern = Pattern(rule.kind, rule.pattern);
    // Switched on again by the user: its count of recent replies starts afresh.
    if (rule.on && !e.rule.on)
        e.recent.clear();
    e.rule = rule;
    updateListening();
}

void AutoReplies::insertRule(int row, const AutoReplyRule &rule)
{
    m_rules.insert(row, entryOf(rule));
    updateListening();
}

void AutoReplies::removeRule(int row)
{
    m_rules.removeAt(row);
    updateListening();
}

void AutoReplies::moveRule(int row, int to)
{
    // A move changes no rule's on-state, so listening is left as it is; hits and firing history
    // travel with the entry.
    m_rules.move(row, to);
}

void AutoReplies::onReceived(quint64 connection, const QByteArray &bytes)
{
    // The matching pattern fills captures for fire. Only one rule fires for each block of bytes,
    // even when later rules would match too.
    QList<QByteArray> captures;
    for (int row = 0; row < m_rules.size(); ++row) {
        const Entry &e = m_rules.at(row);
        if (e.rule.on && e.pattern.matches(bytes, &captures)) {
            fire(row, connection, captures);
            return;
        }
    }
}

void AutoReplies::fire(int row, quint64 connection, const QList<QByteArray> &captures)
{
    Entry &e = m_rules[row];
    // Worked case with the limit of 1000: the 1001st firing pushes a 1001st time, and the oldest
    // is popped and compared. If that oldest is under 1000 ms old, 1001 replies came within a
    // second, and the rule is switched off instead of replying. Otherwise the deque is back to
    // 1000 times.
    const qint64 now = m_clock.elapsed();
    e.recent.push_back(now);
    if (e.recent.size() > size_t(RunawayLimit)) {
        const qint64 first = e.recent.front();
        e.recent.pop_front();
        if (now - first < 1000) {
            // Switched off in the entry itself, so rule() and rules() then report it off, and
            // updateListening drops the listener if no rule is left on.
            e.rule.on = false;
            e.recent.clear();
            m_connections.log().entry("Auto reply \"" + e.rule.name + "\" switched off: more than "
                                      + QByteArray::number(RunawayLimit) + " replies a second");
            updateListening();
            emit ruleSwitchedOff(row);
            emit hitsChanged();
            return;
        }
    }
    ++e.hits;
    emit hitsChanged();
    // Name, message and captures are copied into the timer's lambda because the row may be edited,
    // moved or removed before the delay runs out.
    const QByteArray name = e.rule.name;
    const QByteArray message = e.rule.reply;
    const bool expand = e.rule.kind == PatternKind::Regex;
    // Even without a delay the reply goes from the event loop, not from inside the read that brought the data.
    QTimer::singleShot(e.rule.delayMs, Qt::PreciseTimer, this, [=, this] {
        RunGuarded([&] { reply(connection, name, message, captures, expand); });
    });
}

void AutoReplies::reply(quint64 connection, const QByteArray &name, const QByteArray &message,
                        const QList<QByteArray> &captures, bool expand)
{
    // The peer may have gone during the delay; there is no one to answer then.
    if (!m_connections.isOpen(connection))
        return;
    // The saved message is looked up when the reply is made, not when the rule fired, so edits
    // during the delay take effect. With no lookup function set, every reply is logged as not
    // sent.
    const std::optional<ComposeDraft> draft = m_lookup ? m_lookup(message) : std::nullopt;
    if (!draft) {
        m_connections.log().entry("Auto reply \"" + name + "\" not sent: no saved message \"" + message + '"');
        return;
    }
    ComposeOptions options;
    options.MsgType = draft->msgType;
    options.HeaderMode = draft->headerMode;
    options.HeaderPerLine = draft->headerPerLine;
    options.Checksum = draft->checksum;
    // Only regex rules have their captures expanded into the text; other kinds send the saved text
    // unchanged.
    const QByteArray text = expand ? ExpandCaptures(draft->text, captures, DecodesHex(options)) : draft->text;
    m_connections.log().entry("Auto reply \"" + name + '"');
    m_connections.sendTo(connection, text, options);
}

} // namespace velmora
