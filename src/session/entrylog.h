#pragma once

#include "log/logdocument.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <span>
#include <vector>

namespace velmora {

struct Endpoints;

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

    // A batch of sends: `count` packets taken from `packets` in turn are laid out one after another in
    // the log's reserved room, to be written to the network from there (the views stay valid until the
    // batch ends). endSends then logs the first `taken` of them as SEND entries in one commit, with one
    // time for all (they left together), and gives the rest of the room back.
    std::span<const QByteArrayView> beginSends(std::span<const QByteArray> packets, qint64 count);
    void endSends(const Endpoints &endpoints, std::span<const QByteArray> packets, qint64 taken);

private:
    LogDocument &m_document;
    Clock m_clock;
    // Kept from batch to batch for their capacity.
    std::vector<QByteArrayView> m_batchViews;
    std::vector<QByteArray> m_batchHeads;
    std::vector<LogDocument::DumpPart> m_batchParts;
};

// The time now as the log writes it.
QByteArray NowLogTimestamp();

} // namespace velmora
