/*
 * Routes error messages to one process-wide reporter that the GUI can install, or else to a Qt
 * warning carrying the error box text.
 */
#include "core/errors.h"

#include <QDebug>

#include <utility>

namespace velmora {

namespace {

ErrorReporter &reporter()
{
    static ErrorReporter r;
    return r;
}

} // namespace

Error::Error(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString ErrorBoxText(const QString &message)
{
    // Example: "Disk full" becomes "Disk full."; "Done." and "Stop!" stay as they are, since '.'
    // and '!' do not sort after '.'.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void SetErrorReporter(ErrorReporter r)
{
    reporter() = std::move(r);
}

void ReportError(const QString &message)
{
    if (reporter())
        reporter()(message);
    else
        qWarning().noquote() << ErrorBoxText(message);
}

} // namespace velmora
