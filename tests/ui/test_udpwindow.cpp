/*
 * Drives the Connect and Listen dialogs over to UDP against a `QUdpSocket` peer on loopback, then
 * checks the window's title, log and actions while the UDP socket is open. The Connect dialog is
 * filled by keyboard alone through its tab order. Both dialogs must disable TLS once UDP is
 * picked, and both remember UDP in the settings file. `init` creates the Connect dialog before
 * opening the window with it, and `cleanup` closes the window before releasing the dialog.
 */
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/messageedit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QUdpSocket>

#include "mainwindowfixture.h"
#include "modal.h"

using namespace velmora;

// UDP from the dialogs: the "Protocol" box by keyboard, remembered; the window's state over UDP.
class TestUdpWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void connectOverUdpByKeyboard();
    void listenOverUdp();

private:
    // Looks up a window child of type T by object name, returning null if there is none.
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    QString logText() const { return QString::fromLatin1(m_ui.window->log()->text()); }

    std::unique_ptr<TfrmConnect> m_connect;
    MainWindowFixture m_ui;
};

void TestUdpWindow::init()
{
    m_connect = std::make_unique<TfrmConnect>();
    m_ui.open(m_connect.get());
}

void TestUdpWindow::cleanup()
{
    m_ui.close();
    // The dialog is released only after the window that was opened with it has closed.
    m_connect.reset();
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestUdpWindow::connectOverUdpByKeyboard()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    QString protocolName;
    bool tlsOffered = true;
    whenModal([&](QWidget *dialog) {
        // The tab order reached from the initial focus must go host, then port, then protocol, or
        // the keys land in the wrong boxes.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(dialog->focusWidget(), QStringLiteral("127.0.0.1"));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(dialog->focusWidget(), QString::number(peer.localPort()));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        protocolName = dialog->focusWidget()->accessibleName();
        // Down moves the protocol box from its first item to the second, which is UDP. The
        // reopened dialog later shows that as index 1.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Down);
        tlsOffered = dialog->findChild<QCheckBox *>(QStringLiteral("chkTls"))->isEnabled();
        auto *login = dialog->findChild<QPushButton *>(QStringLiteral("btnLogin"));
        login->setFocus();
        QTest::keyClick(login, Qt::Key_Return);
    });
    child<QAction>("menuConnect")->trigger();
    QCOMPARE(protocolName, QStringLiteral("Protocol"));
    QVERIFY(!tlsOffered);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Connected)"));
    QVERIFY(logText().contains(QStringLiteral("] UDP socket ready. RemoteIP: 127.0.0.1, RemotePort: %1, LocalPort: ").arg(peer.localPort())));
    // Nothing to split: each datagram is one message.
    auto *split = child<QAction>("menuSplitReceived");
    // Splitting is disabled while UDP is connected, and its tooltip names UDP as the reason. It is
    // enabled again after disconnecting.
    QVERIFY(!split->isEnabled());
    QVERIFY(split->toolTip().contains(QStringLiteral("UDP")));

    // The message is typed as hex, so "4142" goes out as the two bytes "AB".
    QTest::keyClicks(m_ui.window->compose()->message(), QStringLiteral("4142"));
    auto *send = child<QPushButton>("btnSendPacket");
    QTRY_VERIFY(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_VERIFY(peer.hasPendingDatagrams());
    const QNetworkDatagram got = peer.receiveDatagram();
    QCOMPARE(got.data(), QByteArray("AB"));
    // An empty datagram sent back to the window's address must still be logged as a RECV entry
    // with Length=0.
    peer.writeDatagram(QByteArray(), got.senderAddress(), quint16(got.senderPort()));
    QTRY_VERIFY(logText().contains(QStringLiteral("] RECV From=(127.0.0.1:%1) To=(127.0.0.1:%2) Length=0\r\n")
                                       .arg(peer.localPort()).arg(got.senderPort())));

    child<QAction>("menuConnect")->trigger(); // Disconnect
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    QVERIFY(split->isEnabled());

    // Remembered with the picks: the next showing offers UDP again.
    QCOMPARE(TIniFile(SettingsFilePath()).ReadText("TfrmConnect", "Protocol", QByteArray()), QByteArray("UDP"));
    int shown = -1;
    whenModal([&](QWidget *dialog) {
        shown = dialog->findChild<QComboBox *>(QStringLiteral("cbProtocol"))->currentIndex();
        dialog->close();
    });
    child<QAction>("menuConnect")->trigger();
    QCOMPARE(shown, 1);
}

void TestUdpWindow::listenOverUdp()
{
    QString protocolName;
    bool tlsOffered = true;
    whenModal([&](QWidget *dialog) {
        auto *tls = dialog->findChild<QCheckBox *>(QStringLiteral("chkListenTls"));
        // TLS is checked before UDP is chosen, so the test sees picking UDP turn it off together
        // with the certificate box.
        tls->setChecked(true);
        dialog->findChild<QComboBox *>(QStringLiteral("cbListenAddress"))->setCurrentText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(0);
        auto *protocol = dialog->findChild<QComboBox *>(QStringLiteral("cbListenProtocol"));
        protocolName = protocol->accessibleName();
        protocol->setFocus();
        QTest::keyClick(protocol, Qt::Key_Down);
        // TLS runs over TCP only: the box and its files step aside.
        tlsOffered = tls->isEnabled() || dialog->findChild<QWidget *>(QStringLiteral("edListenCertificate"))->isEnabled();
        QTest::keyClick(protocol, Qt::Key_Return);
    });
    child<QAction>("menuListen")->trigger();
    QCOMPARE(protocolName, QStringLiteral("Protocol"));
    QVERIFY(!tlsOffered);
    QTRY_VERIFY(m_ui.window->windowTitle().startsWith(QStringLiteral("Velmora (Listening on ")));
    // From "Velmora (Listening on 40000, 0 clients)", the fourth space-separated word is "40000,",
    // and dropping the comma leaves the port.
    const quint16 port = quint16(m_ui.window->windowTitle().section(QLatin1Char(' '), 3, 3).chopped(1).toUInt());
    QCOMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 0 clients)").arg(port));
    QVERIFY(logText().contains(QStringLiteral("] Listening on 127.0.0.1:%1 (UDP)\r\n").arg(port)));
    QCOMPARE(TIniFile(SettingsFilePath()).ReadText("Listen", "Protocol", QByteArray()), QByteArray("UDP"));

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    // The first datagram from a new address counts that address as a client, so the title goes to
    // "1 client".
    peer.writeDatagram("hello", QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 1 client)").arg(port));
    auto *sendTo = child<QComboBox>("cbSendTo");
    // Item 1 of the send-to box is the peer's address and port.
    QCOMPARE(sendTo->itemText(1), QStringLiteral("127.0.0.1:%1").arg(peer.localPort()));
    auto *forget = child<QAction>("menuDisconnectClient");
    QVERIFY(forget->isEnabled());
    // Forgetting the client brings the count back to 0 while the window keeps listening.
    forget->trigger();
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Listening on %1, 0 clients)").arg(port));

    child<QAction>("menuListen")->trigger(); // Stop Listening
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    QVERIFY(logText().contains(QStringLiteral("] Stopped listening on 127.0.0.1:%1 (UDP)").arg(port)));
}

QTEST_MAIN(TestUdpWindow)
#include "test_udpwindow.moc"
