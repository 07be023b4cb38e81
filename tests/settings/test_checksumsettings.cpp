/*
 * Checks how a checksum choice is read from text and written back, both in the compose settings'
 * Checksum key and in the optional sixth field of a saved message's value. A choice is a kind
 * number and a byte order number, plus CRC parameters for the custom kind. Reading takes a
 * fallback choice for whatever the text lacks or gets wrong. The settings file is removed before
 * each test and after the last.
 */
#include "settingsfile.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/settingspath.h"

#include <QFile>
#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::ChecksumChoice)

namespace {

// CRC parameters in CrcParams' field order. This set is the fallback in every readText row, so a
// row that expects it shows that the text's own parameters were refused.
const CrcParams Modbus{16, 0x8005, 0xFFFF, true, true, 0};

} // namespace

// The checksum choice where the settings file keeps it: with the compose settings and with each saved message.
class TestChecksumSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(SettingsFilePath()); }
    void cleanupTestCase() { init(); }

    void readText_data();
    void readText();
    void composeSettingsRoundTrip();
    void fileWithoutChecksumKeepsItsKeys();
    void savedMessageValues_data();
    void savedMessageValues();
};

void TestChecksumSettings::readText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ChecksumChoice>("expected");
    // Defaults: SUM8, low byte first, custom CRC-16/MODBUS.
    const CrcParams bzip2{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF};
    QTest::newRow("empty: the defaults") << QByteArray() << ChecksumChoice{Sum8, LowByteFirst, Modbus};
    QTest::newRow("kind and order") << QByteArray("10:0") << ChecksumChoice{Crc32IsoHdlc, HighByteFirst, Modbus};
    // A missing order is not taken from the fallback. Crc16Kermit gets LowByteFirst here, while
    // the out-of-range order for Crc16Xmodem in the next row gives HighByteFirst, so each kind
    // brings its own usual order.
    QTest::newRow("no order: the usual one") << QByteArray("8") << ChecksumChoice{Crc16Kermit, LowByteFirst, Modbus};
    QTest::newRow("order out of range: the usual one") << QByteArray("7:2") << ChecksumChoice{Crc16Xmodem, HighByteFirst, Modbus};
    // A bad kind falls back to NoChecksum but keeps a valid order: 13:1 keeps LowByteFirst and
    // -1:0 keeps HighByteFirst.
    QTest::newRow("kind out of range: none") << QByteArray("13:1") << ChecksumChoice{NoChecksum, LowByteFirst, Modbus};
    QTest::newRow("kind -1: none") << QByteArray("-1:0") << ChecksumChoice{NoChecksum, HighByteFirst, Modbus};
    QTest::newRow("not a number: none") << QByteArray("CRC:1") << ChecksumChoice{NoChecksum, LowByteFirst, Modbus};
    // Order 0 is HighByteFirst. The parameters follow in CrcParams order, as hex without leading
    // zeros and with flags as 0 or 1, matching the bzip2 set above.
    QTest::newRow("custom parameters") << QByteArray("12:0:32:4C11DB7:FFFFFFFF:0:0:FFFFFFFF")
                                       << ChecksumChoice{CustomCrc, HighByteFirst, bzip2};
    // Width 24, and a polynomial of 0x107 that needs nine bits in width 8, are refused whole. The
    // fallback's parameters stay, while the kind and order are still taken from the text.
    QTest::newRow("width 24: parameters kept as they were") << QByteArray("12:0:24:1:0:0:0:0")
                                                            << ChecksumChoice{CustomCrc, HighByteFirst, Modbus};
    QTest::newRow("poly wider than the width: kept as they were") << QByteArray("12:1:8:107:0:0:0:0")
                                                                  << ChecksumChoice{CustomCrc, LowByteFirst, Modbus};
    QTest::newRow("bad hex: kept as they were") << QByteArray("12:1:16:80G5:FFFF:1:1:0")
                                                << ChecksumChoice{CustomCrc, LowByteFirst, Modbus};
}

void TestChecksumSettings::readText()
{
    QFETCH(QByteArray, text);
    QFETCH(ChecksumChoice, expected);
    const ChecksumChoice read = ReadChecksumSetting(text, {Sum8, LowByteFirst, Modbus});
    QCOMPARE(read.kind, expected.kind);
    QCOMPARE(read.order, expected.order);
    QVERIFY(read.custom == expected.custom);
    // Only rows with all seven colons are written back and read against an empty fallback, so
    // every parameter must come from the written text for the choice to match.
    if (text.count(':') == 7)
        QCOMPARE(ReadChecksumSetting(ChecksumSettingText(read, true), {}), read);
}

