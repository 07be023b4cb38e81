#pragma once

#include "core/autoreplyrule.h"
#include "core/composedraft.h"
#include "core/pattern.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

namespace velmora {

class ConnectionController;

// Answers received data by the user's rules: the first rule that is on and matches a RECV entry's bytes
// sends its saved message back to the connection they came from, after its delay, with an entry
// `Auto reply "<name>"` before the SEND entry. A rule that fires more than RunawayLimit times within one
// second is switched off, so that two programs answering each other cannot run away.
class AutoReplies : public QObject
{
    Q_OBJECT

public:
    static constexpr int RunawayLimit = 1000;
    // The saved message of a name as it is when the reply is made; nothing when there is none.
    using MessageLookup = std::function<std::optional<ComposeDraft>(const QByteArray &name)>;

    AutoReplies(ConnectionController &connections, MessageLookup lookup, QObject *parent = nullptr);

    const MessageLookup &lookup() const { return m_lookup; }
    int count() const { return int(m_rules.size()); }
    const AutoReplyRule &rule(int row) const { return m_rules.at(row).rule; }
    QList<AutoReplyRule> rules() const;
    // Times the rule has fired since it was added (or the program started).
    qint64 hits(int row) const { return m_rules.at(row).hits; }
    // Why the rule's pattern cannot be read; empty when it can. Such a rule never fires.
    QByteArray patternError(int row) const { return m_rules.at(row).pattern.error(); }

    // Edits keep each rule's hits with it.
    void setRules(const QList<AutoReplyRule> &rules);
    void setRule(int row, const AutoReplyRule &rule);
    void insertRule(int row, const AutoReplyRule &rule);
    void removeRule(int row);
    void moveRule(int row, int to);

signals:
    // A rule fired or was switched off; many of these may come in one second.
    void hitsChanged();
    void ruleSwitchedOff(int row);

private:
    struct Entry {
        AutoReplyRule rule;
        Pattern pattern;
        qint64 hits = 0;
        std::deque<qint64> recent; // when it last fired, up to RunawayLimit + 1 times
    };
    static Entry entryOf(const AutoReplyRule &rule);
    // Listens to received data only while a rule is on, so that no bytes are copied for nothing.
    void updateListening();
    void onReceived(quint64 connection, const QByteArray &bytes);
    void fire(int row, quint64 connection, const QList<QByteArray> &captures);
    void reply(quint64 connection, const QByteArray &name, const QByteArray &message, const QList<QByteArray> &captures,
               bool expand);

    ConnectionController &m_connections;
    MessageLookup m_lookup;
    QList<Entry> m_rules;
    QElapsedTimer m_clock;
    QMetaObject::Connection m_listening;
};

} // namespace velmora
