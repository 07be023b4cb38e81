/*
 * Tests the Manage Messages dialog and how the Messages menu lists saved messages. Each test
 * starts without a settings file, collects reported errors through SetErrorReporter, and builds a
 * main window with newWindow only when it needs one; cleanup destroys the window, then the
 * confirmation dialog it was given, and removes the file. One test drives MessagesDialog directly
 * and checks the list of changes it records. The others write saved messages into the file first,
 * then trigger menu actions, answer the dialogs with whenModal and read the file back.
 */
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/settingspath.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UMain.h"
#include "ui/messagesdialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "modal.h"

using namespace velmora;

namespace {

SavedMessage saved(const QByteArray &name)
{
    // The draft text equals the name, so the text shows which entry is which.
    return SavedMessage{name, ComposeDraft{name, 1, 0, false}};
}

QList<SavedMessage> numbered(int count)
{
    QList<SavedMessage> messages;
    // Names m1 to mN in order, so the 30th listed item must read "m30".
    for (int i = 1; i <= count; ++i)
        messages.append(saved("m" + QByteArray::number(i)));
    return messages;
}

QByteArrayList namesInFile()
{
    QByteArrayList names;
    // Names in the order the file holds them.
    for (const SavedMessage &m : LoadSavedMessages(TIniFile(SettingsFilePath())))
        names << m.name;
    return names;
}

} // namespace

class TestMessagesDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stepsAreReportedAsChanges();
    void okAppliesStepsToTheFileAsItIsThen_data();
    void okAppliesStepsToTheFileAsItIsThen();
    void menuListsAtMostThirtyThenMore_data();
    void menuListsAtMostThirtyThenMore();

private:
    void newWindow();
    QMenu *menu() const { return m_window->findChild<QMenu *>(QStringLiteral("menuMessages")); }
    // An item the menu shows now (the items of an earlier showing may not be deleted yet).
    QAction *action(const QString &name) const
    {
        for (QAction *a : menu()->actions()) {
            if (a->objectName() == name)
                return a;
        }
        return nullptr;
    }
    void openMenu() const { emit menu()->aboutToShow(); }

    std::unique_ptr<TfrmConfirmationBeforeSend> m_confirm;
    std::unique_ptr<TfrmVelmoraMain> m_window;
    QStringList m_errors;
};

void TestMessagesDialog::init()
{
    QFile::remove(SettingsFilePath());
    m_errors.clear();
    // Errors go into m_errors instead of being shown, so tests can require none.
    SetErrorReporter([this](const QString &message) { m_errors.append(message); });
}

void TestMessagesDialog::cleanup()
{
    m_window.reset();
    // The window is released first, since it was given a pointer to this dialog.
    m_confirm.reset();
    QFile::remove(SettingsFilePath());
}

void TestMessagesDialog::newWindow()
{
    m_confirm = std::make_unique<TfrmConfirmationBeforeSend>();
    m_window = std::make_unique<TfrmVelmoraMain>();
    // Only the confirmation dialog is passed; the other two are null.
    m_window->setDialogs(nullptr, m_confirm.get(), nullptr);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Each step is recorded by the name of the message it touches; a step that changes nothing is not.
void TestMessagesDialog::stepsAreReportedAsChanges()
{
    MessagesDialog dialog({saved("a"), saved("b"), saved("c")});
    dialog.show();
    // The dialog is made active so the list can take keyboard focus.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lstMessages"));
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier); // "a" is at the top already
    // Moving "a" to row 1 is recorded as move("a", 1).
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    // Selects row 0, which now holds "b".
    QTest::keyClick(list, Qt::Key_Up);
    whenModal([](QWidget *input) {
        static_cast<QInputDialog *>(input)->setTextValue(QStringLiteral("c")); // taken: refused
        static_cast<QInputDialog *>(input)->accept();
        whenModal([](QWidget *warning) { static_cast<QDialog *>(warning)->accept(); });
    });
    // The refused rename to a name in use records nothing.
    dialog.renameCurrent();
    whenModal([](QWidget *input) {
        static_cast<QInputDialog *>(input)->setTextValue(QStringLiteral("x"));
        static_cast<QInputDialog *>(input)->accept();
    });
    // Renaming "b" to "x" is recorded by the old name.
    dialog.renameCurrent();
    // Deletes the current entry, now named "x", recorded by its new name.
    dialog.findChild<QPushButton *>(QStringLiteral("btnDelete"))->click();
    using C = SavedMessageChange;
    QCOMPARE(dialog.changes(), (QList<SavedMessageChange>{C::move("a", 1), C::rename("b", "x"), C::remove("x")}));
    QCOMPARE(dialog.messages(), (QList<SavedMessage>{saved("a"), saved("c")}));
}

