#pragma once

#include <QByteArray>

#include <functional>

namespace velmora {

class LogDocument;

// Timestamps entries and appends them to the log. The clock is the local time in the system locale's
// separators unless a test sets one of its own.
class EntryLog
{
public:
    using Clock = std::function<QByteArray()>;

    explicit EntryLog(LogDocument &document, Clock clock = {});

    LogDocument &document() const { return m_document; }
    QByteArray timestamp() const { return m_clock(); }
    // "[timestamp] text" as an entry of its own.
    QByteArray line(const QByteArray &entryText) const;

    void entry(const QByteArray &entryText);
    void dumpEntry(const QByteArray &head, const QByteArray &bytes);

private:
    LogDocument &m_document;
    Clock m_clock;
};

// The time now as the log writes it.
QByteArray NowLogTimestamp();

} // namespace velmora
