/*
 * Tests listening from the main window's menus, with real TCP clients connecting over loopback.
 * Each test opens the window through the fixture in init and closes it in cleanup. listenOn sets
 * up the answer to the modal Listen dialog before it triggers the menu action that shows the
 * dialog. The tests listen on port 0, read the port the system chose from the window title, and
 * then connect clients. They then check the title's client count, the "Send to" box and what each
 * client receives.
 */
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/messagesmenu.h"
#include "ui/repeatsender.h"
#include "ui/UMain.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "mainwindowfixture.h"
#include "modal.h"

using namespace velmora;

// Listening from the menus: the dialog, the title, "Send to" and "Disconnect Client", with real clients.
class TestListenWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_ui.open(); }
    void cleanup();
    void listenServeAndStop();
    void returnInTheAddressBoxListens();
    void cancelListensNowhere();
    void repetitionForOneClientEndsWithIt();

private:
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    // Runs Listen... and answers its dialog with the address and port.
    void listenOn(const QString &address, int port);

    MainWindowFixture m_ui;
};

void TestListenWindow::cleanup()
{
    m_ui.close();
    // Errors are checked after close, so anything reported while the window shuts down also fails
    // the test.
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestListenWindow::listenOn(const QString &address, int port)
{
    // The handler has to be registered before the trigger below, because triggering the action
    // shows the dialog it answers.
    whenModal([address, port](QWidget *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Listen"));
        dialog->findChild<QComboBox *>(QStringLiteral("cbListenAddress"))->setCurrentText(address);
        dialog->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(port);
        dialog->findChild<QPushButton *>(QStringLiteral("btnListen"))->click();
    });
    child<QAction>("menuListen")->trigger();
}

void TestListenWindow::listenServeAndStop()
{
    listenOn(QStringLiteral("127.0.0.1"), 0);
    QTRY_VERIFY(m_ui.window->windowTitle().startsWith(QStringLiteral("Velmora (Listening on ")));
    const QString title = m_ui.window->windowTitle();
    // For example, "Velmora (Listening on 54321, 0 clients)" split at spaces gives "54321," as
    // section 3, and chopped(1) drops the comma, which leaves 54321.
    const quint16 port = quint16(title.section(QLatin1Char(' '), 3, 3).chopped(1).toUInt());
    // A zero here means the title held no usable port.
    QVERIFY(port != 0);
    QCOMPARE(title, QStringLiteral("Velmora (Listening on %1, 0 clients)").arg(port));
    QCOMPARE(child<QAction>("menuListen")->text(), QStringLiteral("Stop &Listening"));
    QVERIFY(!child<QAction>("menuConnect")->isEnabled());
    auto *sendTo = child<QComboBox>("cbSendTo");
    QVERIFY(!sendTo->isHidden());
    QCOMPARE(sendTo->accessibleName(), QStringLiteral("Send to"));
    // With no client connected there is no one to send to, so Send stays off.
    QVERIFY(!child<QPushButton>("btnSendPacket")->isEnabled());
    // Remembered in a section of the dialog's own.
    QCOMPARE(TIniFile(SettingsFilePath()).ReadText("Listen", "Address", QByteArray()), QByteArray("127.0.0.1"));

    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 1 client)").arg(port));
    second.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 2 clients)").arg(port));
    // Entry 0 comes before the clients, which follow in connection order, so the second client is
    // entry 2.
    QCOMPARE(sendTo->count(), 3);
    QCOMPARE(sendTo->itemText(2), QStringLiteral("127.0.0.1:%1").arg(second.localPort()));
    QVERIFY(child<QPushButton>("btnSendPacket")->isEnabled());

    // To the second client only, as chosen in "Send to".
    m_ui.window->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"))->setPlainText(QStringLiteral("4142"));
    sendTo->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, which Qt raises only for user choices, so the
    // test emits it to run the window's handling of a choice.
    emit sendTo->activated(2);
    child<QPushButton>("btnSendPacket")->click();
    QByteArray got;
    // QTRY re-evaluates the expression, so got gathers data that may arrive in pieces until it
    // equals the bytes of the hex text "4142".
    QTRY_COMPARE(got += second.readAll(), QByteArray("AB"));
    QCOMPARE(first.bytesAvailable(), 0);

    // This drops the chosen client, and with it gone "Send to" falls back to entry 0.
    child<QAction>("menuDisconnectClient")->trigger();
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 1 client)").arg(port));
    QCOMPARE(sendTo->currentIndex(), 0);

    // The same action now reads "Stop &Listening": stopping closes the server and the remaining
    // client, so first ends unconnected.
    child<QAction>("menuListen")->trigger();
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    QVERIFY(sendTo->isHidden());
    QVERIFY(child<QAction>("menuConnect")->isEnabled());
    QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(m_ui.window->log()->text().contains(QStringLiteral("Stopped listening on 127.0.0.1:%1").arg(port).toLatin1()));
}

