/*
 * Checks ChangeFileExt. It replaces everything from the last dot of the final '/'-separated
 * component with the new extension, and appends the extension when that component has no dot. Only
 * '/' separates components: a backslash is an ordinary character, and a dot in a folder name is
 * never touched.
 */
#include "core/filename.h"

#include <QString>
#include <QTest>

using namespace velmora;

class TestFileName : public QObject
{
    Q_OBJECT

private slots:
    void changeFileExt_data();
    void changeFileExt();
};

void TestFileName::changeFileExt_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("result");
    // The extension itself contains a dot. Applying it again to "trace.vm.dmp" replaces only
    // ".dmp".
    const QString dmp = QStringLiteral(".vm.dmp");

    QTest::newRow("trace gets the extension") << QStringLiteral("trace") << dmp << QStringLiteral("trace.vm.dmp");
    QTest::newRow("trace.txt: extension replaced") << QStringLiteral("trace.txt") << dmp
                                                    << QStringLiteral("trace.vm.dmp");
    QTest::newRow("trace.vm.dmp: only the last dot counts")
        << QStringLiteral("trace.vm.dmp") << dmp << QStringLiteral("trace.vm.vm.dmp");
    QTest::newRow("dot in the folder's name does not count")
        << QStringLiteral("logs.old/trace") << dmp << QStringLiteral("logs.old/trace.vm.dmp");
    QTest::newRow("absolute path, folder with a dot")
        << QStringLiteral("/home/me/logs.old/trace.txt") << dmp << QStringLiteral("/home/me/logs.old/trace.vm.dmp");
    QTest::newRow("executable path to settings file")
        << QStringLiteral("/opt/velmora/bin/velmora") << QStringLiteral(".INI")
        << QStringLiteral("/opt/velmora/bin/velmora.INI");
    QTest::newRow("executable with an extension")
        << QStringLiteral("/opt/Velmora.exe") << QStringLiteral(".INI") << QStringLiteral("/opt/Velmora.INI");
    // The dot is the last one and is replaced along with the empty text after it, so no double dot
    // appears.
    QTest::newRow("name ending in a dot") << QStringLiteral("trace.") << dmp << QStringLiteral("trace.vm.dmp");
    // A leading dot counts as the start of the extension, so the whole name ".trace" is replaced.
    QTest::newRow("dot file: the whole name is the extension")
        << QStringLiteral("logs/.trace") << dmp << QStringLiteral("logs/.vm.dmp");
    // With no name at all, the result is the extension alone.
    QTest::newRow("empty name") << QString() << dmp << dmp;
    QTest::newRow("folder only") << QStringLiteral("logs/") << dmp << QStringLiteral("logs/.vm.dmp");
    // With no '/', the whole string is one component, and its last dot is the one after "logs".
    QTest::newRow("backslash is an ordinary character")
        << QStringLiteral("logs.old\\trace") << dmp << QStringLiteral("logs.vm.dmp");
    QTest::newRow("non-ASCII names") << QStringLiteral("donn\u00e9es.v1/\u00e9t\u00e9.log") << dmp
                                     << QStringLiteral("donn\u00e9es.v1/\u00e9t\u00e9.vm.dmp");
    // An empty extension simply cuts the name at its last dot.
    QTest::newRow("empty extension removes it") << QStringLiteral("trace.txt") << QString()
                                                << QStringLiteral("trace");
}

void TestFileName::changeFileExt()
{
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    QFETCH(QString, result);
    QCOMPARE(ChangeFileExt(fileName, extension), result);
}

QTEST_APPLESS_MAIN(TestFileName)
#include "test_filename.moc"
