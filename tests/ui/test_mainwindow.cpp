/*
 * Drives the main window through its fixture and checks its controls, menus, layout, sending,
 * logging, saving and closing against fixed expectations. Each test gets a fresh window and fresh
 * dialogs from init, and cleanup closes the window again. Socket tests use a local QTcpServer as
 * the peer and poll the log text until the expected entry appears. Dialogs that open modally are
 * answered by callbacks registered with whenModal before the action that opens them. Errors the
 * window reports are collected in the fixture's errors list, so a test can assert on them without
 * a message box.
 */
#include "core/errors.h"
#include "core/hex.h"
#include "log/findbar.h"
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"

#include "mainwindowfixture.h"
#include "ui/errorbox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "modal.h"

using namespace velmora;

namespace {


// Types a full path into the save dialog's name box, as a user may, and confirms.
void chooseFile(QFileDialog *dialog, int fileType, const QString &path)
{
    // The index follows the order of the save dialog's filters: 0 is the dump type and 1 the log
    // type, as saveDump compares.
    dialog->selectNameFilter(dialog->nameFilters().at(fileType));
    // This relies on the dialog being Qt's widget-based one, whose name box carries this object
    // name; otherwise findChild returns null.
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
    // accept is virtual, so QFileDialog's own accept still runs and takes the typed path.
    static_cast<QDialog *>(dialog)->accept();
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each private slot is a Qt Test function; a slot ending in _data supplies the rows that the slot
// of the same name runs once each.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Run around every test function, so no test sees another's window, log or dialogs.
    void init();
    void cleanup();

    void initialState();
    void headerPerLineFollowsMessageType();
    void tabOrder();
    void findFromAnyControl_data();
    void findFromAnyControl();
    void resizeKeepsBandsAndRightEdge();
    void sendReadsControls_data();
    void sendReadsControls();
    void sendWhileDisconnectedLogsErrorNotSend();
    void stateFollowsConnectionEvents();
    void entriesFollowUserText();
    void receiveAndConnectEntries();
    void statusPollFollowsConnection();
    void connectCommandRejectsBadPort();
    void refusedConnectionLogsError();
    void saveDump_data();
    void saveDump();
    void saveDumpToUnwritableFolder();
    void longSaveInBackground_data();
    void longSaveInBackground();
    void errorBoxText_data();
    void errorBoxText();
    void settingsSurviveRestart();
    void terminationCancelsOpenDialogs();
    void failedSettingsSaveStillCloses();

private:
    // Looks a widget or action up by object name anywhere under the window; returns null when no
    // such child of type T exists.
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    void connectTo(QTcpServer &server) { m_ui.connectTo(server); }
    // The log holds bytes; Latin-1 maps each byte to one character, so bytes 128-255 survive as
    // themselves in the comparisons.
    QString logText() const { return QString::fromLatin1(m_ui.window->log()->text()); }

    // The dialogs are owned here and only lent to the window through the fixture. m_ui is declared
    // after them, so it is destroyed first when the test object goes.
    std::unique_ptr<TfrmConnect> m_connect;
    std::unique_ptr<TfrmConfirmationBeforeSend> m_confirm;
    std::unique_ptr<TfrmAbout> m_about;
    MainWindowFixture m_ui;
};

// The dialogs are made before the window opens, since open hands them to it; assigning new ones
// frees the previous test's dialogs.
void TestMainWindow::init()
{
    m_connect = std::make_unique<TfrmConnect>();
    m_confirm = std::make_unique<TfrmConfirmationBeforeSend>();
    m_about = std::make_unique<TfrmAbout>();
    m_ui.open(m_connect.get(), m_confirm.get(), m_about.get());
}

void TestMainWindow::cleanup()
{
    m_ui.close();
}

void TestMainWindow::initialState()
{
    QCOMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora"));
    auto *msgType = child<QComboBox>("cbMsgType");
    QCOMPARE(msgType->count(), 2);
    QCOMPARE(msgType->itemText(0), QStringLiteral("ASCII HEX String"));
    QCOMPARE(msgType->itemText(1), QStringLiteral("ASCII String"));
    QCOMPARE(msgType->currentIndex(), 0);
    auto *header = child<QComboBox>("cbHeaderLength");
    QCOMPARE(header->count(), 3);
    QCOMPARE(header->itemText(2), QStringLiteral("with include header length"));
    QCOMPARE(header->currentIndex(), 0);
    QCOMPARE(child<QCheckBox>("cbHeaderSettings")->text(), QStringLiteral("Add header per lines"));
    QVERIFY(!child<QCheckBox>("cbHeaderSettings")->isChecked());
    QVERIFY(!child<QCheckBox>("cbHeaderSettings")->isEnabled()); // follows "ASCII HEX String" after loading
    QCOMPARE(child<QCheckBox>("cbPreviewFirst")->text(), QStringLiteral("Preview first"));
    QCOMPARE(child<QPushButton>("btnSendPacket")->text(), QStringLiteral("Send "));
    QVERIFY(!child<QPushButton>("btnSendPacket")->isEnabled());
    QCOMPARE(child<QLabel>("Label1")->text(), QStringLiteral("Treat following data as:"));
    QCOMPARE(child<QLabel>("lbLogCaption")->text(), QStringLiteral("TCPIP Packet Log:"));
    QVERIFY(child<QLabel>("lbLogCaption")->font().bold());
    QVERIFY(child<QPlainTextEdit>("mmMessage")->toPlainText().isEmpty());
    QCOMPARE(child<QPlainTextEdit>("mmMessage")->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(m_ui.window->log()->text().isEmpty());
    QCOMPARE(m_ui.window->log()->objectName(), QStringLiteral("mmLog"));
    // The design height; the design width grown to what the bands hold (the checksum boxes widen Panel1).
    auto *area = child<QWidget>("clientArea");
    // At the platform font the width is 678 unless the bands need more; the height stays 444.
    QCOMPARE(area->size(), QSize(qMax(678, area->minimumWidth()), 444));

    // Each caption with its access key, and its shortcut key after a tab.
    QStringList menu;
    // Builds one list line per menu and per item, so a single comparison checks captions, order
    // and shortcuts.
    for (QAction *top : m_ui.window->menuBar()->actions()) {
        if (top->menu() && top->menu()->objectName() == QLatin1String("menuMessages"))
            continue;   // an addition of its own, tested apart
        menu << top->text();
        if (top->menu())
            for (QAction *item : top->menu()->actions()) {
                if (item->isSeparator())
                    continue;
                const QString key = item->shortcut().toString(QKeySequence::PortableText);
                menu << QStringLiteral("  ") + item->text() + (key.isEmpty() ? QString() : QLatin1Char('\t') + key);
            }
        // Top-level menus carry only access keys, never shortcut keys.
        QVERIFY(top->shortcut().isEmpty());
    }
    QCOMPARE(menu, QStringList({QStringLiteral("&File"), QStringLiteral("  &Save Dump\tCtrl+S"), QStringLiteral("  Save &Capture..."),
                                QStringLiteral("&Connection"), QStringLiteral("  &Connect"),
                                QStringLiteral("  &Reconnect\tF5"), QStringLiteral("  &Listen..."),
                                QStringLiteral("  Disconnect Cl&ient"), QStringLiteral("&View"),
                                QStringLiteral("  &Split received data by header"), QStringLiteral("  &Clear Log"),
                                QStringLiteral("&About")}));

    auto *timer = child<QTimer>("timerUglyMethod");
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    QString saveTitle;
    // The callback records the title and rejects, so trigger returns without saving.
    whenModal([&](QWidget *w) {
        saveTitle = w->windowTitle();
        static_cast<QDialog *>(w)->reject();
    });
    child<QAction>("menuSaveDump")->trigger();
    QCOMPARE(saveTitle, QStringLiteral("Save TCP Dump data to file"));

    // Every control speaks a name.
    for (const char *name : {"cbMsgType", "cbHeaderLength", "cbHeaderSettings", "mmMessage", "btnSendPacket",
                             "cbPreviewFirst", "mmLog"})
        QVERIFY2(!child<QWidget>(name)->accessibleName().isEmpty(), name);
    m_ui.window->timerUglyMethodTimer(); // a poll tick; the timer itself is under test in statusPollFollowsConnection
    // After a tick the caption shows the connection state in brackets.
    QCOMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
}

void TestMainWindow::headerPerLineFollowsMessageType()
{
    auto *msgType = child<QComboBox>("cbMsgType");
    auto *perLine = child<QCheckBox>("cbHeaderSettings");
    // Checked first so the test can show that disabling keeps the check mark.
    perLine->setChecked(true);
    msgType->setFocus();
    QTest::keyClick(msgType, Qt::Key_Down);
    QCOMPARE(msgType->currentIndex(), 1);
    QVERIFY(perLine->isEnabled());
    QVERIFY(perLine->isChecked());
    QTest::keyClick(msgType, Qt::Key_Up);
    QCOMPARE(msgType->currentIndex(), 0);
    // Back on "ASCII HEX String" the box is disabled but stays checked.
    QVERIFY(!perLine->isEnabled());
    QVERIFY(perLine->isChecked());
}

void TestMainWindow::tabOrder()
{
    // Key clicks move focus only in the active window, so the test waits for activation first.
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    child<QComboBox>("cbMsgType")->setCurrentIndex(1);
    // The handler is called directly so that cbHeaderSettings is enabled, as index 1 enables it,
    // and takes part in the tab order.
    m_ui.window->cbMsgTypeChange();
    child<QComboBox>("cbMsgType")->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>("cbMsgType"));
    QStringList order;
    // Six Tab presses visit the six remaining controls in the expected order.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // The disabled Send button and the checksum order (no checksum chosen) are skipped.
    QCOMPARE(order, QStringList({QStringLiteral("cbHeaderLength"), QStringLiteral("cbHeaderSettings"),
                                 QStringLiteral("cbChecksum"), QStringLiteral("mmMessage"),
                                 QStringLiteral("cbPreviewFirst"), QStringLiteral("mmLog")}));
}

void TestMainWindow::findFromAnyControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("message box") << QStringLiteral("mmMessage");
    QTest::newRow("message type") << QStringLiteral("cbMsgType");
    QTest::newRow("log") << QStringLiteral("mmLog");
}

