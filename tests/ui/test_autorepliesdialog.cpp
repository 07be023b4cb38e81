/*
 * Drives the main window's auto-reply dialog by keyboard and mouse, and checks each edit against
 * both the rule engine held by the Messages menu and the settings file. init writes two saved
 * messages, Ack and Nak, before the window is shown, so a new rule can name one as its reply.
 * cleanup fails the test on any error report the window made. The last two tests write the file
 * behind the window's back, as a second running copy would, then check that a save or an opened
 * dialog keeps those rules.
 */
#include "session/autoreplies.h"
#include "settings/autoreplysettings.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "ui/autorepliesdialog.h"
#include "ui/messagesmenu.h"

#include "mainwindowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

using namespace velmora;

class TestAutoRepliesDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rulesMadeByKeyboardReplyAndSurviveARestart();
    void buttonsReorderAndRemove();
    void runawayKeepsWhatAnotherCopySaved();
    void openedShowsWhatAnotherCopySaved();

private:
    AutoRepliesDialog *openDialog();
    AutoReplies *engine() const { return m_fixture.window->findChild<MessagesMenu *>()->autoReplies(); }
    // Edits a cell by keyboard: F2, the keys, Return.
    void typeInto(QTableWidget *table, int row, int column, const QString &text);

    MainWindowFixture m_fixture;
};

void TestAutoRepliesDialog::init()
{
    // The file is removed and rewritten before the window exists, so the window reads exactly
    // these two saved messages and no rules left by an earlier test function.
    QFile::remove(SettingsFilePath());
    TIniFile ini(SettingsFilePath());
    SaveSavedMessages(ini, {SavedMessage{"Ack", ComposeDraft{"ACK", AsciiString, NoHeader, false, {}}},
                            SavedMessage{"Nak", ComposeDraft{"15", HexString, NoHeader, false, {}}}});
    m_fixture.errors.clear();
    SetErrorReporter([this](const QString &message) { m_fixture.errors.append(message); });
    // show() rather than open(), since open() would delete the file just written.
    m_fixture.show();
}

void TestAutoRepliesDialog::cleanup()
{
    QVERIFY2(m_fixture.errors.isEmpty(), qPrintable(m_fixture.errors.join(QLatin1Char('\n'))));
    m_fixture.close();
}

// Returns null rather than failing, so the caller's QVERIFY reports the dialog as what went wrong.
// The dialog is found by object name among the window's children and counts as open only once it
// has become the active window.
AutoRepliesDialog *TestAutoRepliesDialog::openDialog()
{
    auto *menu = m_fixture.window->findChild<QMenu *>(QStringLiteral("menuMessages"));
    QAction *item = menu->findChild<QAction *>(QStringLiteral("menuAutoReplies"));
    if (!item)
        return nullptr;
    // The main window's own activation may still be on its way; the dialog must come after it.
    if (!QTest::qWaitForWindowActive(m_fixture.window.get()))
        return nullptr;
    item->trigger();
    auto *dialog = m_fixture.window->findChild<AutoRepliesDialog *>(QStringLiteral("dlgAutoReplies"));
    return dialog && QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }) ? dialog : nullptr;
}

void TestAutoRepliesDialog::typeInto(QTableWidget *table, int row, int column, const QString &text)
{
    table->setCurrentCell(row, column);
    QTest::keyClick(table, Qt::Key_F2);
    // The editor is whatever widget took the focus from F2; if the focus stayed on the table, no
    // editor opened and the check fails.
    QWidget *editor = QApplication::focusWidget();
    QVERIFY(editor && editor != table);
    // A line edit gets all its text selected, so the typed text replaces the old value instead of
    // joining it.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The edit is committed from the event loop.
    QTRY_VERIFY(!table->indexWidget(table->currentIndex()));
}

