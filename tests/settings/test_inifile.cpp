#include "filesizelimit.h"
#include "settingsfile.h"
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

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
        QCOMPARE(fileText(), QByteArray("; kept comment\r\n[Sec]\r\na=3\r\nmine = by hand\r\n"));
    }

    // What the parser cannot take is kept byte for byte with everything after it, a rewrite keeps the
    // file's line ends and byte-order mark, and the same writes again change nothing.
    void rewritesKeepWhatTheyDoNotTouch_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray other("[Other]\nx=1\n");
        const QByteArray nul(1, '\0');
        QTest::newRow("section line without ]")
            << "[TfrmConnect.Hosts\nalpha=\n" + other
            << "[TfrmConnect.Hosts\nalpha=\n" + other + "\n[TfrmConnect.Hosts]\nbeta=\n\n[TfrmConnect]\nActiveHost=-1\n";
        QTest::newRow("NUL byte")
            << "[TfrmConnect.Hosts]\nal" + nul + "pha=\n" + other
            << "[TfrmConnect.Hosts]\nal" + nul + "pha=\nbeta=\n" + other + "\n[TfrmConnect]\nActiveHost=-1\n";
        QTest::newRow("binary garbage")
            << "\x01\xFF" + nul + "\x7F\r\xFE[\n" + other
            << "\x01\xFF" + nul + "\x7F\r\xFE[\n" + other
                   + "\n[TfrmConnect.Hosts]\nbeta=\n\n[TfrmConnect]\nActiveHost=-1\n";
        QTest::newRow("CR LF")
            << QByteArray("[TfrmConnect]\r\nActiveHost=0\r\n[Other]\r\nx=1")
            << QByteArray("[TfrmConnect]\r\nActiveHost=-1\r\n[Other]\r\nx=1\r\n\r\n[TfrmConnect.Hosts]\r\nbeta=\r\n");
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF[TfrmConnect.Hosts]\nbeta=\n" + other
            << "\xEF\xBB\xBF[TfrmConnect.Hosts]\nbeta=\n" + other + "\n[TfrmConnect]\nActiveHost=-1\n";
    }
    void rewritesKeepWhatTheyDoNotTouch()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QVERIFY(setFileText(before));
        for (int close = 1; close <= 3; ++close) {
            TIniFile ini(SettingsFilePath());
            ini.WriteText("TfrmConnect.Hosts", "beta", "");
            ini.WriteNumber("TfrmConnect", "ActiveHost", -1);
            QCOMPARE(fileText(), after);
            QCOMPARE(ini.ReadText("Other", "x", "missing"), QByteArray("1"));
        }
    }

    // Host and port texts the key syntax cannot hold come back exactly; plain ones are written as they are.
    void historyEntriesComeBackExactly_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("host name") << QByteArray("host.example") << QByteArray("host.example=");
        QTest::newRow("port") << QByteArray("9000") << QByteArray("9000=");
        QTest::newRow("IPv6 with zone") << QByteArray("fe80::1%eth0") << QByteArray("fe80::1%eth0=");
        QTest::newRow("backslash inside") << QByteArray("a\\b\"") << QByteArray("a\\b\"=");
        QTest::newRow("bracketed IPv6") << QByteArray("[::1]") << QByteArray("\"[::1]\"=");
        QTest::newRow("equals") << QByteArray("a=b") << QByteArray("\"a\\x3Db\"=");
        QTest::newRow("semicolon") << QByteArray(";x") << QByteArray("\";x\"=");
        QTest::newRow("hash") << QByteArray("#x") << QByteArray("\"#x\"=");
        QTest::newRow("blanks around") << QByteArray(" x\t") << QByteArray("\" x\\x09\"=");
        QTest::newRow("quoted") << QByteArray("\"x\"") << QByteArray("\"\\\"x\\\"\"=");
        QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("\"a\\x0D\\x0Ab\"=");
    }
    void historyEntriesComeBackExactly()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, line);
        TIniFile ini(SettingsFilePath());
        for (int close = 1; close <= 2; ++close) {
            ini.WriteText("TfrmConnect.Hosts", "before", "");
            ini.WriteText("TfrmConnect.Hosts", entry, "");
            ini.WriteText("TfrmConnect.Hosts", "after", "");
        }
        QCOMPARE(fileText(), "[TfrmConnect.Hosts]\nbefore=\n" + line + "\nafter=\n");
        QCOMPARE(TIniFile(SettingsFilePath()).ListKeys("TfrmConnect.Hosts"), (QList<QByteArray>{"before", entry, "after"}));
    }

    // A section name or value that would break the file's lines is refused, not written.
    void unholdableWritesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in value") << QByteArray("S") << QByteArray("1\n[Other]\nx=2");
        QTest::newRow("] in section") << QByteArray("a]b") << QByteArray("1");
        QTest::newRow("blank around section") << QByteArray(" S") << QByteArray("1");
    }
    void unholdableWritesAreRefused()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, value);
        QVERIFY(setFileText("[S]\nk=0\n"));
        TIniFile ini(SettingsFilePath());
        QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.WriteText(section, "k", value));
        QCOMPARE(fileText(), QByteArray("[S]\nk=0\n"));
    }

    // Two programs adding keys at once lose none of them.
    void concurrentWritersLoseNothing()
    {
        QProcess first;
        QProcess second;
        first.start(QStringLiteral(SETTINGS_WRITER), {SettingsFilePath(), QStringLiteral("first"), QStringLiteral("200")});
        second.start(QStringLiteral(SETTINGS_WRITER), {SettingsFilePath(), QStringLiteral("second"), QStringLiteral("200")});
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QList<QByteArray> keys = TIniFile(SettingsFilePath()).ListKeys("TfrmConnect.Hosts");
        QCOMPARE(keys.size(), 400);
        for (const char *prefix : {"first", "second"}) {
            for (int i = 0; i < 200; ++i)
                QVERIFY2(keys.contains(prefix + QByteArray::number(i)), prefix);
        }
    }

    // A lock that another program keeps is a refused write after a few seconds; the file is untouched.
    void heldLockRefusesTheWrite()
    {
        QVERIFY(setFileText("[S]\nk=0\n"));
        QLockFile other(SettingsFilePath() + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        TIniFile ini(SettingsFilePath());
        QElapsedTimer waited;
        waited.start();
        try {
            ini.WriteText("S", "k", "1");
            QFAIL("no exception");
        } catch (const EIniFileException &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Unable to write to ") + QFileInfo(SettingsFilePath()).absoluteFilePath()),
                     qPrintable(e.message()));
        }
        QVERIFY(waited.elapsed() < 30000);
        QCOMPARE(fileText(), QByteArray("[S]\nk=0\n"));
        other.unlock();
        ini.WriteText("S", "k", "1");
        QCOMPARE(fileText(), QByteArray("[S]\nk=1\n"));
    }

    // One object parses the file once and again only when its size or time stamp changes: a rewrite in place
    // that keeps both is not seen (what makes a 50 MB file cheap), one that changes either is.
    void fileIsReadAgainOnlyWhenItChanged()
    {
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-3600);
        const auto rewrite = [&](const QByteArray &text) {
            QFile f(SettingsFilePath());
            return f.open(QIODevice::ReadWrite) && f.resize(0) && f.write(text) == text.size() && f.flush()
                   && f.setFileTime(stamp, QFileDevice::FileModificationTime);
        };
        QVERIFY(rewrite("[S]\nk=1\n"));
        const TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ReadText("S", "k", ""), QByteArray("1"));
        QVERIFY(rewrite("[S]\nk=2\n"));
        QCOMPARE(ini.ReadText("S", "k", ""), QByteArray("1"));
        QCOMPARE(TIniFile(SettingsFilePath()).ReadText("S", "k", ""), QByteArray("2"));
        QVERIFY(rewrite("[S]\nk=33\n"));
        QCOMPARE(ini.ReadText("S", "k", ""), QByteArray("33"));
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

        bool thrown = false;
        {
            const FileSizeLimit limit(4096);
            QVERIFY(limit.isSet());
            try {
                ini.WriteText("S", "big", QByteArray(8192, 'B'));
            } catch (const EIniFileException &) {
                thrown = true;
            }
        }

        QVERIFY(thrown);
        QCOMPARE(fileText(), before);
        const QStringList left = QFileInfo(SettingsFilePath()).dir().entryList(
            {QFileInfo(SettingsFilePath()).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QFileInfo(SettingsFilePath()).fileName()});
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