void TestMainWindow::findFromAnyControl()
{
    QFETCH(QString, control);
    m_ui.window->show();
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    auto *message = child<QPlainTextEdit>("mmMessage");
    message->setPlainText(QStringLiteral("41 42"));
    auto *focus = m_ui.window->findChild<QWidget *>(control);
    focus->setFocus();
    // QTRY_COMPARE waits, since focus moves through the event loop.
    QTRY_COMPARE(QApplication::focusWidget(), focus);

    // Ctrl+F must open the log's find bar whichever control holds focus.
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    const QWidget *bar = m_ui.window->log()->findBar();
    QVERIFY(bar && bar->isVisible());
    // Focus has moved into the find bar.
    QVERIFY(bar->isAncestorOf(QApplication::focusWidget()));
    // The key press did not reach the message box as typed text.
    QCOMPARE(message->toPlainText(), QStringLiteral("41 42"));
    // Escape from inside the bar hides it again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
}

void TestMainWindow::resizeKeepsBandsAndRightEdge()
{
    auto *area = child<QWidget>("clientArea");
    auto *send = child<QPushButton>("btnSendPacket");
    auto *preview = child<QCheckBox>("cbPreviewFirst");
    auto *log = m_ui.window->log();
    // The gaps from the right edge are kept so that right-aligned controls can be checked after
    // the resize.
    const int sendGap = area->width() - send->geometry().right();
    const int previewGap = area->width() - preview->geometry().right();
    const int logHeight = log->height();
    const QPoint msgTypeAt = child<QWidget>("cbMsgType")->pos();
    const QSize opened = area->size();
    // Adding 200 by 150 to the window gives the client area exactly the same growth.
    m_ui.window->resize(m_ui.window->width() + 200, m_ui.window->height() + 150);
    QTRY_COMPARE(area->size(), opened + QSize(200, 150));
    // The log takes all the added height: 150 taller. The compose box and both bands keep fixed
    // heights.
    QCOMPARE(log->height(), logHeight + 150);
    QCOMPARE(child<QWidget>("mmMessage")->height(), 116);
    QCOMPARE(child<QWidget>("Panel1")->height(), 33);
    QCOMPARE(child<QWidget>("Panel2")->height(), 33);
    // Send and Preview first stay the same distance from the right edge, while cbMsgType keeps its
    // place on the left.
    QCOMPARE(area->width() - send->geometry().right(), sendGap);
    QCOMPARE(area->width() - preview->geometry().right(), previewGap);
    QCOMPARE(child<QWidget>("cbMsgType")->pos(), msgTypeAt);
}

