#include "settingsfile.h"
#include "core/errors.h"
#include "settings/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace velmora;

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir().rmdir(SettingsFilePath());
        QFile::remove(SettingsFilePath());
    }
    void cleanupTestCase() { init(); }

    void pathIsTheExecutableWithIniExtension()
    {
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        QCOMPARE(SettingsFilePath(), exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".INI"));
    }

    void missingFileReadsEmpty()
    {
        TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ReadText("S", "k", "dflt"), QByteArray("dflt"));
        QCOMPARE(ini.ReadNumber("S", "k", 7), 7);
        QCOMPARE(ini.ReadFlag("S", "k", true), true);
        QVERIFY(ini.ListKeys("S").isEmpty());
        QVERIFY2(!QFile::exists(SettingsFilePath()), "reading must not create the file");
    }

    // New keys go last in their section, new sections last in the file, rewritten keys stay put.
    void writesKeepFileOrder()
    {
        TIniFile ini(SettingsFilePath());
        ini.WriteText("TfrmConnect.Hosts", "beta", "");
        ini.WriteText("TfrmConnect.Hosts", "alpha", "");
        ini.WriteNumber("TfrmConnect", "ActiveHost", -1);
        ini.WriteText("TfrmConnect.Hosts", "gamma", "");
        ini.WriteText("TfrmConnect.Hosts", "BETA", "x");
        ini.WriteFlag("TfrmConnect", "Flag", true);
        QCOMPARE(fileText(), QByteArray("[TfrmConnect.Hosts]\nbeta=x\nalpha=\ngamma=\n"
                                        "\n[TfrmConnect]\nActiveHost=-1\nFlag=1\n"));
        QCOMPARE(ini.ListKeys("tfrmconnect.hosts"), (QList<QByteArray>{"beta", "alpha", "gamma"}));
        QCOMPARE(ini.ReadText("TFRMCONNECT", "activehost", "d"), QByteArray("-1"));
    }

    // Every call goes to the file: edits made by hand between calls are seen, and keys and comments
    // that nobody writes survive a write.
    void handEditsAreSeenAndKept()
    {
        TIniFile ini(SettingsFilePath());
        ini.WriteText("Sec", "a", "1");
        QVERIFY(setFileText("; kept comment\r\n[Sec]\r\na=2\r\nmine = by hand\r\n"));
        QCOMPARE(ini.ReadText("Sec", "a", ""), QByteArray("2"));
        QCOMPARE(ini.ListKeys("Sec"), (QList<QByteArray>{"a", "mine"}));
        ini.WriteText("Sec", "a", "3");
        const QByteArray text = fileText();
        QVERIFY2(text.contains("; kept comment") && text.contains("mine=by hand") && text.contains("a=3"), text.constData());
    }

    void readNumber_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("expected");
        const int dflt = 99;
        QTest::newRow("decimal") << QByteArray("k=2") << 2;
        QTest::newRow("leading blank") << QByteArray("k= 2") << 2;
        QTest::newRow("blanks around equals") << QByteArray("k = 2") << 2;
        QTest::newRow("plus") << QByteArray("k=+2") << 2;
        QTest::newRow("dollar") << QByteArray("k=$2") << 2;
        QTest::newRow("0x") << QByteArray("k=0x2") << 2;
        QTest::newRow("x") << QByteArray("k=x2") << 2;
        QTest::newRow("negative") << QByteArray("k=-1") << -1;
        QTest::newRow("hex wraps") << QByteArray("k=$FFFFFFFF") << -1;
        QTest::newRow("trailing blank") << QByteArray("k=2 ") << dflt;
        QTest::newRow("trailing tab") << QByteArray("k=2\t") << dflt;
        QTest::newRow("fraction") << QByteArray("k=2.0") << dflt;
        QTest::newRow("word") << QByteArray("k=abc") << dflt;
        QTest::newRow("empty value") << QByteArray("k=") << dflt;
        QTest::newRow("missing key") << QByteArray("other=2") << dflt;
    }
    void readNumber()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, expected);
        QVERIFY(setFileText("[S]\n" + line + "\n"));
        QCOMPARE(TIniFile(SettingsFilePath()).ReadNumber("S", "k", 99), expected);
    }

    void readFlag_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("whenDefaultClear");
        QTest::addColumn<bool>("whenDefaultSet");
        QTest::newRow("5") << QByteArray("5") << true << true;
        QTest::newRow("-1") << QByteArray("-1") << true << true;
        QTest::newRow("0") << QByteArray("0") << false << false;
        QTest::newRow("yes") << QByteArray("yes") << false << true;
        QTest::newRow("true") << QByteArray("true") << false << true;
    }
    void readFlag()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, whenDefaultClear);
        QFETCH(bool, whenDefaultSet);
        QVERIFY(setFileText("[S]\nf=" + value + "\n"));
        TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ReadFlag("S", "f", false), whenDefaultClear);
        QCOMPARE(ini.ReadFlag("S", "f", true), whenDefaultSet);
    }

    // Values are read whole however long, and exactly as written after the "=".
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("10,000 characters") << QByteArray(10000, 'A');
        QTest::newRow("quotes kept") << QByteArray("\"quoted\"");
        QTest::newRow("equals and semicolon inside") << QByteArray("a=b;c");
        QTest::newRow("trailing blank") << QByteArray("2 ");
    }
    void valuesRoundTrip()
    {
        QFETCH(QByteArray, value);
        TIniFile ini(SettingsFilePath());
        ini.WriteText("S", "v", value);
        ini.WriteText("S", "after", "1");
        QCOMPARE(ini.ReadText("S", "v", ""), value);
        QCOMPARE(ini.ReadText("S", "after", ""), QByteArray("1"));
    }

    void listingStopsAt16384Characters()
    {
        QByteArray text("[H]\n");
        for (char c = 'a'; c <= 'q'; ++c) // 17 names of 1,000 characters; 16 fit with their terminators
            text += QByteArray(1000, c) + "=\n";
        QVERIFY(setFileText(text));
        const QList<QByteArray> names = TIniFile(SettingsFilePath()).ListKeys("H");
        QCOMPARE(names.size(), 16);
        QCOMPARE(names.last(), QByteArray(1000, 'p'));
    }

    void refusedWriteNamesTheFullPath()
    {
        QVERIFY(QDir().mkdir(SettingsFilePath()));
        TIniFile ini(SettingsFilePath());
        try {
            ini.WriteText("S", "k", "v");
            QFAIL("no exception");
        } catch (const EIniFileException &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + QFileInfo(SettingsFilePath()).absoluteFilePath());
        }
        QVERIFY(QDir().rmdir(SettingsFilePath()));
    }

    // A write that fails half way (here: the file size limit) leaves the previous file whole.
    void failedWriteLeavesOldFile()
    {
        TIniFile ini(SettingsFilePath());
        ini.WriteText("S", "small", "1");
        const QByteArray before = fileText();

        rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        bool thrown = false;
        try {
            ini.WriteText("S", "big", QByteArray(8192, 'B'));
        } catch (const EIniFileException &) {
            thrown = true;
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(thrown);
        QCOMPARE(fileText(), before);
        const QStringList left = QFileInfo(SettingsFilePath()).dir().entryList(
            {QFileInfo(SettingsFilePath()).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QFileInfo(SettingsFilePath()).fileName()});
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
