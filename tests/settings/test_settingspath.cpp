#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace velmora;
using namespace Qt::StringLiterals;

class TestSettingsPath : public QObject
{
    Q_OBJECT

private slots:
    // Real executables and links in a temporary tree whose usr/, bin/, sbin/ and opt/ stand for the system's
    // folders. Whether the user may write the file beside is given to the rule, because the tests run as
    // root, who may write any folder: that is the case the rule must not be fooled by.
    void choosesFileAndKeepsSettings_data()
    {
        QTest::addColumn<QString>("executable"); // as started, under the tree
        QTest::addColumn<QString>("linkTo");     // where the executable's link leads, if it is one
        QTest::addColumn<bool>("besideFile");    // a settings file beside the program already
        QTest::addColumn<bool>("canWrite");
        QTest::addColumn<QString>("expected"); // under the tree; empty: the per-user file
        QTest::newRow("root: a system folder it may write") << u"usr/bin/velmora"_s << QString() << false << true
                                                            << QString();
        QTest::newRow("root: a stray file beside a system program")
            << u"usr/bin/velmora"_s << QString() << true << true << QString();
        QTest::newRow("program under opt") << u"opt/velmora/bin/velmora"_s << QString() << false << true << QString();
        QTest::newRow("home build, folder writable")
            << u"home/build/velmora"_s << QString() << false << true << u"home/build/velmora.INI"_s;
        QTest::newRow("home build, its file writable")
            << u"home/build/velmora"_s << QString() << true << true << u"home/build/velmora.INI"_s;
        QTest::newRow("home build, its file read-only")
            << u"home/build/velmora"_s << QString() << true << false << QString();
        QTest::newRow("home build, folder read-only")
            << u"home/build/velmora"_s << QString() << false << false << QString();
        QTest::newRow("home build with an extension")
            << u"home/build/velmora.bin"_s << QString() << false << true << u"home/build/velmora.INI"_s;
        QTest::newRow("a folder named like a system one")
            << u"usrlocal/velmora"_s << QString() << false << true << u"usrlocal/velmora.INI"_s;
        QTest::newRow("link in a system folder to a home build")
            << u"usr/bin/velmora"_s << u"home/build/velmora"_s << false << true << u"home/build/velmora.INI"_s;
        QTest::newRow("link in a home folder to a system program")
            << u"home/bin/velmora"_s << u"usr/lib/velmora/velmora"_s << false << true << QString();
    }
    void choosesFileAndKeepsSettings()
    {
        QFETCH(QString, executable);
        QFETCH(QString, linkTo);
        QFETCH(bool, besideFile);
        QFETCH(bool, canWrite);
        QFETCH(QString, expected);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString root = QFileInfo(tmp.path()).canonicalFilePath() + u'/';
        const QStringList system{root + u"usr"_s, root + u"bin"_s, root + u"sbin"_s, root + u"opt"_s};
        const QString config = root + u"config"_s;
        const QString perUser = config + u"/velmora/velmora.INI"_s;
        const QString program = root + (linkTo.isEmpty() ? executable : linkTo);
        const QString beside = QFileInfo(program).absolutePath() + u"/velmora.INI"_s;
        for (const QString &file : {root + executable, program})
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (!linkTo.isEmpty())
            QCOMPARE(::symlink(QFile::encodeName(program).constData(),
                               QFile::encodeName(root + executable).constData()),
                     0);
        if (besideFile)
            TIniFile(beside).WriteText("S", "old", "beside");

        QStringList asked;
        const auto check = [&](const QString &file) {
            asked << file;
            return canWrite;
        };
        const QString chosen = ChooseSettingsFilePath(root + executable, config, system, check);
        QCOMPARE(chosen, expected.isEmpty() ? perUser : root + expected);
        QVERIFY2(asked.isEmpty() || asked == QStringList{beside}, qPrintable(asked.join(u", "_s)));
        QVERIFY2(!QFile::exists(perUser), "working out the path must not create the file");

        // The first save creates the per-user folder; a file beside that is not chosen is left as it was.
        TIniFile ini(chosen);
        ini.WriteText("S", "new", "1");
        QCOMPARE(TIniFile(chosen).ReadText("S", "new", "missing"), QByteArray("1"));
        QCOMPARE(ini.ReadText("S", "old", "none"), QByteArray(chosen == beside && besideFile ? "beside" : "none"));
        if (besideFile && chosen != beside)
            QCOMPARE(TIniFile(beside).ListKeys("S"), QList<QByteArray>{"old"});
    }

    // The system's own folders, as the program sees them, whatever the user may write there: a file beside a
    // program in one of them or below is never used. Only whole folder names count.
    void systemFoldersKeepSettingsPerUser_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("perUser");
        QTest::newRow("/usr/bin, as root sees it") << u"/usr/bin/velmora"_s << true;
        QTest::newRow("/usr/local/bin") << u"/usr/local/bin/velmora"_s << true;
        QTest::newRow("/bin") << u"/bin/velmora"_s << true;
        QTest::newRow("/sbin") << u"/sbin/velmora"_s << true;
        QTest::newRow("/opt, below") << u"/opt/velmora/bin/velmora"_s << true;
        QTest::newRow("/usr/bin/../../home") << u"/usr/bin/../../home/u/velmora"_s << false;
        QTest::newRow("/optical") << u"/optical/velmora"_s << false;
        QTest::newRow("/usrlocal") << u"/usrlocal/velmora"_s << false;
        QTest::newRow("/home") << u"/home/u/build/velmora"_s << false;
    }
    void systemFoldersKeepSettingsPerUser()
    {
        QFETCH(QString, executable);
        QFETCH(bool, perUser);
        const QString config = u"/home/u/.config"_s;
        const auto anything = [](const QString &) { return true; };
        const QString chosen = ChooseSettingsFilePath(executable, config, SystemProgramFolders(), anything);
        const QString beside = QDir::cleanPath(QFileInfo(executable).path() + u"/velmora.INI"_s);
        QCOMPARE(chosen, perUser ? config + u"/velmora/velmora.INI"_s : beside);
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
};

QTEST_GUILESS_MAIN(TestSettingsPath)
#include "test_settingspath.moc"