void TestMainWindow::sendReadsControls_data()
{
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("header");
    QTest::addColumn<bool>("perLine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("packet");
    // Index 0 of cbMsgType reads hex, 1 reads plain text; in these rows the header index picks how
    // the two-byte length prefix counts. "0102" gives the two bytes 01 02, with prefix 0002 for
    // payload only; "AB" with index 2 gives prefix 0004, counting the prefix's own two bytes.
    QTest::newRow("hex, exclude") << 0 << 1 << false << QStringLiteral("0102") << QByteArray::fromHex("00020102");
    QTest::newRow("text, include") << 1 << 2 << false << QStringLiteral("AB") << QByteArray::fromHex("00044142");
    // Per line, each line is its own packet with its own prefix: 0002 4142 for "AB", then 0001 43
    // for "C".
    QTest::newRow("text, per line") << 1 << 1 << true << QStringLiteral("AB\nC") << QByteArray::fromHex("000241420001 43");
    // With hex, per line is disabled, so the checked box is ignored and one prefix, 0003, covers
    // the whole text.
    QTest::newRow("per line checked but disabled") << 0 << 1 << true << QStringLiteral("41\n42")
                                                   << QByteArray::fromHex("0003410042");
    // Index 0 adds no prefix, and each of the two characters becomes a single byte.
    QTest::newRow("high bytes as text") << 1 << 0 << false << QStringLiteral("\u00e9\u20ac") << QByteArray::fromHex("e980");
}

void TestMainWindow::sendReadsControls()
{
    QFETCH(int, msgType);
    QFETCH(int, header);
    QFETCH(bool, perLine);
    QFETCH(QString, text);
    QFETCH(QByteArray, packet);

    QTcpServer server;
    connectTo(server);
    // connectTo checks with QVERIFY inside, which returns only from that helper, so the test stops
    // here itself.
    if (QTest::currentTestFailed())
        return;
    // The accepted socket is declared after server, so it is deleted before the server goes.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    auto *msgTypeBox = child<QComboBox>("cbMsgType");
    msgTypeBox->setCurrentIndex(msgType);
    m_ui.window->cbMsgTypeChange();
    child<QComboBox>("cbHeaderLength")->setCurrentIndex(header);
    child<QCheckBox>("cbHeaderSettings")->setChecked(perLine);
    child<QPlainTextEdit>("mmMessage")->setPlainText(text);
    // A poll tick updates Send's enabled state from the new connection, as the next line requires.
    m_ui.window->timerUglyMethodTimer();
    QVERIFY(child<QPushButton>("btnSendPacket")->isEnabled());
    QTest::mouseClick(child<QPushButton>("btnSendPacket"), Qt::LeftButton);

    QByteArray received;
    // TCP may deliver the packet in pieces, so reads accumulate until at least the expected length
    // has come.
    QTRY_VERIFY((received += peer->readAll()).size() >= packet.size());
    QCOMPARE(received, packet);
    // The entry names the window's local port as From and the server's port as To.
    const QString head = QStringLiteral("SEND From=(127.0.0.1:%1) To=(127.0.0.1:%2) Length=%3\r\n")
                             .arg(peer->peerPort())
                             .arg(server.serverPort())
                             .arg(packet.size());
    QVERIFY2(logText().contains(head), qPrintable(logText()));
    QVERIFY(m_ui.window->log()->text().contains(HexDump(packet)));
    // Sending does not clear the message box.
    QCOMPARE(child<QPlainTextEdit>("mmMessage")->toPlainText(), text); // the compose text stays
}

void TestMainWindow::sendWhileDisconnectedLogsErrorNotSend()
{
    child<QPlainTextEdit>("mmMessage")->setPlainText(QStringLiteral("41"));
    m_ui.window->btnSendPacketClick();
    // The timestamp allows one optional separator between date and time fields, so the pattern
    // holds for any such layout.
    const QRegularExpression entry(QStringLiteral(
        "^\\[\\d{4}\\D?\\d{2}\\D?\\d{2} \\d{2}\\D?\\d{2}\\D?\\d{2}\\.\\d{3}\\] "
        "Socket Error\\. ErrorCode=107 \\(Transport endpoint is not connected\\)\r\n$"));
    QVERIFY2(entry.match(logText()).hasMatch(), qPrintable(logText()));
    // The failure goes to the log only; no error reaches the fixture's list.
    QVERIFY(m_ui.errors.isEmpty());
}

// With the poll stopped, caption, Send and the connection command still follow each event.
void TestMainWindow::stateFollowsConnectionEvents()
{
    // The poll is stopped so that only connection events can change caption, Send and the command.
    child<QTimer>("timerUglyMethod")->stop();
    auto *send = child<QPushButton>("btnSendPacket");
    auto *command = child<QAction>("menuConnect");
    // Listening picks a free port, and the probe closes it when destroyed, so a connect to it
    // should be refused. If listening fails, 0 is used.
    const quint16 closed = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
    }();
    m_ui.window->socket()->setHost(QStringLiteral("127.0.0.1"));
    m_ui.window->socket()->setPort(closed);
    m_ui.window->socket()->BeginConnect();   // refused: the creation state gives way at once
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    // The refused attempt is logged with error code 111 and the target address.
    QVERIFY(logText().contains(QStringLiteral("ErrorCode=111 (Connection refused; 127.0.0.1:%1)").arg(closed)));

    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Connected)"));
    QVERIFY(send->isEnabled());
    // While connected, the connection command offers Disconnect.
    QCOMPARE(command->text(), QStringLiteral("&Disconnect"));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    // Closing from the peer's side must bring the window back to Disconnected.
    peer->disconnectFromHost();
    QTRY_COMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    QVERIFY(!send->isEnabled());
    QCOMPARE(command->text(), QStringLiteral("&Connect"));
}

