#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

class TestSettingsPath : public QObject
{
    Q_OBJECT

private slots:
    // The tests run as root, who may write anywhere, so the folder's writability is given to the rule.
    void choosesFileAndKeepsSettings_data()
    {
        QTest::addColumn<bool>("besideFile");
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<bool>("userFile");
        QTest::addColumn<bool>("expectBeside");
        QTest::newRow("file beside the executable, folder read-only") << true << false << false << true;
        QTest::newRow("file beside the executable, per-user file too") << true << false << true << true;
        QTest::newRow("folder writable, no file yet") << false << true << false << true;
        QTest::newRow("folder read-only, no per-user file") << false << false << false << false;
        QTest::newRow("folder read-only, per-user file present") << false << false << true << false;
    }
    void choosesFileAndKeepsSettings()
    {
        QFETCH(bool, besideFile);
        QFETCH(bool, folderWritable);
        QFETCH(bool, userFile);
        QFETCH(bool, expectBeside);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString bin = tmp.filePath(QStringLiteral("bin"));
        const QString config = tmp.filePath(QStringLiteral("config"));
        const QString beside = bin + QStringLiteral("/velmora.INI");
        const QString perUser = config + QStringLiteral("/velmora/velmora.INI");
        QVERIFY(QDir().mkpath(bin));
        if (besideFile)
            TIniFile(beside).WriteText("S", "old", "beside");
        if (userFile)
            TIniFile(perUser).WriteText("S", "old", "user");

        QStringList asked;
        const auto check = [&](const QString &folder) {
            asked << folder;
            return folderWritable;
        };
        const QString chosen = ChooseSettingsFilePath(bin + QStringLiteral("/velmora"), config, check);
        QCOMPARE(chosen, expectBeside ? beside : perUser);
        QVERIFY(asked.isEmpty() || asked == QStringList{bin});
        QVERIFY2(QFile::exists(perUser) == userFile, "working out the path must not create the file");

        // The first save creates the per-user folder; what was there before is kept.
        TIniFile ini(chosen);
        ini.WriteText("S", "new", "1");
        QCOMPARE(TIniFile(chosen).ReadText("S", "new", "missing"), QByteArray("1"));
        const QByteArray old = besideFile ? "beside" : (!expectBeside && userFile ? "user" : "none");
        QCOMPARE(ini.ReadText("S", "old", "none"), old);
    }

    // Every test runs in Qt's test mode in a temporary home of its own: the settings file and the log's cache
    // are there, never beside the executable (where one run would see what the last one left) or the user's.
    void testsRunInAHomeOfTheirOwn()
    {
        QVERIFY(QStandardPaths::isTestModeEnabled());
        const QString home = QDir::homePath();
        QVERIFY2(home.startsWith(QDir::tempPath() + QStringLiteral("/velmora-test-")), qPrintable(home));
        const QString path = SettingsFilePath();
        QVERIFY2(path.startsWith(home + QLatin1Char('/')), qPrintable(path));
        QVERIFY(QFileInfo(path).absolutePath() != QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            QVERIFY2(qEnvironmentVariable(name).startsWith(home + QLatin1Char('/')), name);
    }

    void noConfigFolderKeepsFileBesideExecutable()
    {
        const auto readOnly = [](const QString &) { return false; };
        QCOMPARE(ChooseSettingsFilePath(QStringLiteral("/opt/v/velmora.bin"), QString(), readOnly),
                 QStringLiteral("/opt/v/velmora.INI"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPath)
#include "test_settingspath.moc"
