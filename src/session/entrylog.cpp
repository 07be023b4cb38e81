/*
 * Stamps each entry with the clock's time and appends it to the log document. A batch of sends is
 * copied into room the document reserves, written to the network from those views, then committed
 * as SEND entries that share one time, with the unused room given back. Each batch needs
 * beginSends before endSends, because endSends reads the views beginSends left.
 */
#include "session/entrylog.h"

#include "core/endpoints.h"
#include "core/logtext.h"
#include "log/logdocument.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

namespace velmora {

QByteArray NowLogTimestamp()
{
    const QLocale locale = QLocale::system();
    return LogTimestamp(QDateTime::currentDateTime(), LocaleDateSeparator(locale), LocaleTimeSeparator(locale));
}

EntryLog::EntryLog(LogDocument &document, Clock clock)
    : m_document(document)
    , m_clock(clock ? std::move(clock) : Clock(NowLogTimestamp))
{
}

QByteArray EntryLog::line(const QByteArray &entryText) const
{
    return LogLine(m_clock(), entryText);
}

void EntryLog::entry(const QByteArray &entryText)
{
    m_document.appendEntry(line(entryText));
}

void EntryLog::dumpEntry(const QByteArray &head, const QByteArray &bytes)
{
    m_document.appendDumpEntry(line(head), bytes);
}

std::span<const QByteArrayView> EntryLog::beginSends(std::span<const QByteArray> packets, qint64 count)
{
    m_batchViews.clear();
    if (packets.empty() || count <= 0)
        return {};
    qint64 total = 0;
    // Packets are taken in turn: packets A (3 bytes) and B (5 bytes) with count 3 lay out A, B, A,
    // so 11 bytes are reserved.
    for (qint64 i = 0; i < count; ++i)
        total += packets[size_t(i) % packets.size()].size();
    char *at = m_document.reserveDump(total).data();
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray &p = packets[size_t(i) % packets.size()];
        if (!p.isEmpty())
            std::memcpy(at, p.constData(), size_t(p.size()));
        // An empty packet still gets its zero-length view, so view i always matches packet i
        // modulo the list size.
        m_batchViews.emplace_back(at, p.size());
        at += p.size();
    }
    return m_batchViews;
}

void EntryLog::endSends(const Endpoints &endpoints, std::span<const QByteArray> packets, qint64 taken)
{
    // A taken larger than the batch logs no more entries than were laid out.
    taken = qMin(taken, qint64(m_batchViews.size()));
    if (taken > 0) {
        // One head for each packet of the list, the same time in each.
        const QByteArray time = m_clock();
        m_batchHeads.clear();
        for (const QByteArray &p : packets.first(qMin(packets.size(), size_t(taken))))
            m_batchHeads.push_back(LogLine(time, SendEntryHead(endpoints, qint32(p.size()))));
        m_batchParts.clear();
        for (qint64 i = 0; i < taken; ++i)
            m_batchParts.push_back({m_batchViews[size_t(i)].size(), m_batchHeads[size_t(i) % packets.size()]});
        m_document.commitDumpParts(m_batchParts);
    }
    // Room not committed is given back even when nothing was taken.
    m_document.abandonDump();
    m_batchViews.clear();
}

} // namespace velmora
