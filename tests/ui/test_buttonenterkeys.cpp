/*
 * Checks that Return and keypad Enter press whichever button has the focus: Send in the main
 * window, and a plain button in a dialog parented to it. The data-driven test connects the window
 * to a loopback server, so a key that sends shows both in the log and in the bytes the peer reads.
 */
#include "core/errors.h"
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UMain.h"

#include "mainwindowfixture.h"

#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace velmora;

class TestButtonEnterKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterPressesFocusedSend_data();
    void enterPressesFocusedSend();
    void enterPressesFocusedDialogButton();

private:
    MainWindowFixture m_ui;
};

void TestButtonEnterKeys::init()
{
    m_ui.open();
}

void TestButtonEnterKeys::cleanup()
{
    // Closed before the check, so the window and the settings file go even when error reports fail
    // the test.
    m_ui.close();
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestButtonEnterKeys::enterPressesFocusedSend_data()
{
    QTest::addColumn<QString>("focus");
    // Key and modifiers are stored as int and cast back to Qt::Key and Qt::KeyboardModifiers when
    // the key is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");
    QTest::newRow("Return on Send") << QStringLiteral("btnSendPacket") << int(Qt::Key_Return) << 0 << true;
    QTest::newRow("keypad Enter on Send") << QStringLiteral("btnSendPacket") << int(Qt::Key_Enter)
                                          << int(Qt::KeypadModifier) << true;
    QTest::newRow("Ctrl+Return on Send") << QStringLiteral("btnSendPacket") << int(Qt::Key_Return)
                                         << int(Qt::ControlModifier) << false;
    QTest::newRow("Return in the message box") << QStringLiteral("mmMessage") << int(Qt::Key_Return) << 0 << false;
}

void TestButtonEnterKeys::enterPressesFocusedSend()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);

    QTcpServer server;
    m_ui.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    m_ui.window->timerUglyMethodTimer(); // enables Send
    // Hex 414243 is the bytes of ABC, which is what the peer must read when the key sends.
    m_ui.window->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"))->setPlainText(QStringLiteral("414243"));

    // Key clicks reach the right widget only once its window is active and the focus has settled,
    // hence both waits.
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    auto *target = m_ui.window->findChild<QWidget *>(focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // The log is checked straight after the click, so a key that sends does so within the key
    // event. The peer's bytes arrive later and are gathered until three have come.
    QCOMPARE(m_ui.window->log()->text().contains("SEND From="), sends);
    if (sends) {
        QByteArray received;
        QTRY_VERIFY((received += peer->readAll()).size() >= 3);
        QCOMPARE(received, QByteArray("ABC"));
    }
}

// Any dialog of the program: Enter presses the focused button, not the dialog's default one, and a held
// key presses it once.
void TestButtonEnterKeys::enterPressesFocusedDialogButton()
{
    QDialog dialog(m_ui.window.get());
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto *other = new QPushButton(QStringLiteral("Other"), &dialog);
    other->move(0, 40);
    ok->setDefault(true);
    // other is not an auto-default button, so Qt's stock QDialog handling would give Return to the
    // default button ok; other's single click shows that the focused button is pressed instead.
    other->setAutoDefault(false);
    QSignalSpy okClicks(ok, &QPushButton::clicked);
    QSignalSpy otherClicks(other, &QPushButton::clicked);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QApplication::setActiveWindow(&dialog);
    other->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), other);

    QTest::keyClick(other, Qt::Key_Return);
    QCOMPARE(otherClicks.count(), 1);
    // A key press marked as auto-repeat, as a held key sends, must not press the button a second
    // time.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(other, &held);
    QCOMPARE(otherClicks.count(), 1);
    QCOMPARE(okClicks.count(), 0);
}

QTEST_MAIN(TestButtonEnterKeys)
#include "test_buttonenterkeys.moc"
