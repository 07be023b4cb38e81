#include "log/fixedfont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>

namespace velmora {

namespace {

// Fixed-pitch as drawn: the face matched for the request says so, and narrow and wide characters
// advance alike (a face can claim a pitch its glyphs do not keep).
bool drawsFixedPitch(const QFont &font)
{
    if (!QFontInfo(font).fixedPitch())
        return false;
    const QFontMetricsF fm(font);
    const qreal cell = fm.horizontalAdvance(QLatin1Char('M'));
    for (const QLatin1Char c : {QLatin1Char('i'), QLatin1Char('W'), QLatin1Char('.'), QLatin1Char('0'), QLatin1Char(' ')}) {
        if (qAbs(fm.horizontalAdvance(c) - cell) > 0.01)
            return false;
    }
    return cell > 0;
}

} // namespace

QFont ChooseFixedPitchFont(const QString &preferred, const QFont &systemFixed)
{
    QFont font = systemFixed;
    if (QFontDatabase::hasFamily(preferred)) {
        font.setFamilies({preferred});
        // The face matched must be the one asked for, not a substitute the system offers in its place.
        if (QFontInfo(font).family().compare(preferred, Qt::CaseInsensitive) == 0 && drawsFixedPitch(font))
            return font;
    }
    if (drawsFixedPitch(systemFixed))
        return systemFixed;
    for (const QString &family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family) || QFontDatabase::isPrivateFamily(family))
            continue;
        font.setFamilies({family});
        if (drawsFixedPitch(font))
            return font;
    }
    // No fixed-pitch face installed at all: the painter still keeps every character on its own cell.
    return systemFixed;
}

QFont FixedPitchFont()
{
    return ChooseFixedPitchFont(QStringLiteral("Courier New"), QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

} // namespace velmora
