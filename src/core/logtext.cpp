/*
 * Builds the byte strings of log entries: timestamps with separators taken from the locale, SEND
 * and RECV heads naming both endpoints, hex dump blocks between dashed separators, and connection
 * and socket error lines. Endpoints are rendered through HostPortText as Latin-1, and error
 * details pass through TextToBytes. LogLine puts a bracketed timestamp in front of entry text.
 * AppendedText puts the CR LF after the line when the log is empty or already ends with one, and
 * before it otherwise.
 */
#include "core/logtext.h"

#include "core/codepage.h"
#include "core/hostport.h"

#include <QStringList>

namespace velmora {

// 65 dashes, the same as HexDumpRowWidth.
const QByteArray LogSeparator(65, '-');

namespace {

QByteArray pad(int value, int width)
{
    // Example: pad(7, 3) gives "007"; a value that is already wider is left whole.
    return QByteArray::number(value).rightJustified(width, '0');
}

QString firstSeparator(const QString &format, const QString &fallback)
{
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            // Text in single quotes is literal in a Qt format, so its characters are never
            // separators.
            quoted = !quoted;
            continue;
        }
        // Blanks only pad a format ("d MMM yyyy", "AP h:mm"); they separate no numbers.
        if (!quoted && !c.isLetterOrNumber() && !c.isSpace())
            return QString(c);
    }
    return fallback;
}

QByteArray endpoint(const QString &address, qint32 port)
{
    return HostPortText(address, port).toLatin1();
}

} // namespace

QByteArray LogTimestamp(const QDateTime &t, const QString &dateSeparator, const QString &timeSeparator)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    const QByteArray ds = dateSeparator.toLatin1();
    const QByteArray ts = timeSeparator.toLatin1();
    // Every field is zero-padded to a fixed width, so timestamps written with the same separators
    // line up.
    return pad(d.year(), 4) + ds + pad(d.month(), 2) + ds + pad(d.day(), 2) + ' ' + pad(tm.hour(), 2) + ts
        + pad(tm.minute(), 2) + ts + pad(tm.second(), 2) + '.' + pad(tm.msec(), 3);
}

QString LocaleDateSeparator(const QLocale &locale)
{
    return firstSeparator(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
}

QString LocaleTimeSeparator(const QLocale &locale)
{
    return firstSeparator(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QByteArray LogLine(const QByteArray &timestamp, const QByteArray &entryText)
{
    return '[' + timestamp + "] " + entryText;
}

QByteArray SendEntryHead(const Endpoints &e, qint32 length)
{
    return "SEND From=(" + endpoint(e.localAddress, e.localPort) + ") To=(" + endpoint(e.peerAddress, e.peerPort)
        + ") Length=" + QByteArray::number(length);
}

QByteArray RecvEntryHead(const Endpoints &e, qint32 length)
{
    // Receive heads swap the endpoints, so From is always the peer.
    return "RECV From=(" + endpoint(e.peerAddress, e.peerPort) + ") To=(" + endpoint(e.localAddress, e.localPort)
        + ") Length=" + QByteArray::number(length);
}

QByteArray DumpEntryText(const QByteArray &head, const QByteArray &dumpText)
{
    QByteArray out;
    // Reserves exactly enough for the head, the dump, two separators and three CR LF pairs.
    out.reserve(head.size() + dumpText.size() + 2 * LogSeparator.size() + 6);
    out.append(head).append("\r\n").append(LogSeparator).append("\r\n").append(dumpText).append("\r\n").append(LogSeparator);
    return out;
}

QByteArray ConnectedEntryText(const Endpoints &e)
{
    return "Socket connected. RemoteIP: " + e.peerAddress.toLatin1() + ", RemotePort: " + QByteArray::number(e.peerPort)
        + ", LocalPort: " + QByteArray::number(e.localPort);
}

QByteArray ErrorEntryText(qint32 errorCode)
{
    return "Socket Error. ErrorCode=" + QByteArray::number(errorCode);
}

QByteArray ErrorEntryText(qint32 errorCode, const QString &reason, const QString &target, qint64 unsentBytes)
{
    QStringList parts;
    if (!reason.isEmpty())
        parts << reason;
    if (!target.isEmpty())
        parts << target;
    if (unsentBytes > 0)
        parts << QStringLiteral("%1 bytes not sent").arg(unsentBytes);
    QByteArray entry = ErrorEntryText(errorCode);
    // Example: reason "refused" with 5 unsent bytes gives "Socket Error. ErrorCode=1 (refused; 5
    // bytes not sent)".
    if (!parts.isEmpty())
        entry += " (" + TextToBytes(parts.join(QStringLiteral("; "))) + ')';
    return entry;
}

QByteArray AppendedText(bool logEmptyOrEndsWithCrLf, const QByteArray &line)
{
    return logEmptyOrEndsWithCrLf ? line + "\r\n" : "\r\n" + line;
}

} // namespace velmora