void TestMainWindow::entriesFollowUserText()
{
    // Each entry starts with a bracketed timestamp and ends with CR LF.
    m_ui.window->AddLog("Socket Error. ErrorCode=1");
    QVERIFY(m_ui.window->log()->text().endsWith("] Socket Error. ErrorCode=1\r\n"));
    // The user types after the last line break: the next entry still starts on a line of its own.
    m_ui.window->log()->setFocus();
    QTest::keyClick(m_ui.window->log(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(m_ui.window->log(), QStringLiteral("note"));
    m_ui.window->AddLog("Socket Error. ErrorCode=2");
    const QByteArray text = m_ui.window->log()->text();
    // Once the user has typed, the next entry first supplies the line break the typed text lacked.
    QVERIFY2(text.contains("ErrorCode=1\r\nnote\r\n["), text.constData());
    // That entry then ends without a line break, and the caret sits after it.
    QVERIFY(text.endsWith("ErrorCode=2"));
    QCOMPARE(m_ui.window->log()->caretPosition(), qint64(text.size()));
    m_ui.window->AddLog("Socket Error. ErrorCode=3");
    // The line break the entry lacked is added before the next entry.
    QVERIFY(m_ui.window->log()->text().contains("ErrorCode=2\r\n["));
}

void TestMainWindow::receiveAndConnectEntries()
{
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const QString connected = QStringLiteral("Socket connected. RemoteIP: 127.0.0.1, RemotePort: %1, LocalPort: %2\r\n")
                                  .arg(server.serverPort())
                                  .arg(peer->peerPort());
    QTRY_VERIFY2(logText().contains(connected), qPrintable(logText()));
    // The connection is logged exactly once.
    QCOMPARE(logText().count(QStringLiteral("Socket connected.")), 1);

    QByteArray sent;
    // Sixteen bytes 0xF0 to 0xFF, all above 127.
    for (int b = 0; b < 16; ++b)
        sent.append(char(0xF0 + b));
    peer->write(sent);
    QTRY_VERIFY(logText().contains(QStringLiteral("RECV From=(127.0.0.1:%1) To=(127.0.0.1:%2) Length=16\r\n")
                                       .arg(server.serverPort())
                                       .arg(peer->peerPort())));
    // 16 bytes: two dump rows, the second blank; bytes 128-255 stay themselves.
    QVERIFY(m_ui.window->log()->text().contains(HexDump(sent) + "\r\n" + QByteArray(65, '-') + "\r\n"));
    // 16 bytes fill one row; the second row is 65 spaces.
    QVERIFY(HexDump(sent).endsWith(QByteArray(65, ' ')));
}

void TestMainWindow::statusPollFollowsConnection()
{
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    auto *send = child<QPushButton>("btnSendPacket");
    auto *command = child<QAction>("menuConnect");
    m_ui.window->timerUglyMethodTimer();
    QCOMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Connected)"));
    QVERIFY(send->isEnabled());
    QCOMPARE(command->text(), QStringLiteral("&Disconnect"));

    // Counts title changes, to show a tick in the same state sets nothing.
    QSignalSpy titleChanges(m_ui.window.get(), &QWidget::windowTitleChanged);
    m_ui.window->timerUglyMethodTimer(); // a tick in an unchanged state changes nothing
    QCOMPARE(titleChanges.count(), 0);

    // Triggering the command while connected disconnects at once, with no dialog.
    command->trigger(); // Disconnect
    QVERIFY(!m_ui.window->socket()->IsConnected());
    m_ui.window->timerUglyMethodTimer();
    QCOMPARE(m_ui.window->windowTitle(), QStringLiteral("Velmora (Disconnected)"));
    QVERIFY(!send->isEnabled());
    QCOMPARE(command->text(), QStringLiteral("&Connect"));

    // While a modal dialog is open the poll keeps following: the server closes during the preview.
    QTcpServer server2;
    connectTo(server2);
    if (QTest::currentTestFailed())
        return;
    m_ui.window->timerUglyMethodTimer();
    QVERIFY(send->isEnabled());
    std::unique_ptr<QTcpSocket> peer(server2.nextPendingConnection());
    child<QCheckBox>("cbPreviewFirst")->setChecked(true);
    bool sawDisabled = false;
    // btnSendPacketClick blocks in the preview's event loop. The peer closes, and a timer owned by
    // the dialog checks every 20 ms until Send turns disabled, then cancels the preview.
    whenModal([&](QWidget *dialog) {
        peer->close();
        auto *poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [&, dialog] {
            if (!send->isEnabled()) {
                sawDisabled = true;
                dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
            }
        });
        poll->start(20);
    });
    m_ui.window->btnSendPacketClick();
    // Send was seen disabled while the preview was still open, so the poll kept running.
    QVERIFY(sawDisabled);
    QVERIFY(!logText().contains(QStringLiteral("SEND"))); // the preview was cancelled
}

