#pragma once

#include "core/endpoints.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace velmora {

// 65 hyphens: as wide as a dump row.
extern const QByteArray LogSeparator;

// "YYYY/MM/DD hh:nn:ss.zzz" with the given date and time separators (an empty one is left out);
// the "." before the milliseconds is fixed.
QByteArray LogTimestamp(const QDateTime &localTime, const QString &dateSeparator, const QString &timeSeparator);
// The first character of the locale's short format that is neither letter, digit nor blank; "/" and ":" when none.
QString LocaleDateSeparator(const QLocale &locale);
QString LocaleTimeSeparator(const QLocale &locale);

// "[" timestamp "] " entry
QByteArray LogLine(const QByteArray &timestamp, const QByteArray &entryText);

// First lines of the dump entries; the separator lines and the dump follow (DumpEntryText).
// SEND names the local end first, RECV the peer.
QByteArray SendEntryHead(const Endpoints &endpoints, qint32 length);
QByteArray RecvEntryHead(const Endpoints &endpoints, qint32 length);
// head CR LF separator CR LF dump CR LF separator
QByteArray DumpEntryText(const QByteArray &head, const QByteArray &dumpText);

QByteArray ConnectedEntryText(const Endpoints &endpoints);
QByteArray ErrorEntryText(qint32 errorCode);
// The same entry with its reason in parentheses after the defined text: the reason, the host and port
// tried (when given) and the count of bytes not sent (when any), joined by "; ".
QByteArray ErrorEntryText(qint32 errorCode, const QString &reason, const QString &target, qint64 unsentBytes);

// The append rule: an entry goes on a line of its own. When the log is empty or ends with CR LF the line
// is followed by CR LF, otherwise it is preceded by one.
QByteArray AppendedText(bool logEmptyOrEndsWithCrLf, const QByteArray &line);

} // namespace velmora
