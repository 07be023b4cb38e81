/*
 * Checks how a saved sequence is stored as one settings value, its name and steps hex-encoded and
 * joined by a comma, and how the Sequences section loads and saves.
 */
#include "settings/sequencesettings.h"
#include "settingsfile.h"

#include <QTest>

using namespace velmora;

class TestSequenceSettings : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void loadSkipsWhatDoesNotReadAndSaveEmptiesTheRest();
};

void TestSequenceSettings::values_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("reads");
    QTest::newRow("name and steps") << QByteArray("4C6F67696E,73656E6420224C6F67696E220A77616974203130") << true;
    QTest::newRow("no steps yet") << QByteArray("41,") << true;
    // A value reads only with a non-empty name, an even count of hex digits and exactly two
    // fields; empty steps still read.
    QTest::newRow("no name") << QByteArray(",41") << false;
    QTest::newRow("odd hex") << QByteArray("41,4") << false;
    QTest::newRow("a third field") << QByteArray("41,41,41") << false;
}

void TestSequenceSettings::values()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, reads);
    const std::optional<SavedSequence> s = ParseSavedSequence(value);
    QCOMPARE(bool(s), reads);
    // Formatting must give back the exact bytes, uppercase hex included, so an unedited entry is
    // rewritten unchanged.
    if (s)
        QCOMPARE(SavedSequenceValue(*s), value);
}

void TestSequenceSettings::loadSkipsWhatDoesNotReadAndSaveEmptiesTheRest()
{
    // Loading passes over Sequence2 and goes on to Sequence3.
    QVERIFY(setFileText("[TfrmVelmoraMain.Sequences]\r\nSequence1=41,0A\r\nSequence2=zz\r\nSequence3=42,\r\n"));
    TIniFile ini(SettingsFilePath());
    const QList<SavedSequence> loaded = LoadSequences(ini);
    QCOMPARE(loaded, (QList<SavedSequence>{{"A", "\n"}, {"B", ""}}));
    SaveSequences(ini, {{"B", "wait 1\r\n# \xFF"}});
    QCOMPARE(LoadSequences(TIniFile(SettingsFilePath())), (QList<SavedSequence>{{"B", "wait 1\r\n# \xFF"}}));
    // Keys left over from the longer list are emptied, not kept.
    QVERIFY(fileText().contains("Sequence1=42,7761697420310D0A2320FF\r\nSequence2=\r\nSequence3=\r\n"));
}

QTEST_GUILESS_MAIN(TestSequenceSettings)
#include "test_sequencesettings.moc"