void TestMainWindow::connectCommandRejectsBadPort()
{
    // cbUser is the box that holds the port; 70000 is above the largest port number, 65535.
    whenModal([](QWidget *dialog) {
        auto *host = dialog->findChild<QComboBox *>(QStringLiteral("cbHost"));
        auto *port = dialog->findChild<QComboBox *>(QStringLiteral("cbUser"));
        QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
        QTest::keyClicks(port, QStringLiteral("70000"));
        dialog->findChild<QPushButton *>(QStringLiteral("btnLogin"))->click();
    });
    child<QAction>("menuConnect")->trigger();
    // The bad port is reported as an error, and nothing is connected or logged.
    QCOMPARE(m_ui.errors, QStringList(QStringLiteral("Invalid port number 70000")));
    QVERIFY(!m_ui.window->socket()->IsConnected());
    QVERIFY(m_ui.window->log()->text().isEmpty());
}

void TestMainWindow::refusedConnectionLogsError()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    whenModal([port](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QComboBox *>(QStringLiteral("cbHost")), QStringLiteral("127.0.0.1"));
        QTest::keyClicks(dialog->findChild<QComboBox *>(QStringLiteral("cbUser")), QString::number(port));
        dialog->findChild<QPushButton *>(QStringLiteral("btnLogin"))->click();
    });
    child<QAction>("menuConnect")->trigger();
    // The refusal is logged with code 111, polled until it arrives.
    QTRY_VERIFY(logText().contains(QStringLiteral("] Socket Error. ErrorCode=111 (Connection refused; 127.0.0.1:%1)\r\n").arg(port)));
    QVERIFY(!logText().contains(QStringLiteral("Socket connected")));
    QVERIFY(!m_ui.window->socket()->IsConnected());
}

