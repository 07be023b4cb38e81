/*
 * Checks how the compose window's settings are written to and read back from the TfrmVelmoraMain
 * section: message type, header length, the message as hex, and three flags. Each value is read by
 * the TIniFile rules, and a missing or unreadable key takes its value from the settings passed to
 * LoadComposeSettings. Saves write the keys one by one, so a write refused part way leaves the
 * earlier keys in place. The settings file is removed before each test and after the last.
 */
#include "filesizelimit.h"
#include "settingsfile.h"
#include "core/errors.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::MainWindowSettings)

namespace {

// Builds settings with only the options and the message set, leaving the other members at their
// defaults.
MainWindowSettings settings(int msgType, int headerLength, const QByteArray &message, bool headerSettings, bool previewFirst)
{
    MainWindowSettings s;
    s.options = {msgType, headerLength, headerSettings, previewFirst};
    s.message = message;
    return s;
}

// Lines of a message joined by CR LF, filled with printable bytes up to exactly `size` bytes.
QByteArray linesOfSize(qsizetype size)
{
    QByteArray text;
    // Every 40th step adds CR LF instead of a character, so each 39 characters are followed by a
    // line break. The characters cycle through the 90 printable bytes from '!' upward.
    for (qsizetype i = 0; text.size() < size; ++i)
        text += (i % 40 == 39) ? QByteArray("\r\n") : QByteArray(1, char('!' + i % 90));
    text.truncate(size);
    // Truncation can cut a CR LF in half. For size 40 the text would end in the CR that follows 39
    // characters, so that CR becomes x and the size stays exact.
    if (text.endsWith('\r'))
        text[text.size() - 1] = 'x';
    return text;
}

} // namespace

class TestComposeSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(SettingsFilePath()); }
    void cleanupTestCase() { init(); }

    void firstRunCreatesTheFiveKeys()
    {
        const MainWindowSettings startUp;
        const MainWindowSettings loaded = LoadComposeSettings(TIniFile(SettingsFilePath()), startUp);
        QCOMPARE(loaded.options.MsgType, 0);
        QCOMPARE(loaded.options.HeaderMode, 0);
        QCOMPARE(loaded.message, QByteArray());
        QCOMPARE(loaded.options.HeaderPerLine, false);
        QCOMPARE(loaded.options.PreviewFirst, false);
        QCOMPARE(loaded.splitReceived, false);

        TIniFile ini(SettingsFilePath());
        SaveComposeSettings(ini, loaded);
        // The save writes six keys, splitReceived included, in this order under one new section
        // with LF line ends.
        QCOMPARE(fileText(), QByteArray("[TfrmVelmoraMain]\nComposeDataType=0\nComposeHeaderLength=0\nComposeData=\n"
                                        "HeaderSettings=0\nPreviewFirst=0\nSplitReceived=0\n"));
    }

    // One hand-edited key each; the others are missing and come from `current`.
    void load_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<MainWindowSettings>("expected");
        // current: message type 0, header 1, "old" message, header per line set, preview clear
        QTest::newRow("data type 1") << QByteArray("ComposeDataType=1") << settings(1, 1, "", true, false);
        QTest::newRow("data type abc") << QByteArray("ComposeDataType=abc") << settings(0, 1, "", true, false);
        // The type is not checked against any range, so -1 and 7 come back as written.
        QTest::newRow("data type -1") << QByteArray("ComposeDataType=-1") << settings(-1, 1, "", true, false);
        QTest::newRow("data type out of range") << QByteArray("ComposeDataType=7") << settings(7, 1, "", true, false);
        QTest::newRow("header leading blank") << QByteArray("ComposeHeaderLength= 2") << settings(0, 2, "", true, false);
        QTest::newRow("header +2") << QByteArray("ComposeHeaderLength=+2") << settings(0, 2, "", true, false);
        QTest::newRow("header $2") << QByteArray("ComposeHeaderLength=$2") << settings(0, 2, "", true, false);
        QTest::newRow("header 0x2") << QByteArray("ComposeHeaderLength=0x2") << settings(0, 2, "", true, false);
        QTest::newRow("header x2") << QByteArray("ComposeHeaderLength=x2") << settings(0, 2, "", true, false);
        // A trailing blank or a fraction makes the whole number unreadable, so current's header
        // length of 1 stays.
        QTest::newRow("header trailing blank") << QByteArray("ComposeHeaderLength=2 ") << settings(0, 1, "", true, false);
        QTest::newRow("header 2.0") << QByteArray("ComposeHeaderLength=2.0") << settings(0, 1, "", true, false);
        // Any number other than 0 sets the flag and a word keeps current's value, so only 0 clears
        // it here.
        QTest::newRow("header settings 5") << QByteArray("HeaderSettings=5") << settings(0, 1, "", true, false);
        QTest::newRow("header settings -1") << QByteArray("HeaderSettings=-1") << settings(0, 1, "", true, false);
        QTest::newRow("header settings 0") << QByteArray("HeaderSettings=0") << settings(0, 1, "", false, false);
        QTest::newRow("header settings yes") << QByteArray("HeaderSettings=yes") << settings(0, 1, "", true, false);
        QTest::newRow("preview first 1") << QByteArray("PreviewFirst=1") << settings(0, 1, "", true, true);
        // The message comes back as decoded; the message box applies its own rule (cut at zero, CR LF) on taking it.
        QTest::newRow("data 41G142 keeps the zero pair") << QByteArray("ComposeData=41G142") << settings(0, 1, QByteArray("A\0B", 3), true, false);
        QTest::newRow("data empty value") << QByteArray("ComposeData=") << settings(0, 1, "", true, false);
        QTest::newRow("data lone LF") << QByteArray("ComposeData=410A42") << settings(0, 1, "A\nB", true, false);
        QTest::newRow("data lone CR") << QByteArray("ComposeData=410D42") << settings(0, 1, "A\rB", true, false);
        // Hex digits are accepted in either case.
        QTest::newRow("data lower case") << QByteArray("ComposeData=6a6B") << settings(0, 1, "jk", true, false);
    }
    void load()
    {
        QFETCH(QByteArray, line);
        QFETCH(MainWindowSettings, expected);
        QVERIFY(setFileText("[TfrmVelmoraMain]\r\n" + line + "\r\n"));
        const MainWindowSettings loaded = LoadComposeSettings(TIniFile(SettingsFilePath()), settings(0, 1, "old", true, false));
        QCOMPARE(loaded.options.MsgType, expected.options.MsgType);
        QCOMPARE(loaded.options.HeaderMode, expected.options.HeaderMode);
        QCOMPARE(loaded.message, expected.message);
        QCOMPARE(loaded.options.HeaderPerLine, expected.options.HeaderPerLine);
        QCOMPARE(loaded.options.PreviewFirst, expected.options.PreviewFirst);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("1,023 bytes with CR LF") << linesOfSize(1023);
        QTest::newRow("5,000 bytes with CR LF") << linesOfSize(5000);
        // This is all 255 non-zero byte values minus CR and LF, which leaves 253 bytes.
        QTest::newRow("every byte but zero, CR and LF") << [] {
            QByteArray all;
            for (int b = 1; b < 256; ++b)
                if (b != '\r' && b != '\n')
                    all += char(b);
            return all;
        }();
    }
    void roundTrip()
    {
        QFETCH(QByteArray, message);
        TIniFile ini(SettingsFilePath());
        MainWindowSettings saved = settings(1, 2, message, true, true);
        // Every value differs from the defaults that the load falls back on, so each comparison
        // shows the key was both written and read.
        saved.splitReceived = true;
        SaveComposeSettings(ini, saved);
        const MainWindowSettings loaded = LoadComposeSettings(TIniFile(SettingsFilePath()), MainWindowSettings());
        QCOMPARE(loaded.message.size(), message.size());
        QCOMPARE(loaded.message, message);
        QCOMPARE(loaded.options.MsgType, 1);
        QCOMPARE(loaded.options.HeaderMode, 2);
        QVERIFY(loaded.options.HeaderPerLine && loaded.options.PreviewFirst && loaded.splitReceived);
    }

    // A changed value is read as changed and then replaced by the next save; a key nobody writes stays.
    void handEditBetweenProcedures()
    {
        TIniFile ini(SettingsFilePath());
        SaveComposeSettings(ini, settings(0, 0, "AB", false, false));
        // The hand edit changes only the file, not the TIniFile object, yet the next load sees it.
        // The later save rewrites the edited line in place and leaves Mine where it was, at the
        // end.
        QVERIFY(setFileText(fileText().replace("ComposeDataType=0", "ComposeDataType=1") + "Mine=kept\n"));
        QCOMPARE(LoadComposeSettings(TIniFile(SettingsFilePath()), MainWindowSettings()).options.MsgType, 1);
        SaveComposeSettings(ini, settings(0, 0, "AB", false, false));
        QCOMPARE(fileText(), QByteArray("[TfrmVelmoraMain]\nComposeDataType=0\nComposeHeaderLength=0\nComposeData=4142\n"
                                        "HeaderSettings=0\nPreviewFirst=0\nSplitReceived=0\nMine=kept\n"));
    }

    // The file size limit makes the message's write fail: the keys before it stay, the later ones are not written.
    void refusedWriteKeepsEarlierKeys()
    {
        QString message;
        {
            // SIGXFSZ is ignored while the guard lives, so a write past 200 bytes fails with EFBIG
            // instead of ending the test process. The guard lifts the limit at the closing brace.
            const FileSizeLimit limit(200);
            QVERIFY(limit.isSet());
            try {
                TIniFile ini(SettingsFilePath());
                // The section line and the first two keys take 58 bytes, within the limit. The
                // message's 1,000 bytes become 2,000 hex characters, which go past it, so its
                // write is the one refused.
                SaveComposeSettings(ini, settings(1, 2, QByteArray(1000, 'M'), true, true));
            } catch (const EIniFileException &e) {
                message = e.message();
            }
        }

        QCOMPARE(message, QStringLiteral("Unable to write to %1 (%2)").arg(SettingsFilePath(), QString::fromLocal8Bit(std::strerror(EFBIG))));
        // The keys after ComposeData, the three flags, were never written because the exception
        // ended SaveComposeSettings.
        QCOMPARE(fileText(), QByteArray("[TfrmVelmoraMain]\nComposeDataType=1\nComposeHeaderLength=2\n"));
    }
};

QTEST_GUILESS_MAIN(TestComposeSettings)
#include "test_composesettings.moc"
