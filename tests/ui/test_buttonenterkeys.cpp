#include "core/errors.h"
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UMain.h"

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
    std::unique_ptr<TfrmVelmoraMain> m_window;
};

void TestButtonEnterKeys::init()
{
    QFile::remove(SettingsFilePath());
    SetErrorReporter([](const QString &message) { QFAIL(qPrintable(message)); });
    m_window = std::make_unique<TfrmVelmoraMain>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestButtonEnterKeys::cleanup()
{
    m_window.reset();
    QFile::remove(SettingsFilePath());
}

void TestButtonEnterKeys::enterPressesFocusedSend_data()
{
    QTest::addColumn<QString>("focus");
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
    QVERIFY(server.listen(QHostAddress::LocalHost));
    m_window->socket()->setHost(QStringLiteral("127.0.0.1"));
    m_window->socket()->setPort(server.serverPort());
    m_window->socket()->BeginConnect();
    QTRY_VERIFY(m_window->socket()->IsConnected() && server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    m_window->timerUglyMethodTimer(); // enables Send
    m_window->findChild<QPlainTextEdit *>(QStringLiteral("mmMessage"))->setPlainText(QStringLiteral("414243"));

    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *target = m_window->findChild<QWidget *>(focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(m_window->log()->text().contains("SEND From="), sends);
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
    QDialog dialog(m_window.get());
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto *other = new QPushButton(QStringLiteral("Other"), &dialog);
    other->move(0, 40);
    ok->setDefault(true);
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
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(other, &held);
    QCOMPARE(otherClicks.count(), 1);
    QCOMPARE(okClicks.count(), 0);
}

QTEST_MAIN(TestButtonEnterKeys)
#include "test_buttonenterkeys.moc"
