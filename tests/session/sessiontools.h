#pragma once

#include "log/logdocument.h"
#include "core/send.h"

#include <QRegularExpression>
#include <QStringList>

namespace velmora {

// A preview that always answers Cancel: these tests send without asking.
class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

// The entries of a log, their timestamps left out.
inline QStringList entries(const LogDocument &log)
{
    QStringList out;
    static const QRegularExpression entry(QStringLiteral("^\\[[^\\]]*\\] (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(QString::fromLatin1(log.text())); it.hasNext();)
        out << it.next().captured(1).trimmed();
    return out;
}

} // namespace velmora