void TestMainWindow::saveDump_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("saved");
    // The dump type appends .vm.dmp to "trace", replaces ".txt" in "trace.txt" and leaves
    // "trace.vm.dmp" as it is.
    QTest::newRow("dump type adds the extension") << QStringLiteral("trace") << 0 << QStringLiteral("trace.vm.dmp");
    QTest::newRow("dump type replaces an extension") << QStringLiteral("trace.txt") << 0 << QStringLiteral("trace.vm.dmp");
    QTest::newRow("an existing dump keeps its name") << QStringLiteral("trace.vm.dmp") << 0 << QStringLiteral("trace.vm.dmp");
    // Only the file name's own dot counts: "logs.old/trace" still gets .vm.dmp.
    QTest::newRow("a dot in a folder does not count") << QStringLiteral("logs.old/trace") << 0
                                                       << QStringLiteral("logs.old/trace.vm.dmp");
    // The log type saves under the name exactly as chosen.
    QTest::newRow("log type keeps the name") << QStringLiteral("trace") << 1 << QStringLiteral("trace");
}

void TestMainWindow::saveDump()
{
    QFETCH(QString, chosen);
    QFETCH(int, fileType);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    // The folder for the "a dot in a folder" row must exist before saving into it.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("logs.old")));

    // A log with every byte value in a dump and text the user typed.
    QByteArray all;
    // All 256 byte values, so the saved file must carry each one unchanged.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    m_ui.window->AddLogDump("RECV From=(1.2.3.4:5) To=(6.7.8.9:10) Length=256", all);
    m_ui.window->log()->setFocus();
    QTest::keyClicks(m_ui.window->log(), QStringLiteral("typed "));
    // A key event with an unknown key but text types é the way an input method would.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u00e9"));
    QApplication::sendEvent(m_ui.window->log(), &accented);
    // The file must equal the log's bytes, typed text included.
    const QByteArray expected = m_ui.window->log()->text();
    // The typed é is held as the single byte 0xE9.
    QVERIFY(expected.contains("typed \xe9"));

    for (int round = 0; round < 2; ++round) { // saving twice replaces the file without a question
        QString offeredFilter, offeredName;
        whenModal([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            offeredFilter = dialog->selectedNameFilter();
            offeredName = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            chooseFile(dialog, fileType, dir.filePath(chosen));
        });
        child<QAction>("menuSaveDump")->trigger();
        // The save may finish in the background, so the test waits for it before reading the file.
        QTRY_VERIFY(!m_ui.window->isSavingDump());
        if (round == 0) {
            QCOMPARE(offeredFilter, QStringLiteral("Velmora Dump File (*.vm.dmp)"));
        } else { // the type and the name chosen last are offered again
            const QStringList filters{QStringLiteral("Velmora Dump File (*.vm.dmp)"), QStringLiteral("Log file (.log) (*.log)")};
            QCOMPARE(offeredFilter, filters.at(fileType));
            // Only the file name is offered again, not the folder it was in.
            QCOMPARE(offeredName, QFileInfo(chosen).fileName());
        }
        QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(QLatin1Char('\n'))));
        QCOMPARE(fileBytes(dir.filePath(saved)), expected);
    }
}