// Return in the address box listens, as the default button does elsewhere in the dialog.
void TestListenWindow::returnInTheAddressBoxListens()
{
    whenModal([](QWidget *dialog) {
        auto *address = dialog->findChild<QComboBox *>(QStringLiteral("cbListenAddress"));
        address->setCurrentText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(0);
        // Return is sent to the combo box's line edit, where typing happens, not to the combo box
        // itself.
        QTest::keyClick(address->lineEdit(), Qt::Key_Return);
    });
    child<QAction>("menuListen")->trigger();
    QTRY_COMPARE(child<QAction>("menuListen")->text(), QStringLiteral("Stop &Listening"));
}

void TestListenWindow::cancelListensNowhere()
{
    // Cancel must leave the action's caption unchanged and add nothing to the log.
    whenModal([](QWidget *dialog) { dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click(); });
    child<QAction>("menuListen")->trigger();
    QCOMPARE(child<QAction>("menuListen")->text(), QStringLiteral("&Listen..."));
    QVERIFY(m_ui.window->log()->text().isEmpty());
}

// Send Repeatedly to the client chosen in "Send to" stops when that client leaves; the others get nothing.
void TestListenWindow::repetitionForOneClientEndsWithIt()
{
    listenOn(QStringLiteral("127.0.0.1"), 0);
    QTRY_VERIFY(m_ui.window->windowTitle().startsWith(QStringLiteral("Velmora (Listening on ")));
    // The port is parsed from the title the same way as in listenServeAndStop.
    const quint16 port = quint16(m_ui.window->windowTitle().section(QLatin1Char(' '), 3, 3).chopped(1).toUInt());
    QTcpSocket other, chosen;
    other.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 1 client)").arg(port));
    chosen.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 2 clients)").arg(port));
    auto *sendTo = child<QComboBox>("cbSendTo");
    sendTo->setCurrentIndex(2);
    emit sendTo->activated(2);
    m_ui.window->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"))->setPlainText(QStringLiteral("41"));

    auto *messages = child<MessagesMenu>("messagesMenu");
    messages->startRepeating(0, 10);
    QByteArray got;
    // At least two bytes must arrive, which shows the repetition is running before its client
    // leaves.
    QTRY_VERIFY((got += chosen.readAll()).size() >= 2);
    // abort drops the connection at once; the sender has to notice the client is gone and stop.
    chosen.abort();
    QTRY_VERIFY(!messages->repeatSender()->isRunning());
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 1 client)").arg(port));
    // A byte sent to every client now comes first to the other one: nothing of the repetition went before it.
    m_ui.window->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"))->setPlainText(QStringLiteral("FF"));
    child<QPushButton>("btnSendPacket")->click();
    QByteArray others;
    QTRY_VERIFY(!(others += other.readAll()).isEmpty());
    // Only the single 0xFF byte may arrive, so none of the repeated bytes reached the other
    // client.
    QCOMPARE(others, QByteArray("\xFF"));
}

QTEST_MAIN(TestListenWindow)
#include "test_listenwindow.moc"
