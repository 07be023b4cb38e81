/*
 * Tests the Messages menu's Sequences dialog inside a MainWindowFixture: steps typed with live
 * error marks, storing them in the settings file, running one against an echo server and stopping
 * it from the menu, keeping the last edit when the window goes, rereading the file on reopening,
 * and the tab order. init deletes the settings file, stores one saved message named Login for
 * steps to refer to, collects reported errors into the fixture and shows the window; cleanup fails
 * the case if any error was reported. Widgets are reached by object name, so those names are part
 * of what is checked.
 */
#include "session/sequencerunner.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/sequencesettings.h"
#include "ui/messagesmenu.h"
#include "ui/sequencesdialog.h"

#include "mainwindowfixture.h"
#include "log/logview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace velmora;

class TestSequencesDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writtenRunAndStoppedFromTheMenu();
    void lastEditKeptWhenTheProgramEnds();
    void reopenedShowsWhatAnotherCopySaved();
    void reopenedKeepsItsListWhileTheFileCannotBeRead();
    void tabFollowsTheLayout();

private:
    // Opens the dialog from the menu and adds a sequence of that name.
    void openAndAdd(const char *name, SequencesDialog *&dialog)
    {
        // A failed check only returns from this helper, so callers test currentTestFailed
        // afterwards.
        QVERIFY(QTest::qWaitForWindowActive(m_fixture.window.get()));
        menuItem("menuSequences")->trigger();
        dialog = m_fixture.window->findChild<SequencesDialog *>(QStringLiteral("dlgSequences"));
        QVERIFY(dialog);
        QVERIFY(dialog->addSequence(name));
    }
    MessagesMenu *messages() const { return m_fixture.window->findChild<MessagesMenu *>(); }
    QAction *menuItem(const char *name) const
    {
        return messages()->menu()->findChild<QAction *>(QString::fromLatin1(name));
    }
    MainWindowFixture m_fixture;
};

void TestSequencesDialog::init()
{
    QFile::remove(SettingsFilePath());
    TIniFile ini(SettingsFilePath());
    // The saved message Login sends the ASCII text LOGIN without a header, which the expect step
    // below matches once echoed.
    SaveSavedMessages(ini, {SavedMessage{"Login", ComposeDraft{"LOGIN", AsciiString, NoHeader, false, {}}}});
    m_fixture.errors.clear();
    SetErrorReporter([this](const QString &message) { m_fixture.errors.append(message); });
    m_fixture.show();
}

void TestSequencesDialog::cleanup()
{
    QVERIFY2(m_fixture.errors.isEmpty(), qPrintable(m_fixture.errors.join(QLatin1Char('\n'))));
    m_fixture.close();
}

void TestSequencesDialog::writtenRunAndStoppedFromTheMenu()
{
    QVERIFY(QTest::qWaitForWindowActive(m_fixture.window.get()));
    QAction *sequences = menuItem("menuSequences");
    QVERIFY(sequences);
    QCOMPARE(sequences->text(), QStringLiteral("Se&quences..."));
    QCOMPARE(menuItem("menuStopSequence")->text(), QStringLiteral("Sto&p Sequence"));
    auto *run = messages()->menu()->findChild<QMenu *>(QStringLiteral("menuRunSequence"));
    QCOMPARE(run->title(), QStringLiteral("Ru&n Sequence"));

    sequences->trigger();
    auto *dialog = m_fixture.window->findChild<SequencesDialog *>(QStringLiteral("dlgSequences"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Sequences"));
    QVERIFY(dialog->addSequence("Login"));
    // A second sequence with a name already listed is refused.
    QVERIFY(!dialog->addSequence("Login"));

    // Typed into the editor, a line that cannot be read is named with its reason.
    auto *steps = dialog->findChild<QPlainTextEdit *>(QStringLiteral("edtSteps"));
    auto *errors = dialog->findChild<QLabel *>(QStringLiteral("lblStepErrors"));
    steps->setFocus();
    // The misspelled name gets a reason in the label and one extra selection marking the line.
    QTest::keyClicks(steps, QStringLiteral("send \"Logn\""));
    QVERIFY(errors->text().startsWith(QStringLiteral("Line 1: unknown message \"Logn\"")));
    QCOMPARE(steps->extraSelections().size(), 1);
    // Selecting all before typing replaces the whole text rather than adding to it.
    steps->selectAll();
    QTest::keyClicks(steps, QStringLiteral("send \"Login\""));
    QTest::keyClick(steps, Qt::Key_Return);
    // The expected hex bytes are the ASCII codes of LOGIN, which the echo server returns for the
    // saved message.
    QTest::keyClicks(steps, QStringLiteral("expect equal \"4C 4F 47 49 4E\" within 2000"));
    QTest::keyClick(steps, Qt::Key_Return);
    QTest::keyClicks(steps, QStringLiteral("wait 10000"));
    QVERIFY(errors->text().isEmpty());
    QVERIFY(steps->extraSelections().isEmpty());
    dialog->flush();
    // Lines typed with Return are stored joined by \n.
    const QByteArray text = "send \"Login\"\nexpect equal \"4C 4F 47 49 4E\" within 2000\nwait 10000";
    const SavedSequence stored{"Login", text};
    QCOMPARE(LoadSequences(TIniFile(SettingsFilePath())), QList<SavedSequence>{stored});

    // Run against an echo server from the menu, then stopped during its wait.
    QTcpServer server;
    m_fixture.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    QTcpSocket *peer = server.nextPendingConnection();
    // The peer writes back whatever it reads, so the expect step gets the sent bytes.
    connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
    // aboutToShow is emitted so the menu refreshes Run Sequence's entries and enabled states
    // before they are checked.
    emit messages()->menu()->aboutToShow();
    QCOMPARE(run->actions().size(), 1);
    run->actions().first()->trigger();
    // Step 2's receipt in the log means the run has reached step 3's 10000 wait, where it is
    // stopped; the stop entry then names step 3.
    QTRY_VERIFY(m_fixture.window->log()->text().contains("Sequence \"Login\" step 2: received"));
    QVERIFY(messages()->sequenceRunner()->isRunning());
    emit messages()->menu()->aboutToShow();
    QVERIFY(!run->isEnabled());
    QVERIFY(menuItem("menuStopSequence")->isEnabled());
    menuItem("menuStopSequence")->trigger();
    QVERIFY(!messages()->sequenceRunner()->isRunning());
    QVERIFY(m_fixture.window->log()->text().contains("Sequence \"Login\" stopped at step 3"));

    // A restart lists it again.
    dialog->close();
    // Destroying the window and showing a new one makes the dialog list come from the settings
    // file alone.
    m_fixture.window.reset();
    m_fixture.show();
    if (QTest::currentTestFailed())
        return;
    menuItem("menuSequences")->trigger();
    dialog = m_fixture.window->findChild<SequencesDialog *>(QStringLiteral("dlgSequences"));
    QCOMPARE(dialog->findChild<QListWidget *>(QStringLiteral("lstSequences"))->count(), 1);
    QCOMPARE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("edtSteps"))->toPlainText(), QString::fromLatin1(text));
}

