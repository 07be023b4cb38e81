#include "settingsfile.h"
#include "core/errors.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <tuple>

#include <sys/stat.h>

using namespace velmora;

namespace {

QByteArray allBytesFrom(int first)
{
    QByteArray b;
    for (int i = first; i < 256; ++i)
        b.append(char(i));
    return b;
}

SavedMessage message(const QByteArray &name, const QByteArray &text, int type = 1, int header = 2, bool perLine = true)
{
    return SavedMessage{name, ComposeDraft{text, type, header, perLine}};
}

} // namespace

class TestSavedMessages : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(SettingsFilePath()); }
    void cleanupTestCase() { init(); }

    void surviveARestartByteForByte_data();
    void surviveARestartByteForByte();
    void rewritesOnlyWhatChangedAndForgetsDeleted();
    void handEditedValues();
    void outOfRangeNumbersLoadAsDefaults_data();
    void outOfRangeNumbersLoadAsDefaults();
    void changesApplyInOrder_data();
    void changesApplyInOrder();
    void changesGoToTheListAsTheFileHoldsIt();
    void twoProgramsSavingAtOnceLoseNoName();
};

void TestSavedMessages::surviveARestartByteForByte_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("INI syntax") << QByteArray("[Section]=;comment") << QByteArray("key=value\r\n[x]\r\n;y=\r\n#z");
    QTest::newRow("blanks around") << QByteArray("  padded name \t") << QByteArray("  text  \r\n\t");
    QTest::newRow("bytes 128 to 255") << allBytesFrom(128) << allBytesFrom(128);
    QTest::newRow("line breaks of every kind") << QByteArray("a\r\nb\nc\rd") << QByteArray("\r\n\r\nx\ny\rz\r\n");
    QTest::newRow("quotes and commas") << QByteArray("\"quoted\",'x'") << QByteArray("\"a\",\"b\"");
    QTest::newRow("every byte but zero") << allBytesFrom(1) << allBytesFrom(1);
    QTest::newRow("zero byte, empty text") << QByteArray("nul\0here", 8) << QByteArray();
    QTest::newRow("long text") << QByteArray("long") << QByteArray(5000, 'x') + allBytesFrom(200);
}

void TestSavedMessages::surviveARestartByteForByte()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, text);
    const QList<SavedMessage> saved{message("first", "0102", 0, 1, false), message(name, text),
                                    message("last", "x", 1, 0, true)};
    {
        TIniFile ini(SettingsFilePath());
        MainWindowSettings compose;
        compose.message = "hello";
        SaveComposeSettings(ini, compose);
        SaveSavedMessages(ini, saved);
    }
    // A fresh reader, as the next run of the program has.
    const TIniFile again(SettingsFilePath());
    const QList<SavedMessage> loaded = LoadSavedMessages(again);
    QCOMPARE(loaded.size(), saved.size());
    for (qsizetype i = 0; i < saved.size(); ++i) {
        QCOMPARE(loaded.at(i).name, saved.at(i).name);
        QCOMPARE(loaded.at(i).draft.text, saved.at(i).draft.text);
        QVERIFY(loaded.at(i) == saved.at(i));
    }
    // The compose settings beside them are untouched.
    QCOMPARE(LoadComposeSettings(again, MainWindowSettings()).message, QByteArray("hello"));
    // Only hex digits, digits and commas reach the file for the messages' keys.
    const QRegularExpression plain(QStringLiteral("^Message\\d+=[-0-9A-F,]*\r?$"));
    for (const QByteArray &line : fileText().split('\n')) {
        if (line.startsWith("Message"))
            QVERIFY2(plain.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    }
}