void TestMainWindow::saveDumpToUnwritableFolder()
{
    QTemporaryDir dir;
    // A plain file named "plain" makes "plain/trace.log" impossible to create.
    QFile blocker(dir.filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_ui.window->AddLog("Socket Error. ErrorCode=5");
    const QString target = dir.filePath(QStringLiteral("plain/trace.log"));
    whenModal([&](QWidget *w) {
        chooseFile(qobject_cast<QFileDialog *>(w), 1, target);
    });
    child<QAction>("menuSaveDump")->trigger();
    // The failure is reported once, naming the target path, and no file appears.
    QCOMPARE(m_ui.errors.size(), 1);
    QVERIFY2(m_ui.errors.constFirst().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(target)),
             qPrintable(m_ui.errors.constFirst()));
    QVERIFY(!QFile::exists(target));
}

// A long save runs on a worker: the window takes entries meanwhile (not in the file), refuses a second save,
// and closing waits for the file to be complete, showing the progress; Cancel there keeps the old file.
void TestMainWindow::longSaveInBackground_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("waited for") << false;
    QTest::newRow("cancelled while closing") << true;
}

void TestMainWindow::longSaveInBackground()
{
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.vm.dmp"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old dump");
    }
    // 1 MiB of a repeating pattern, i times 7 cut to a byte.
    QByteArray bytes(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    // 48 such dumps make the log large enough that the save is still running when checked.
    for (int i = 0; i < 48; ++i)
        m_ui.window->AddLogDump("RECV From=(1.2.3.4:5) To=(6.7.8.9:10) Length=1048576", bytes);
    const QByteArray expected = m_ui.window->log()->text();
    whenModal([&](QWidget *w) { chooseFile(qobject_cast<QFileDialog *>(w), 0, target); });
    child<QAction>("menuSaveDump")->trigger();
    // The save has started but has not finished right after the trigger.
    QVERIFY(m_ui.window->isSavingDump());
    m_ui.window->AddLog("after the save began");
    // A second save while one runs is refused with an error instead of starting.
    child<QAction>("menuSaveDump")->trigger();
    QCOMPARE(m_ui.errors, QStringList(QStringLiteral("A dump is still being saved. Wait until it is done, then save again.")));

    auto *progress = child<QProgressDialog>("pdSaveDump");
    bool shownWhileClosing = false;
    bool writtenBeforeCancel = false;
    QTimer::singleShot(0, progress, [&] {
        shownWhileClosing = progress->isVisible() && m_ui.window->isSavingDump();
        // Under load the worker may have put the file in place while the dialog was shown.
        writtenBeforeCancel = fileBytes(target) != QByteArray("old dump");
        if (cancel)
            progress->findChild<QPushButton *>()->click();
    });
    m_ui.window->close();
    QVERIFY(shownWhileClosing);
    QVERIFY(!m_ui.window->isSavingDump());
    QVERIFY(!progress->isVisible());
    // Only the earlier refusal is in the list; cancelling adds no error.
    QCOMPARE(m_ui.errors.size(), 1);
    // On a machine loaded enough to hold this thread for the whole save, Cancel comes after the end.
    if (cancel && writtenBeforeCancel)
        QSKIP("The save had written everything before Cancel could be clicked.");
    if (cancel)
        QCOMPARE(fileBytes(target), QByteArray("old dump"));
    else
        QVERIFY(fileBytes(target) == expected);
    // The only file left in the folder is the target, so no partial or temporary file remains.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("big.vm.dmp")));
}