void TestChecksumSettings::composeSettingsRoundTrip()
{
    MainWindowSettings saved;
    saved.options.Checksum = {CustomCrc, LowByteFirst, Modbus};
    TIniFile ini(SettingsFilePath());
    SaveComposeSettings(ini, saved);
    // The custom choice is written as kind 12, then order 1 for LowByteFirst, then the Modbus
    // parameters.
    QVERIFY(fileText().contains("\nChecksum=12:1:16:8005:FFFF:1:1:0\n"));
    QCOMPARE(LoadComposeSettings(TIniFile(SettingsFilePath()), MainWindowSettings()).options.Checksum,
             saved.options.Checksum);

    // Back to none: the custom parameters stay remembered.
    saved.options.Checksum.kind = NoChecksum;
    SaveComposeSettings(ini, saved);
    QCOMPARE(LoadComposeSettings(TIniFile(SettingsFilePath()), MainWindowSettings()).options.Checksum,
             (ChecksumChoice{NoChecksum, LowByteFirst, Modbus}));
}

// A user who never chose a checksum keeps the settings file's keys as they always were.
void TestChecksumSettings::fileWithoutChecksumKeepsItsKeys()
{
    TIniFile ini(SettingsFilePath());
    SaveComposeSettings(ini, MainWindowSettings());
    QVERIFY(!fileText().contains("Checksum"));
    MainWindowSettings withSum;
    withSum.options.Checksum = {Sum8, HighByteFirst};
    SaveComposeSettings(ini, withSum);
    // Once a Checksum key exists, saving the defaults again overwrites it rather than dropping it.
    // The text then carries the default settings' own parameters, not those of the Sum8 choice.
    SaveComposeSettings(ini, MainWindowSettings());
    QVERIFY(fileText().contains("\nChecksum=0:0:16:1021:0:0:0:0\n"));
}

void TestChecksumSettings::savedMessageValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<ChecksumChoice>("checksum"); // as saved and as loaded
    QTest::addColumn<bool>("roundTrip");

    // The value's fields here name the message m (6D) and give its text AB (4142). The sixth
    // field, when present, is the checksum in the same syntax as the compose key.
    QTest::newRow("saved before checksums: none") << QByteArray("1,1,0,6D,4142") << ChecksumChoice{} << true;
    QTest::newRow("catalogue CRC: kind and order") << QByteArray("1,1,0,6D,4142,5:1")
                                                   << ChecksumChoice{Crc16Modbus, LowByteFirst} << true;
    QTest::newRow("custom CRC: its parameters too") << QByteArray("1,1,0,6D,4142,12:0:16:8005:FFFF:1:1:0")
                                                    << ChecksumChoice{CustomCrc, HighByteFirst, Modbus} << true;
    // Parameters given with a catalogue kind are dropped on reading, so writing back gives a
    // shorter value and the round trip is skipped.
    QTest::newRow("parameters with a catalogue CRC are not kept")
        << QByteArray("1,1,0,6D,4142,1:0:16:8005:FFFF:1:1:0") << ChecksumChoice{Sum8, HighByteFirst} << false;
    QTest::newRow("checksum out of range: none") << QByteArray("1,1,0,6D,4142,99:0") << ChecksumChoice{} << false;
}

void TestChecksumSettings::savedMessageValues()
{
    QFETCH(QByteArray, value);
    QFETCH(ChecksumChoice, checksum);
    QFETCH(bool, roundTrip);
    const std::optional<SavedMessage> parsed = ParseSavedMessage(value);
    QVERIFY(parsed);
    QCOMPARE(parsed->name, QByteArray("m"));
    QCOMPARE(parsed->draft.text, QByteArray("AB"));
    QCOMPARE(parsed->draft.checksum, checksum);
    if (roundTrip)
        QCOMPARE(SavedMessageValue(*parsed), value);
    // Rows with five commas already have a sixth field. Appending one more must make the whole
    // value unreadable rather than be ignored.
    if (value.count(',') == 5)
        QVERIFY(!ParseSavedMessage(value + ",5:1")); // a seventh field is no value of ours
}

QTEST_GUILESS_MAIN(TestChecksumSettings)
#include "test_checksumsettings.moc"
