#include "log/fixedfont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>

using namespace velmora;

namespace {

// Narrow and wide characters take the same room.
bool keepsPitch(const QFont &font)
{
    const QFontMetricsF fm(font);
    return QFontInfo(font).fixedPitch() && fm.horizontalAdvance(QLatin1Char('i')) == fm.horizontalAdvance(QLatin1Char('W'));
}

} // namespace

// The face of the log and the preview: the preferred family when it is installed and fixed-pitch, else the
// system's fixed font when it is, else some installed fixed-pitch family; never a proportional one.
class TestFixedFont : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void programFont();
};

void TestFixedFont::choice_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("chosen"); // empty: any fixed-pitch family
    // DejaVu comes with the project's dependencies; "Courier New" is not installed here, and fontconfig
    // offers a look-alike in its place, which must not count as installed.
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString serif = QStringLiteral("DejaVu Serif");
    QTest::newRow("preferred installed and fixed") << mono << sans << mono;
    QTest::newRow("preferred missing: the system's fixed font") << QStringLiteral("No Such Family") << mono << mono;
    QTest::newRow("a look-alike of the preferred does not count") << QStringLiteral("Courier New") << mono << mono;
    QTest::newRow("preferred proportional: the system's") << sans << mono << mono;
    QTest::newRow("system font proportional: another fixed family") << QStringLiteral("No Such Family") << sans
                                                                    << QString();
    QTest::newRow("both proportional") << serif << sans << QString();
}

void TestFixedFont::choice()
{
    QFETCH(QString, preferred);
    QFETCH(QString, system);
    QFETCH(QString, chosen);
    const QStringList families = QFontDatabase::families();
    for (const QString &f : {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif")}) {
        if (!families.contains(f))
            QSKIP("the DejaVu fonts are not installed");
    }
    if (preferred == QStringLiteral("Courier New") && families.contains(preferred))
        QSKIP("Courier New is installed here");
    QFont systemFont(system);
    systemFont.setPointSize(12);
    const QFont font = ChooseFixedPitchFont(preferred, systemFont);
    QVERIFY2(keepsPitch(font), qPrintable(QFontInfo(font).family()));
    if (!chosen.isEmpty())
        QCOMPARE(QFontInfo(font).family(), chosen);
    QCOMPARE(QFontInfo(font).pointSize(), 12);
}

void TestFixedFont::programFont()
{
    const QFont font = FixedPitchFont();
    qInfo("The log's font here: %s, %d pt", qPrintable(QFontInfo(font).family()), QFontInfo(font).pointSize());
    QVERIFY2(keepsPitch(font), qPrintable(QFontInfo(font).family()));
    if (QFontDatabase::families().contains(QStringLiteral("Courier New")))
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Courier New"));
}

QTEST_MAIN(TestFixedFont)
#include "test_fixedfont.moc"