void TestAutoRepliesDialog::rulesMadeByKeyboardReplyAndSurviveARestart()
{
    auto *menu = m_fixture.window->findChild<QMenu *>(QStringLiteral("menuMessages"));
    QAction *item = menu->findChild<QAction *>(QStringLiteral("menuAutoReplies"));
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Au&to Replies..."));
    AutoRepliesDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Auto Replies"));
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tblAutoReplies"));
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("Kind"), QStringLiteral("Pattern"), QStringLiteral("Reply"), QStringLiteral("Delay (ms)"), QStringLiteral("Hits")}));
    QStringList buttons;
    for (const char *name : {"btnAdd", "btnRemove", "btnMoveUp", "btnMoveDown", "btnClose"})
        buttons << dialog->findChild<QPushButton *>(QString::fromLatin1(name))->text().remove(QLatin1Char('&'));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Add"), QStringLiteral("Remove"), QStringLiteral("Move Up"), QStringLiteral("Move Down"), QStringLiteral("Close")}));
    QVERIFY(!table->accessibleName().isEmpty());

    // Insert adds a rule, off; the cells are edited as in any table.
    table->setFocus();
    // The engine is checked right after each key, so the dialog hands every edit to it at once,
    // without waiting for Close.
    QTest::keyClick(table, Qt::Key_Insert);
    QCOMPARE(engine()->count(), 1);
    QVERIFY(!engine()->rule(0).on);
    QCOMPARE(engine()->rule(0).reply, QByteArray("Ack"));
    typeInto(table, 0, AutoRepliesDialog::ColName, QStringLiteral("Greeting"));
    if (QTest::currentTestFailed())
        return;
    typeInto(table, 0, AutoRepliesDialog::ColPattern, QStringLiteral("48 0G"));
    if (QTest::currentTestFailed())
        return;
    auto *error = dialog->findChild<QLabel *>(QStringLiteral("lblPatternError"));
    QCOMPARE(error->text(), QStringLiteral("Pattern of this rule: bad hex pair \"0G\""));
    typeInto(table, 0, AutoRepliesDialog::ColPattern, QStringLiteral("48 ??"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(error->text().isEmpty());
    // The kind from its list: "contain" is followed by "regex".
    table->setCurrentCell(0, AutoRepliesDialog::ColKind);
    // F2 on the Kind cell opens a combo box editor; Up moves one item back in its list, and the
    // check below shows that this lands on Start.
    QTest::keyClick(table, Qt::Key_F2);
    auto *kinds = qobject_cast<QComboBox *>(QApplication::focusWidget());
    QVERIFY(kinds);
    QTest::keyClick(kinds, Qt::Key_Up);
    QTest::keyClick(kinds, Qt::Key_Return);
    QTRY_VERIFY(!table->indexWidget(table->currentIndex()));
    QCOMPARE(engine()->rule(0).kind, PatternKind::Start);
    typeInto(table, 0, AutoRepliesDialog::ColDelay, QStringLiteral("5"));
    if (QTest::currentTestFailed())
        return;
    table->setCurrentCell(0, AutoRepliesDialog::ColOn);
    QTest::keyClick(table, Qt::Key_Space);
    QVERIFY(engine()->rule(0).on);

    // Holds every value set above by keyboard, so one comparison covers them all. The Reply1 line
    // read back below shows the rule was saved as it was edited, while the dialog is still open.
    const AutoReplyRule made{true, PatternKind::Start, 5, "Greeting", "48 ??", "Ack"};
    QCOMPARE(engine()->rule(0), made);
    QCOMPARE(TIniFile(SettingsFilePath()).ReadText(AutoRepliesSection, "Reply1", {}),
             QByteArray("1,start,5,4772656574696E67,3438203F3F,41636B"));

    // It answers a peer, and the table shows the hit.
    QTcpServer server;
    m_fixture.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    QTcpSocket *peer = server.nextPendingConnection();
    peer->write("Hi");
    QTRY_VERIFY(peer->bytesAvailable() >= 3);
    QCOMPARE(peer->readAll(), QByteArray("ACK"));
    QTRY_COMPARE(table->item(0, AutoRepliesDialog::ColHits)->text(), QStringLiteral("1"));

    // A restart reads the rule back.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    // Escape has closed the dialog; the window is then replaced by a new one over the same file,
    // as a restart would see it.
    m_fixture.window.reset();
    m_fixture.show();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(engine()->rules(), QList<AutoReplyRule>{made});
}

void TestAutoRepliesDialog::buttonsReorderAndRemove()
{
    AutoRepliesDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tblAutoReplies"));
    const auto click = [&](const char *name) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QString::fromLatin1(name)), Qt::LeftButton);
    };
    const auto names = [&] {
        QByteArrayList out;
        for (const AutoReplyRule &r : engine()->rules())
            out << r.name;
        return out;
    };
    // Add appends a numbered rule and makes it current, so three clicks leave row 2 current. Two
    // Move Up clicks then take Rule 3 to the top, where Move Up is disabled.
    click("btnAdd");
    click("btnAdd");
    click("btnAdd");
    QCOMPARE(names(), (QByteArrayList{"Rule 1", "Rule 2", "Rule 3"}));
    QCOMPARE(table->currentRow(), 2);
    click("btnMoveUp");
    click("btnMoveUp");
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("btnMoveUp"))->isEnabled());
    QCOMPARE(names(), (QByteArrayList{"Rule 3", "Rule 1", "Rule 2"}));
    table->setFocus();
    // Alt+Down on the table moves the current rule down one row, and the table shows the new order
    // as well as the engine.
    QTest::keyClick(table, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(names(), (QByteArrayList{"Rule 1", "Rule 3", "Rule 2"}));
    QCOMPARE(table->item(1, AutoRepliesDialog::ColName)->text(), QStringLiteral("Rule 3"));
    // Delete and then Remove each take one rule, so two of the three go and Rule 1 stays.
    QTest::keyClick(table, Qt::Key_Delete);
    click("btnRemove");
    QCOMPARE(names(), QByteArrayList{"Rule 1"});
    // The file read back equals the engine, so every button and key above was saved as it
    // happened.
    QCOMPARE(LoadAutoReplies(TIniFile(SettingsFilePath())), engine()->rules());
}

