/*
 * Checks the one-line text that an auto-reply rule is kept as in the settings file, in both
 * directions. It also checks that loading skips or clamps what it cannot take, and that saving
 * rewrites the numbered keys. Each test starts with no settings file, because init removes it.
 */
#include "settings/autoreplysettings.h"
#include "settingsfile.h"

#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::AutoReplyRule)

class TestAutoReplySettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void values_data();
    void values();
    void unreadableValues_data();
    void unreadableValues();
    void saveEmptiesRulesThatAreGone();
};

void TestAutoReplySettings::init()
{
    QFile::remove(SettingsFilePath());
}

void TestAutoReplySettings::values_data()
{
    QTest::addColumn<AutoReplyRule>("rule");
    QTest::addColumn<QByteArray>("value");
    // Each field is the on/off state as 1 or 0, the kind as a word and the delay in decimal,
    // followed by three byte texts written as two hex digits per byte, so "Ack" becomes 41636B.
    // The comma in "a,b" turns into 2C and so cannot split a field.
    QTest::newRow("on, contain") << AutoReplyRule{true, PatternKind::Contain, 0, "Ack", "00 02", "Ack"}
                                 << QByteArray("1,contain,0,41636B,3030203032,41636B");
    QTest::newRow("off, regex, commas and bytes") << AutoReplyRule{false, PatternKind::Regex, 250, "a,b", "x{1}\xFF", "R\r\n"}
                                                 << QByteArray("0,regex,250,612C62,787B317DFF,520D0A");
    QTest::newRow("empty fields") << AutoReplyRule{true, PatternKind::Equal, 5, "", "", ""} << QByteArray("1,equal,5,,,");
}

void TestAutoReplySettings::values()
{
    QFETCH(AutoReplyRule, rule);
    QFETCH(QByteArray, value);
    QCOMPARE(AutoReplyValue(rule), value);
    QCOMPARE(ParseAutoReply(value), std::optional<AutoReplyRule>(rule));
}

void TestAutoReplySettings::unreadableValues_data()
{
    QTest::addColumn<QByteArray>("value");
    // There are five fields where six are needed.
    QTest::newRow("a field short") << QByteArray("1,equal,0,41,41");
    QTest::newRow("unknown kind") << QByteArray("1,equals,0,41,41,41");
    // A single hex digit leaves half a byte.
    QTest::newRow("odd hex") << QByteArray("1,equal,0,4,41,41");
    QTest::newRow("not hex") << QByteArray("1,equal,0,41,4G,41");
}

void TestAutoReplySettings::unreadableValues()
{
    QFETCH(QByteArray, value);
    QVERIFY(!ParseAutoReply(value));
}

void TestAutoReplySettings::saveEmptiesRulesThatAreGone()
{
    QVERIFY(setFileText("[TfrmVelmoraMain.AutoReplies]\r\nReply1=1,start,0,41,41,41\r\nReply2=1,bogus\r\n"
                        "Reply3=0,contain,99999999,42,42,42\r\n[Other]\r\nKey=1\r\n"));
    TIniFile ini(SettingsFilePath());
    const QList<AutoReplyRule> loaded = LoadAutoReplies(ini);
    // The unreadable one is skipped, the delay clamped.
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.at(1).delayMs, AutoReplyRule::MaxDelayMs);
    // Loading gives Reply1 and Reply3, so at(1) is the clamped Reply3 rule. Saving it alone makes
    // it Reply1 and leaves the keys past the list present but empty, and loading passes over
    // those.
    SaveAutoReplies(ini, {loaded.at(1)});
    QCOMPARE(LoadAutoReplies(TIniFile(SettingsFilePath())), QList<AutoReplyRule>{loaded.at(1)});
    QVERIFY(fileText().contains("Reply1=0,contain,3600000,42,42,42\r\nReply2=\r\nReply3=\r\n"));
    QVERIFY(fileText().contains("[Other]\r\nKey=1"));
}

QTEST_GUILESS_MAIN(TestAutoReplySettings)
#include "test_autoreplysettings.moc"
