#include "session/entrylog.h"

#include "core/logtext.h"
#include "log/logdocument.h"

#include <QDateTime>
#include <QLocale>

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

} // namespace velmora