// A rule switched off for running away is stored switched off; the rules another copy of the program saved
// since this one read them stay in the file.
void TestAutoRepliesDialog::runawayKeepsWhatAnotherCopySaved()
{
    AutoReplyRule ping{true, PatternKind::Contain, 0, "Ping", "50 49 4E 47", "Ack"};
    TIniFile ini(SettingsFilePath());
    SaveAutoReplies(ini, {ping});
    m_fixture.show(); // reads the rule
    if (QTest::currentTestFailed())
        return;
    const AutoReplyRule theirs{false, PatternKind::Equal, 5, "Theirs", "01", "Nak"};
    AutoReplyRule pingOff = ping;
    pingOff.on = false;
    // theirs is written after the window read the file, so only the file knows of it; the window's
    // engine still has ping alone.
    SaveAutoReplies(ini, {ping, theirs});

    // As the engine leaves it when the rule fires a thousand times in a second, which timing under load
    // cannot promise within a test.
    engine()->setRule(0, pingOff);
    // The expected result keeps theirs as well as ping switched off, so the save this signal
    // starts must merge with what is in the file rather than overwrite it.
    emit engine()->ruleSwitchedOff(0);
    QCOMPARE(LoadAutoReplies(TIniFile(SettingsFilePath())), (QList<AutoReplyRule>{pingOff, theirs}));
}

// Rules another copy of the program saved since this one read them are the ones shown, and answer, when the
// dialog opens: an edit made then keeps them.
void TestAutoRepliesDialog::openedShowsWhatAnotherCopySaved()
{
    const AutoReplyRule ping{true, PatternKind::Contain, 0, "Ping", "50 49 4E 47", "Ack"};
    TIniFile ini(SettingsFilePath());
    SaveAutoReplies(ini, {ping});
    m_fixture.show();
    if (QTest::currentTestFailed())
        return;
    const AutoReplyRule theirs{false, PatternKind::Equal, 5, "Theirs", "01", "Nak"};
    // Written after show(), so the engine holds only ping until the dialog opens and reads the
    // file again.
    SaveAutoReplies(ini, {ping, theirs});

    AutoRepliesDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tblAutoReplies"));
    QCOMPARE(table->rowCount(), 2);
    // Editing row 0 saves the whole list with theirs still in it, and the engine answers with both
    // rules.
    typeInto(table, 0, AutoRepliesDialog::ColDelay, QStringLiteral("7"));
    AutoReplyRule edited = ping;
    edited.delayMs = 7;
    QCOMPARE(LoadAutoReplies(TIniFile(SettingsFilePath())), (QList<AutoReplyRule>{edited, theirs}));
    QCOMPARE(engine()->rules(), (QList<AutoReplyRule>{edited, theirs}));
}

QTEST_MAIN(TestAutoRepliesDialog)
#include "test_autorepliesdialog.moc"
