/*
 * Tests TIniFile against a real settings file. It covers reads that fall back to defaults, writes
 * that rewrite the file while keeping its order, line ends, comments and anything they do not
 * parse, and checks that refuse a write with a message naming the path and the reason. Every call
 * goes to the file on disk, with a lock file beside it keeping writers apart. A parsed copy is
 * reused while the file's size and time stamp stay the same. Writes replace the file whole, so a
 * failure leaves the old file in place, and init clears whatever a test left at the settings path,
 * whether file or folder.
 */
#include "filesizelimit.h"
#include "settingsfile.h"
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace Qt::StringLiterals;

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // rmdir comes first because a test that stops early can leave a folder at the settings
        // path, and QFile::remove would not take it away.
        QDir().rmdir(SettingsFilePath());
        QFile::remove(SettingsFilePath());
    }
    void cleanupTestCase() { init(); }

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
        // Section and key names match regardless of case. BETA rewrites beta's value in place, and
        // the key keeps its first spelling.
        ini.WriteText("TfrmConnect.Hosts", "BETA", "x");
        ini.WriteFlag("TfrmConnect", "Flag", true);
        // A new file gets LF line ends and a blank line before each section added after the first.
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
        // The blanks around the = of mine are not part of its name, as the listing shows. The
        // rewrite below keeps them and keeps the CR LF ends.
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
        // A line with [ but no ] is not taken as the section. The writes therefore add a new
        // TfrmConnect.Hosts section at the end instead of adding beta after alpha.
        QTest::newRow("section line without ]")
            << "[TfrmConnect.Hosts\nalpha=\n" + other
            << "[TfrmConnect.Hosts\nalpha=\n" + other + "\n[TfrmConnect.Hosts]\nbeta=\n\n[TfrmConnect]\nActiveHost=-1\n";
        // A key line holding a NUL is still taken: beta goes after it inside its section, before
        // [Other].
        QTest::newRow("NUL byte")
            << "[TfrmConnect.Hosts]\nal" + nul + "pha=\n" + other
            << "[TfrmConnect.Hosts]\nal" + nul + "pha=\nbeta=\n" + other + "\n[TfrmConnect]\nActiveHost=-1\n";
        // Bytes before the first section are carried along, and both new sections are added after
        // [Other].
        QTest::newRow("binary garbage")
            << "\x01\xFF" + nul + "\x7F\r\xFE[\n" + other
            << "\x01\xFF" + nul + "\x7F\r\xFE[\n" + other
                   + "\n[TfrmConnect.Hosts]\nbeta=\n\n[TfrmConnect]\nActiveHost=-1\n";
        // The last line has no end, so the rewrite gives it one in the file's CR LF before the new
        // section.
        QTest::newRow("CR LF")
            << QByteArray("[TfrmConnect]\r\nActiveHost=0\r\n[Other]\r\nx=1")
            << QByteArray("[TfrmConnect]\r\nActiveHost=-1\r\n[Other]\r\nx=1\r\n\r\n[TfrmConnect.Hosts]\r\nbeta=\r\n");
        // A line ended by a lone CR right before the LF of a blank line would read as one CR LF.
        QTest::newRow("lone CRs, new key before a blank line ended by LF")
            << QByteArray("[TfrmConnect.Hosts]\ralpha=\n\n[Other]\rx=1\r[TfrmConnect]\rActiveHost=0\r")
            << QByteArray("[TfrmConnect.Hosts]\ralpha=\nbeta=\r\n\n[Other]\rx=1\r[TfrmConnect]\rActiveHost=-1\r");
        // The blank line before the new section follows the lone CR and is ended by CR LF. A lone
        // LF there would join that CR into one line end and lose the blank line, and the lines
        // after it use LF.
        QTest::newRow("LF file ending in a lone CR, new sections")
            << QByteArray("[Other]\nx=1\ny=2\r")
            << QByteArray("[Other]\nx=1\ny=2\r\r\n[TfrmConnect.Hosts]\nbeta=\n\n[TfrmConnect]\nActiveHost=-1\n");
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF[TfrmConnect.Hosts]\nbeta=\n" + other
            << "\xEF\xBB\xBF[TfrmConnect.Hosts]\nbeta=\n" + other + "\n[TfrmConnect]\nActiveHost=-1\n";
    }
    void rewritesKeepWhatTheyDoNotTouch()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QVERIFY(setFileText(before));
        // Three fresh objects in turn make the same writes over the result, so any write that
        // changed an already written file again would show in the comparison.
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
        // Names that would read back differently are put in quotes with backslash escapes: \" for
        // a quote, and \xNN for =, a tab or a line break. A name with a backslash inside stays
        // unquoted and unchanged.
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
        // Writing the same names twice must find each quoted name again and rewrite it in place
        // rather than add it a second time.
        for (int close = 1; close <= 2; ++close) {
            ini.WriteText("TfrmConnect.Hosts", "before", "");
            ini.WriteText("TfrmConnect.Hosts", entry, "");
            ini.WriteText("TfrmConnect.Hosts", "after", "");
        }
        QCOMPARE(fileText(), "[TfrmConnect.Hosts]\nbefore=\n" + line + "\nafter=\n");
        // A fresh object lists the names decoded, so the entry comes back byte for byte.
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
        // SETTINGS_WRITER is the path of the helper program, given as a macro at build time. Both
        // copies run at once, each adding 200 names with its own prefix to the same file.
        first.start(QStringLiteral(SETTINGS_WRITER), {SettingsFilePath(), QStringLiteral("first"), QStringLiteral("200")});
        second.start(QStringLiteral(SETTINGS_WRITER), {SettingsFilePath(), QStringLiteral("second"), QStringLiteral("200")});
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QList<QByteArray> keys = TIniFile(SettingsFilePath()).ListKeys("TfrmConnect.Hosts");
        // Getting 400 keys means neither writer replaced the file from a copy read before the
        // other's last write.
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
        // This is the same .lock name beside the settings file that TIniFile must take before
        // writing. tryLock(0) either takes it at once or fails.
        QVERIFY(other.tryLock(0));
        TIniFile ini(SettingsFilePath());
        QElapsedTimer waited;
        waited.start();
        try {
            ini.WriteText("S", "k", "1");
            QFAIL("no exception");
        } catch (const EIniFileException &e) {
            // The message must name the absolute path; the reason after it is not checked here.
            QVERIFY2(e.message().startsWith(QStringLiteral("Unable to write to ") + QFileInfo(SettingsFilePath()).absoluteFilePath()),
                     qPrintable(e.message()));
        }
        // The write gives up on its own well within 30 seconds instead of waiting for the lock
        // forever.
        QVERIFY(waited.elapsed() < 30000);
        QCOMPARE(fileText(), QByteArray("[S]\nk=0\n"));
        other.unlock();
        // Once the lock is free, the same object writes at once, so the refusal left nothing
        // behind that blocks later writes.
        ini.WriteText("S", "k", "1");
        QCOMPARE(fileText(), QByteArray("[S]\nk=1\n"));
    }

    // One object parses the file once and again only when its size or time stamp changes: a rewrite in place
    // that keeps both is not seen (what makes a 50 MB file cheap), one that changes either is.
    void fileIsReadAgainOnlyWhenItChanged()
    {
        // A fixed time an hour back, so every rewrite leaves the same modification time however
        // fast the steps run.
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-3600);
        const auto rewrite = [&](const QByteArray &text) {
            QFile f(SettingsFilePath());
            // The file is emptied and written in place through the same inode, and then its time
            // is set back.
            return f.open(QIODevice::ReadWrite) && f.resize(0) && f.write(text) == text.size() && f.flush()
                   && f.setFileTime(stamp, QFileDevice::FileModificationTime);
        };
        QVERIFY(rewrite("[S]\nk=1\n"));
        const TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ReadText("S", "k", ""), QByteArray("1"));
        // k=1 and k=2 are both 8 bytes, so size and time match and ini answers from its parsed
        // copy.
        QVERIFY(rewrite("[S]\nk=2\n"));
        QCOMPARE(ini.ReadText("S", "k", ""), QByteArray("1"));
        // A new object has no copy, so it reads the disk.
        QCOMPARE(TIniFile(SettingsFilePath()).ReadText("S", "k", ""), QByteArray("2"));
        // k=33 is one byte longer, which is enough for ini to parse the file again.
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
        // $FFFFFFFF is taken as hex and wraps to -1 in the 32-bit result.
        QTest::newRow("hex wraps") << QByteArray("k=$FFFFFFFF") << -1;
        // Blanks are allowed before the number but not after it. A trailing blank or tab makes the
        // value unreadable, so the default 99 is returned.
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
        // Any number other than 0, negative ones included, sets the flag. A word such as yes or
        // true is not read at all, so the default stands.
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
        // Quotes around a value are not removed, unlike quotes around a key.
        QTest::newRow("quotes kept") << QByteArray("\"quoted\"");
        QTest::newRow("equals and semicolon inside") << QByteArray("a=b;c");
        // A trailing blank survives ReadText, even though ReadNumber refuses the same value.
        QTest::newRow("trailing blank") << QByteArray("2 ");
    }
    void valuesRoundTrip()
    {
        QFETCH(QByteArray, value);
        TIniFile ini(SettingsFilePath());
        ini.WriteText("S", "v", value);
        // A key written after the value shows that the long value did not spill into the next
        // line.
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
        // Each name takes 1,001 characters with its terminator. Sixteen names take 16,016 of the
        // 16,384, while a seventeenth would need 17,017.
        QCOMPARE(names.size(), 16);
        QCOMPARE(names.last(), QByteArray(1000, 'p'));
    }

    // A history entry longer than the whole listing can hold is passed over; the names after it are listed.
    void overlongNameHidesNoLaterName()
    {
        // a and b take 4 characters. The 16,383-character name needs all 16,384 with its
        // terminator, so it is passed over as well, yet c's 2 characters still fit after it.
        QVERIFY(setFileText("[H]\na=\n" + QByteArray(17000, 'h') + "=\nb=\n" + QByteArray(16383, 'i') + "=\nc=\n"));
        QCOMPARE(TIniFile(SettingsFilePath()).ListKeys("H"), (QList<QByteArray>{"a", "b", "c"}));
    }

    // A write the file may not take is refused with the full path and the reason, and nothing changes: not
    // the settings file, not the file a link leads to, not their modes. Root is held to the same rules.
    void refusedWritesSayWhyAndTouchNothing_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason"); // %1: the settings file, %2: the file its link leads to
        QTest::newRow("folder in its place") << u"folder"_s << u"%1 is a folder"_s;
        QTest::newRow("FIFO in its place") << u"fifo"_s << u"%1 is not a regular file"_s;
        QTest::newRow("read-only file") << u"read-only"_s << u"%1 is read-only"_s;
        QTest::newRow("file of another user") << u"foreign"_s << u"%1 belongs to another user"_s;
        QTest::newRow("another user's link to a file of ours") << u"foreign link"_s
                                                               << u"%1 is a symbolic link of another user"_s;
        QTest::newRow("our link to another user's file") << u"link to foreign"_s << u"%2 belongs to another user"_s;
        QTest::newRow("our link to a read-only file") << u"link to read-only"_s << u"%2 is read-only"_s;
    }
    void refusedWritesSayWhyAndTouchNothing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        // Nobody is the uid and gid that the foreign files and links are given. Only root can
        // chown to another user, hence the skip.
        constexpr uid_t Nobody = 65534;
        if (setup.contains(u"foreign"_s) && ::geteuid() != 0)
            QSKIP("only root can make a file of another user");
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString path = SettingsFilePath();
        const QString target = elsewhere.filePath(u"target.INI"_s);
        const bool viaLink = setup.contains(u"link"_s);
        // For a link, the settings path is the link and target is the file it leads to. file is
        // the one whose bytes and mode the checks read.
        const QString file = viaLink ? target : path;
        const QByteArray original("[S]\nk=0\n");
        if (setup == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (setup == u"fifo"_s) {
            // A FIFO is not a regular file. Its content is never read below, because opening it
            // for reading would wait for a writer.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
        }
        if (setup.endsWith(u"read-only"_s))
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (setup == u"foreign"_s || setup == u"link to foreign"_s)
            QCOMPARE(::chown(QFile::encodeName(file).constData(), Nobody, Nobody), 0);
        if (viaLink) {
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
            if (setup == u"foreign link"_s)
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
        }
        struct stat before {};
        // stat follows links, so before and after describe the target where there is one.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

        // canWrite must refuse without writing anything, before WriteText is tried.
        QVERIFY(!TIniFile(path).canWrite());
        QString message;
        try {
            // A fresh object is used for each call, so nothing from canWrite carries over.
            TIniFile(path).WriteText("S", "k", "1");
        } catch (const EIniFileException &e) {
            message = e.message();
        }
        reason.replace(u"%1"_s, path).replace(u"%2"_s, target);
        QCOMPARE(message, u"Unable to write to "_s + path + u" ("_s + reason + u')');
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        // The same inode, mode and owner show the file was neither replaced nor had its mode or
        // owner changed to let the write through.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(QFileInfo(path).isSymLink(), viaLink);
        // Only a regular file is read back, since a folder or FIFO has no bytes to compare.
        if (S_ISREG(after.st_mode)) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), original);
        }
        // The folder case leaves a directory, which QFile::remove will not take. The temporary
        // target goes away with elsewhere.
        QVERIFY(QFile::remove(path) || QDir().rmdir(path));
    }

    // A link of the user's own is written through (the link stays, the file it leads to is replaced), a
    // rewritten file keeps its mode, and a new file is the owner's alone whatever the umask: saved messages
    // may hold secrets.
    void ownLinksAreFollowedAndModesKept_data()
    {
        QTest::addColumn<int>("links"); // 0: the settings file itself
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("targetThere");
        QTest::addColumn<int>("mode");
        QTest::newRow("file, 0600") << 0 << false << true << 0600;
        QTest::newRow("file, 0640") << 0 << false << true << 0640;
        QTest::newRow("file, 0664") << 0 << false << true << 0664;
        QTest::newRow("link, 0644") << 1 << false << true << 0644;
        QTest::newRow("relative link, 0600") << 1 << true << true << 0600;
        QTest::newRow("link to a link, 0640") << 2 << false << true << 0640;
        QTest::newRow("new file") << 0 << false << false << 0600;
        QTest::newRow("link to no file yet") << 1 << false << false << 0600;
    }
    void ownLinksAreFollowedAndModesKept()
    {
        QFETCH(int, links);
        QFETCH(bool, relative);
        QFETCH(bool, targetThere);
        QFETCH(int, mode);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString path = SettingsFilePath();
        QString file = links == 0 ? path : elsewhere.filePath(u"target.INI"_s);
        if (targetThere) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[S]\nk=0\n") == 8);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QString next = file;
        // Builds the chain from the target back. The link with the highest number points at the
        // target, and link 1, the settings path itself, points at the link before it.
        for (int i = links; i > 0; --i) {
            const QString link = i == 1 ? path : elsewhere.filePath(u"link%1"_s.arg(i));
            // A relative link holds the path from its own folder to what it points at.
            const QString pointsTo = relative ? QDir(QFileInfo(link).absolutePath()).relativeFilePath(next) : next;
            QCOMPARE(::symlink(QFile::encodeName(pointsTo).constData(), QFile::encodeName(link).constData()), 0);
            next = link;
        }

        TIniFile ini(path);
        QVERIFY(ini.canWrite());
        {
            // With no umask to narrow it, a file made with the usual 0666 would be open to everyone.
            const struct NoUmask {
                // Constructing the member sets the umask to 0 and keeps the old one. The
                // destructor puts it back when the block ends, including after a failed check.
                mode_t saved = ::umask(0);
                ~NoUmask() { ::umask(saved); }
            } noUmask;
            ini.WriteText("S", "k", "1");
            ini.WriteText("S", "new", "2");
        }
        // The settings path is still a link after the writes, so the replacement happened at the
        // target.
        QCOMPARE(QFileInfo(path).isSymLink(), links > 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[S]\nk=1\nnew=2\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // 07777 keeps the permission and special bits. An existing file keeps its mode, and a new
        // one gets 0600 despite the umask of 0.
        QCOMPARE(int(st.st_mode & 07777), mode);
        QVERIFY(QFile::remove(path));
    }

    // A write that fails half way (here: the file size limit) leaves the previous file whole.
    void failedWriteLeavesOldFile()
    {
        TIniFile ini(SettingsFilePath());
        ini.WriteText("S", "small", "1");
        const QByteArray before = fileText();

        QString message;
        {
            const FileSizeLimit limit(4096);
            QVERIFY(limit.isSet());
            try {
                // The value alone is twice the 4,096-byte limit, so writing the new file cannot
                // finish.
                ini.WriteText("S", "big", QByteArray(8192, 'B'));
            } catch (const EIniFileException &e) {
                message = e.message();
            }
        }

        QCOMPARE(message, u"Unable to write to %1 (%2)"_s.arg(SettingsFilePath(), QString::fromLocal8Bit(std::strerror(EFBIG))));
        QCOMPARE(fileText(), before);
        // Any file whose name starts with the settings file's name, hidden ones included, would be
        // left over from the failed write. Only the settings file itself may remain.
        const QStringList left = QFileInfo(SettingsFilePath()).dir().entryList(
            {QFileInfo(SettingsFilePath()).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QFileInfo(SettingsFilePath()).fileName()});
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