void TestMainWindow::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A message ending in a letter gains a full stop. One already ending in a full stop, or ending
    // in '-', is shown unchanged.
    QTest::newRow("letter gets a full stop") << QStringLiteral("Stream write error") << QStringLiteral("Stream write error.");
    QTest::newRow("full stop kept") << QStringLiteral("Done.") << QStringLiteral("Done.");
    QTest::newRow("sign sorts before the full stop") << QStringLiteral("a-") << QStringLiteral("a-");
}

void TestMainWindow::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    // Errors go to the message box for this test, so the callback can read the box.
    SetErrorReporter(ShowErrorBox);
    // RunGuarded reports the thrown EWriteError through the reporter just set, which opens the
    // box.
    RunGuarded([&] { throw EWriteError(message); });
    QCOMPARE(caption, QStringLiteral("Velmora"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(text, shown);
}

void TestMainWindow::settingsSurviveRestart()
{
    child<QComboBox>("cbMsgType")->setCurrentIndex(1);
    child<QComboBox>("cbHeaderLength")->setCurrentIndex(2);
    child<QCheckBox>("cbHeaderSettings")->setChecked(true);
    child<QCheckBox>("cbPreviewFirst")->setChecked(true);
    child<QPlainTextEdit>("mmMessage")->setPlainText(QStringLiteral("AB\nCD"));
    // Closing stores the settings that the new window reads back.
    m_ui.window->close();
    // The new window replaces the old, and child now searches it.
    m_ui.window = std::make_unique<TfrmVelmoraMain>();
    m_ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_ui.window.get()));
    QCOMPARE(child<QComboBox>("cbMsgType")->currentIndex(), 1);
    QCOMPARE(child<QComboBox>("cbHeaderLength")->currentIndex(), 2);
    QVERIFY(child<QCheckBox>("cbHeaderSettings")->isChecked());
    // Index 1 of cbMsgType restores cbHeaderSettings as enabled.
    QVERIFY(child<QCheckBox>("cbHeaderSettings")->isEnabled());
    QVERIFY(child<QCheckBox>("cbPreviewFirst")->isChecked());
    QCOMPARE(child<QPlainTextEdit>("mmMessage")->toPlainText(), QStringLiteral("AB\nCD"));
    // The compose text is stored as hex of its bytes: "AB\nCD" becomes 41 42 0D 0A 43 44, the line
    // feed saved as CR LF.
    QCOMPARE(TIniFile(SettingsFilePath()).ReadText("TfrmVelmoraMain", "ComposeData", QByteArray()),
             QByteArray("41420D0A4344"));
}

// A signal that ends the program cancels an open dialog first: its own event loop would otherwise keep the
// program running once the main window is gone.
void TestMainWindow::terminationCancelsOpenDialogs()
{
    bool shown = false;
    bool cancelled = false;
    whenModal([&](QWidget *w) {
        shown = w == m_connect.get();
        // Called while the connect dialog's own loop runs, just as a termination signal would
        // arrive.
        m_ui.window->closeAsTerminated();
        // The dialog is already hidden when closeAsTerminated returns.
        cancelled = !w->isVisible();
    });
    child<QAction>("menuConnect")->trigger();
    QVERIFY(shown);
    QVERIFY(cancelled);
    // The main window then closes once control gets back to the event loop.
    QTRY_VERIFY(!m_ui.window->isVisible());
}

void TestMainWindow::failedSettingsSaveStillCloses()
{
    // A folder in the settings file's place refuses every write, even for root.
    QVERIFY(QDir().mkpath(SettingsFilePath()));
    m_ui.window->close();
    // The folder is removed so that later tests can write the settings file again.
    QDir().rmdir(SettingsFilePath());
    // The failed write is reported once with the path, and the window still closes.
    QCOMPARE(m_ui.errors, QStringList(QStringLiteral("Unable to write to %1 (%1 is a folder)").arg(SettingsFilePath())));
    QVERIFY(!m_ui.window->isVisible());
}

// Creates the application object and runs each private slot in declaration order.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
