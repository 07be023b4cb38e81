#include "settingsfile.h"
#include "core/errors.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"

#include <QFile>
#include <QRegularExpression>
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

QTEST_GUILESS_MAIN(TestSavedMessages)
#include "test_savedmessages.moc"