void TestSavedMessages::rewritesOnlyWhatChangedAndForgetsDeleted()
{
    TIniFile ini(SettingsFilePath());
    SaveSavedMessages(ini, {message("a", "secret text"), message("b", "B"), message("c", "C")});
    QVERIFY(fileText().contains(QByteArray("secret text").toHex().toUpper()));

    // Deleting the first one: the others move up, and the deleted text is no longer in the file.
    SaveSavedMessages(ini, {message("b", "B"), message("c", "C")});
    QVERIFY(!fileText().contains(QByteArray("secret text").toHex().toUpper()));
    QCOMPARE(LoadSavedMessages(ini), (QList<SavedMessage>{message("b", "B"), message("c", "C")}));

    // Nothing changed: nothing is written (every write replaces the file: a new inode, a new time).
    const auto inode = [] {
        struct stat st {};
        ::stat(QFile::encodeName(SettingsFilePath()).constData(), &st);
        return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto before = inode();
    SaveSavedMessages(ini, {message("b", "B"), message("c", "C")});
    QCOMPARE(inode(), before);
    SaveSavedMessages(ini, {message("c", "C"), message("b", "B")});
    QVERIFY(inode() != before);
    QCOMPARE(LoadSavedMessages(ini), (QList<SavedMessage>{message("c", "C"), message("b", "B")}));
}

void TestSavedMessages::handEditedValues()
{
    // A value that names no message is passed over; the list goes on after it and ends at an empty key.
    QVERIFY(setFileText("[TfrmVelmoraMain.Messages]\r\n"
                        "Message1=1,0,0,41,42\r\n"
                        "Message2=garbage\r\n"
                        "Message3=0,2,1,43,4G\r\n"
                        "Message4=x,,,44,\r\n"
                        "Message5=\r\n"
                        "Message6=1,0,0,45,46\r\n"));
    const QList<SavedMessage> loaded = LoadSavedMessages(TIniFile(SettingsFilePath()));
    QCOMPARE(loaded, (QList<SavedMessage>{message("A", "B", 1, 0, false), message("D", "", 0, 0, false)}));
}

// The compose controls show only the types and header modes there are; any other number would leave a box
// blank and send nothing, so it loads as the default.
void TestSavedMessages::outOfRangeNumbersLoadAsDefaults_data()
{
    QTest::addColumn<QByteArray>("numbers");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("header");
    QTest::newRow("highest in range") << QByteArray("1,2") << 1 << 2;
    QTest::newRow("type 2") << QByteArray("2,1") << 0 << 1;
    QTest::newRow("type -1") << QByteArray("-1,2") << 0 << 2;
    QTest::newRow("header 3") << QByteArray("1,3") << 1 << 0;
    QTest::newRow("header -1") << QByteArray("1,-1") << 1 << 0;
    QTest::newRow("both far out") << QByteArray("$7FFFFFFF,99") << 0 << 0;
}

void TestSavedMessages::outOfRangeNumbersLoadAsDefaults()
{
    QFETCH(QByteArray, numbers);
    QFETCH(int, type);
    QFETCH(int, header);
    QVERIFY(setFileText("[TfrmVelmoraMain.Messages]\r\nMessage1=" + numbers + ",1,41,4243\r\n"));
    const QList<SavedMessage> loaded = LoadSavedMessages(TIniFile(SettingsFilePath()));
    QCOMPARE(loaded, (QList<SavedMessage>{message("A", "BC", type, header, true)}));
}

namespace {

using Changes = QList<SavedMessageChange>;

// "name=text" of each message, in order.
QByteArray outline(const QList<SavedMessage> &messages)
{
    QByteArrayList parts;
    for (const SavedMessage &m : messages)
        parts << m.name + '=' + m.draft.text;
    return parts.join(' ');
}

} // namespace

void TestSavedMessages::changesApplyInOrder_data()
{
    using C = SavedMessageChange;
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<QByteArray>("after"); // of the list a=a b=b c=c
    QTest::newRow("none") << Changes{} << QByteArray("a=a b=b c=c");
    QTest::newRow("save of a new name goes last") << Changes{C::save(message("d", "d"))} << QByteArray("a=a b=b c=c d=d");
    QTest::newRow("save of a name in use replaces it in place")
        << Changes{C::save(message("b", "new"))} << QByteArray("a=a b=new c=c");
    QTest::newRow("rename") << Changes{C::rename("b", "x")} << QByteArray("a=a x=b c=c");
    QTest::newRow("rename of a message gone") << Changes{C::rename("z", "x")} << QByteArray("a=a b=b c=c");
    QTest::newRow("delete") << Changes{C::remove("a")} << QByteArray("b=b c=c");
    QTest::newRow("delete of a message gone") << Changes{C::remove("z")} << QByteArray("a=a b=b c=c");
    QTest::newRow("move down") << Changes{C::move("a", 1)} << QByteArray("b=b a=a c=c");
    QTest::newRow("move up past the top") << Changes{C::move("c", -5)} << QByteArray("c=c a=a b=b");
    QTest::newRow("move down past the end") << Changes{C::move("a", 9)} << QByteArray("b=b c=c a=a");
    QTest::newRow("each step on what the last left")
        << Changes{C::rename("a", "x"), C::move("x", 2), C::remove("b"), C::save(message("b", "new"))}
        << QByteArray("c=c x=a b=new");
}

void TestSavedMessages::changesApplyInOrder()
{
    QFETCH(Changes, changes);
    QFETCH(QByteArray, after);
    QList<SavedMessage> messages{message("a", "a"), message("b", "b"), message("c", "c")};
    ApplySavedMessageChanges(messages, changes);
    QCOMPARE(outline(messages), after);
}

// Another copy of the program changes the file while this one's Manage Messages is open: this one's steps
// go to the list as the file holds it when OK is pressed, so neither copy's work is lost.
void TestSavedMessages::changesGoToTheListAsTheFileHoldsIt()
{
    TIniFile mine(SettingsFilePath());
    SaveSavedMessages(mine, {message("a", "a"), message("b", "b"), message("c", "c")});
    QCOMPARE(LoadSavedMessages(mine).size(), 3); // what the dialog shows
    {
        TIniFile other(SettingsFilePath());
        ApplySavedMessageChanges(other, {SavedMessageChange::save(message("d", "d")), SavedMessageChange::remove("b")});
    }
    // OK with no change writes nothing.
    const QByteArray before = fileText();
    ApplySavedMessageChanges(mine, {});
    QCOMPARE(fileText(), before);
    ApplySavedMessageChanges(mine, {SavedMessageChange::rename("a", "x"), SavedMessageChange::move("c", -1),
                                    SavedMessageChange::remove("b")});
    QCOMPARE(outline(LoadSavedMessages(TIniFile(SettingsFilePath()))), QByteArray("c=c x=a d=d"));
}

// Two programs pressing Return in Save Message As at the same moment, many times over: every name is kept.
void TestSavedMessages::twoProgramsSavingAtOnceLoseNoName()
{
    constexpr int Count = 100;
    QProcess first;
    QProcess second;
    const auto args = [](const char *prefix) {
        return QStringList{SettingsFilePath(), QLatin1String(prefix), QString::number(Count), QStringLiteral("messages")};
    };
    first.start(QStringLiteral(SETTINGS_WRITER), args("first"));
    second.start(QStringLiteral(SETTINGS_WRITER), args("second"));
    QVERIFY(first.waitForFinished(60000));
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    QSet<QByteArray> names;
    for (const SavedMessage &m : LoadSavedMessages(TIniFile(SettingsFilePath())))
        names.insert(m.name);
    QCOMPARE(names.size(), 2 * Count);
    for (const char *prefix : {"first", "second"}) {
        for (int i = 0; i < Count; ++i)
            QVERIFY2(names.contains(prefix + QByteArray::number(i)), prefix);
    }
}

QTEST_GUILESS_MAIN(TestSavedMessages)
#include "test_savedmessages.moc"