// Steps typed just before the main window closes, the dialog still open, are in the file when the
// program has ended.
void TestSequencesDialog::lastEditKeptWhenTheProgramEnds()
{
    QVERIFY(QTest::qWaitForWindowActive(m_fixture.window.get()));
    menuItem("menuSequences")->trigger();
    auto *dialog = m_fixture.window->findChild<SequencesDialog *>(QStringLiteral("dlgSequences"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(dialog->addSequence("Login"));
    auto *steps = dialog->findChild<QPlainTextEdit *>(QStringLiteral("edtSteps"));
    steps->setFocus();
    QTest::keyClicks(steps, QStringLiteral("wait 10"));
    // The window is closed and destroyed with the dialog still open and no explicit save, so the
    // file check depends on the edit being kept at shutdown.
    m_fixture.window->close();
    m_fixture.window.reset();
    QCOMPARE(LoadSequences(TIniFile(SettingsFilePath())), (QList<SavedSequence>{SavedSequence{"Login", "wait 10"}}));
    // A window is shown again so cleanup has one to close.
    m_fixture.show();
}

// The dialog, closed and opened again, lists the file as it stands: an edit made then keeps the sequence
// that another copy of the program saved meanwhile.
void TestSequencesDialog::reopenedShowsWhatAnotherCopySaved()
{
    SequencesDialog *dialog = nullptr;
    openAndAdd("Mine", dialog);
    QVERIFY(dialog && !QTest::currentTestFailed());
    dialog->close();

    // A second TIniFile on the same path writes as another copy of the program would, with Mine
    // still empty and Theirs added.
    TIniFile other(SettingsFilePath());
    SaveSequences(other, {SavedSequence{"Mine", QByteArray()}, SavedSequence{"Theirs", "wait 5"}});

    // The closed dialog is the same object, so the pointer from before still reaches it after the
    // menu opens it again.
    menuItem("menuSequences")->trigger();
    QCOMPARE(dialog->findChild<QListWidget *>(QStringLiteral("lstSequences"))->count(), 2);
    // The rename stores the list, and the file must still hold Theirs, read in when the dialog
    // reopened.
    QVERIFY(dialog->renameCurrent("Renamed"));
    QCOMPARE(LoadSequences(TIniFile(SettingsFilePath())),
             (QList<SavedSequence>{SavedSequence{"Renamed", QByteArray()}, SavedSequence{"Theirs", "wait 5"}}));
    dialog->close();
}

// A file that cannot be read for a while (here a folder in its place) lists no sequence; the dialog keeps
// what it holds instead of showing an empty list, which its next edit would store over the file's.
void TestSequencesDialog::reopenedKeepsItsListWhileTheFileCannotBeRead()
{
    SequencesDialog *dialog = nullptr;
    openAndAdd("Mine", dialog);
    QVERIFY(dialog && !QTest::currentTestFailed());
    dialog->close();
    const QString file = SettingsFilePath();
    // A folder at the settings path makes the file unreadable while its content is kept aside.
    QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
    QVERIFY(QDir().mkdir(file));
    menuItem("menuSequences")->trigger();
    // The dialog keeps Mine rather than the empty list that the unreadable file yields.
    QCOMPARE(dialog->sequences(), (QList<SavedSequence>{SavedSequence{"Mine", QByteArray()}}));
    dialog->close();
    // The folder is removed and the file put back so later cases and cleanup find it as before.
    QVERIFY(QDir().rmdir(file));
    QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
}

// Tab goes down the list's column, its buttons included, before the steps beside it, and then to Close.
void TestSequencesDialog::tabFollowsTheLayout()
{
    // Built directly without a parent, so no main window or settings file is involved.
    SequencesDialog dialog({SavedSequence{"Login", "send \"Login\""}}, nullptr);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QStringList visited;
    // The focus name is recorded before each of the six presses, so the sixth press's result is
    // checked separately.
    for (int i = 0; i < 6; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{QStringLiteral("lstSequences"), QStringLiteral("btnAdd"), QStringLiteral("btnRename"),
                                   QStringLiteral("btnDelete"), QStringLiteral("edtSteps"), QStringLiteral("btnClose")}));
    // After the sixth Tab focus wraps from Close back to the list.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("lstSequences"));
}

QTEST_MAIN(TestSequencesDialog)
#include "test_sequencesdialog.moc"