// Another copy of the program saves a message while this one's Manage Messages is open: OK applies this
// copy's steps to the list as the file holds it then, so the other copy's message stays.
void TestMessagesDialog::okAppliesStepsToTheFileAsItIsThen_data()
{
    // Key 0 means OK is pressed with no step taken.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArrayList>("after");
    QTest::newRow("OK without a change") << 0 << 0 << QByteArrayList{"a", "b", "theirs"};
    QTest::newRow("first deleted") << int(Qt::Key_Delete) << 0 << QByteArrayList{"b", "theirs"};
    QTest::newRow("first moved down") << int(Qt::Key_Down) << int(Qt::AltModifier) << QByteArrayList{"b", "a", "theirs"};
}

void TestMessagesDialog::okAppliesStepsToTheFileAsItIsThen()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArrayList, after);
    {
        TIniFile ini(SettingsFilePath());
        SaveSavedMessages(ini, {saved("a"), saved("b")});
    }
    newWindow();
    if (QTest::currentTestFailed())
        return;
    bool answered = false;
    whenModal([&](QWidget *modal) {
        {
            TIniFile other(SettingsFilePath());
            // The file gains "theirs" while the dialog is open, as if written by another copy.
            SaveSavedMessages(other, LoadSavedMessages(other) << saved("theirs"));
        }
        auto *list = modal->findChild<QListWidget *>(QStringLiteral("lstMessages"));
        QTRY_VERIFY(list->hasFocus());
        if (key)
            QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        answered = true;
        static_cast<QDialog *>(modal)->accept();
    });
    action(QStringLiteral("menuManageMessages"))->trigger();
    QVERIFY(answered);
    // The steps are applied to the file as it is now: moving "a" down in a, b, theirs gives b, a,
    // theirs.
    QCOMPARE(namesInFile(), after);
    // Finding the file changed must not be reported as an error.
    QVERIFY(m_errors.isEmpty());
}

// However many messages are saved, the menu lists the first 30 and then "More...", which opens Manage
// Messages with all of them, so the menu's own commands stay on the screen.
void TestMessagesDialog::menuListsAtMostThirtyThenMore_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("30") << 30;
    QTest::newRow("31") << 31;
    QTest::newRow("10,000") << 10000;
}

void TestMessagesDialog::menuListsAtMostThirtyThenMore()
{
    QFETCH(int, count);
    {
        TIniFile ini(SettingsFilePath());
        SaveSavedMessages(ini, numbered(count));
    }
    newWindow();
    if (QTest::currentTestFailed())
        return;
    openMenu();
    // Item 30 exists, reads "m30", and is the last one listed, whatever the count.
    QVERIFY(action(QStringLiteral("menuSavedMessage30")));
    QCOMPARE(action(QStringLiteral("menuSavedMessage30"))->text(), QStringLiteral("m30"));
    QVERIFY(!action(QStringLiteral("menuSavedMessage31")));
    QAction *more = action(QStringLiteral("menuMoreMessages"));
    // "More..." appears only when there are more than 30.
    QCOMPARE(bool(more), count > 30);
    if (!more)
        return;
    QCOMPARE(more->text(), QStringLiteral("More..."));
    const QList<QAction *> items = menu()->actions();
    // "More..." sits after the last listed message and before Manage Messages.
    QVERIFY(items.indexOf(more) > items.indexOf(action(QStringLiteral("menuSavedMessage30"))));
    QVERIFY(items.indexOf(more) < items.indexOf(action(QStringLiteral("menuManageMessages"))));
    int listed = -1;
    whenModal([&](QWidget *modal) {
        // Only the Manage Messages dialog is counted; every modal that appears is rejected.
        if (modal->objectName() == QLatin1String("dlgManageMessages"))
            listed = modal->findChild<QListWidget *>(QStringLiteral("lstMessages"))->count();
        static_cast<QDialog *>(modal)->reject();
    });
    more->trigger();
    // The dialog opened by "More..." lists every saved message, not only the 30 shown.
    QCOMPARE(listed, count);
    // Rejecting the dialog leaves all messages in the file.
    QCOMPARE(namesInFile().size(), count);
}

QTEST_MAIN(TestMessagesDialog)
#include "test_messagesdialog.moc"
