/*
 * Exercises the main window's checksum controls by keyboard and mouse: the choice and byte order
 * in the compose options, the bytes a send carries and its preview, the custom CRC dialog, what
 * survives a restart and a saved message, and the check of received frames. init gives the window
 * a confirmation dialog so previews can be answered. whenModal answers each modal dialog from
 * inside its event loop and is always installed before the key or click that opens one. Expected
 * bytes and check values are compared exactly, with the sums worked out beside the data.
 */
#include "core/codepage.h"
#include "core/hex.h"
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/settingspath.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/customcrcdialog.h"

#include "mainwindowfixture.h"
#include "modal.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>

using namespace velmora;

namespace {

QByteArray hex(const char *text)
{
    // Builds expected packets from readable hex, as "01030000000A" gives six bytes.
    return QByteArray::fromHex(text);
}

// CRC-16/MODBUS as custom parameters: width 16, poly 8005, init FFFF, both reflect flags on,
// xorout 0. customCrcDialog ends with these, and rememberedAndSaved sets them.
const CrcParams Modbus{16, 0x8005, 0xFFFF, true, true, 0};

// Rebuilds the bytes a preview box shows: its blocks joined by CRLF, each turned back into bytes
// with TextToBytes, so the result can be compared with HexDump of the packet.
QByteArray shownText(const QPlainTextEdit *box)
{
    QByteArray text;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        if (block != box->document()->begin())
            text += "\r\n";
        text += TextToBytes(block.text());
    }
    return text;
}

} // namespace

// The checksum controls of the main window, driven by keyboard and mouse: what a send carries, the
// preview, the custom CRC dialog, what is remembered, and the check of received frames.
class TestChecksumCompose : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls();
    void choosingSetsTheUsualOrder_data();
    void choosingSetsTheUsualOrder();
    void chooseByMouse();
    void sendAndPreviewCarryTheChecksum_data();
    void sendAndPreviewCarryTheChecksum();
    void customCrcDialog();
    void customCrcCheckValueHeard();
    void cancelledCustomKeepsTheChoice();
    void rememberedAndSaved();
    void receivedFramesAreChecked();

private:
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    QComboBox *checksum() const { return child<QComboBox>("cbChecksum"); }
    QComboBox *order() const { return child<QComboBox>("cbChecksumOrder"); }
    // Picks an item as the keyboard does: the first, then Down to it; each step is the user's choice.
    void chooseByKeys(QComboBox *box, int index);
    // Chooses "Custom CRC..." with the End key and fills the dialog by keyboard; accepted unless `cancel`.
    void chooseCustom(const CrcParams &params, bool cancel = false);

    // Outlives each window, and show() is given it again after a restart, so previews still have a
    // dialog.
    std::unique_ptr<TfrmConfirmationBeforeSend> m_confirm;
    MainWindowFixture m_ui;
};

void TestChecksumCompose::init()
{
    m_confirm = std::make_unique<TfrmConfirmationBeforeSend>();
    m_ui.open(nullptr, m_confirm.get());
}

void TestChecksumCompose::cleanup()
{
    m_ui.close();
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestChecksumCompose::chooseByKeys(QComboBox *box, int index)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

void TestChecksumCompose::chooseCustom(const CrcParams &params, bool cancel)
{
    // Installed before the End key, since choosing the last item opens the modal dialog inside the
    // key click and the answer must already be waiting for it.
    whenModal([params, cancel](QWidget *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Custom CRC"));
        auto *width = dialog->findChild<QComboBox *>(QStringLiteral("cbCrcWidth"));
        width->setCurrentIndex(width->findText(QString::number(params.width)));
        const auto type = [dialog](const char *name, quint32 value) {
            auto *edit = dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
            edit->selectAll();
            // Values are typed as lowercase hex with no prefix, so 0x8005 gives "8005".
            QTest::keyClicks(edit, QString::number(value, 16));
        };
        type("edCrcPoly", params.poly);
        type("edCrcInit", params.init);
        type("edCrcXorOut", params.xorout);
        for (const auto &[name, on] : {std::pair{"cbCrcRefIn", params.refin}, std::pair{"cbCrcRefOut", params.refout}}) {
            auto *box = dialog->findChild<QCheckBox *>(QString::fromLatin1(name));
            // Space flips a box, so it is pressed only where the box differs from the wanted
            // value.
            if (box->isChecked() != on) {
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Space);
            }
        }
        QTest::keyClick(dialog, cancel ? Qt::Key_Escape : Qt::Key_Return);
    });
    checksum()->setFocus();
    QTest::keyClick(checksum(), Qt::Key_End);
}

void TestChecksumCompose::controls()
{
    QComboBox *box = checksum();
    QVERIFY(box && order());
    QCOMPARE(box->parentWidget()->objectName(), QStringLiteral("Panel1"));
    QCOMPARE(box->accessibleName(), QStringLiteral("Checksum"));
    QCOMPARE(order()->accessibleName(), QStringLiteral("Checksum order"));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    QStringList expected;
    for (const char *text : {"No checksum", "SUM8", "XOR8", "LRC", "CRC-8/SMBUS", "CRC-16/MODBUS", "CRC-16/IBM-3740",
                             "CRC-16/XMODEM", "CRC-16/KERMIT", "CRC-16/ARC", "CRC-32/ISO-HDLC", "CRC-32/ISCSI",
                             "Custom CRC..."})
        expected << QString::fromLatin1(text);
    QCOMPARE(items, expected);
    QCOMPARE(order()->itemText(0), QStringLiteral("High byte first"));
    QCOMPARE(order()->itemText(1), QStringLiteral("Low byte first"));
    QCOMPARE(box->currentIndex(), int(NoChecksum));
    QVERIFY(!order()->isEnabled());
    QCOMPARE(m_ui.window->compose()->options().Checksum, ChecksumChoice());
    // Beside the header settings, right of them.
    QVERIFY(box->x() > child<QWidget>("cbHeaderSettings")->geometry().right());
    QVERIFY(order()->x() > box->geometry().right());

    // Tab reaches both boxes after the header settings; the order only while it matters.
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    // The message type is set to ASCII first. From the header settings box, Tab goes to the
    // checksum box and then straight to the message while no checksum is chosen.
    chooseByKeys(child<QComboBox>("cbMsgType"), AsciiString);
    auto *perLine = child<QWidget>("cbHeaderSettings");
    perLine->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), perLine);
    QTest::keyClick(perLine, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("mmMessage"));
    // With CRC-16/XMODEM, a two-byte CRC, the order box is enabled and Tab stops at it between the
    // checksum box and the message.
    chooseByKeys(box, Crc16Xmodem);
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order());
    QTest::keyClick(order(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("mmMessage"));
}

void TestChecksumCompose::choosingSetsTheUsualOrder_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("orderMatters");
    QTest::newRow("SUM8") << int(Sum8) << int(HighByteFirst) << false;
    QTest::newRow("XOR8") << int(Xor8) << int(HighByteFirst) << false;
    QTest::newRow("LRC") << int(Lrc) << int(HighByteFirst) << false;
    QTest::newRow("CRC-8/SMBUS") << int(Crc8Smbus) << int(HighByteFirst) << false;
    QTest::newRow("CRC-16/MODBUS") << int(Crc16Modbus) << int(LowByteFirst) << true;
    QTest::newRow("CRC-16/IBM-3740") << int(Crc16Ibm3740) << int(HighByteFirst) << true;
    QTest::newRow("CRC-16/XMODEM") << int(Crc16Xmodem) << int(HighByteFirst) << true;
    QTest::newRow("CRC-16/KERMIT") << int(Crc16Kermit) << int(LowByteFirst) << true;
    QTest::newRow("CRC-16/ARC") << int(Crc16Arc) << int(LowByteFirst) << true;
    QTest::newRow("CRC-32/ISO-HDLC") << int(Crc32IsoHdlc) << int(HighByteFirst) << true;
    QTest::newRow("CRC-32/ISCSI") << int(Crc32Iscsi) << int(HighByteFirst) << true;
}

void TestChecksumCompose::choosingSetsTheUsualOrder()
{
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(bool, orderMatters);
    this->order()->setCurrentIndex(1 - order); // the usual order must be set, not merely kept
    chooseByKeys(checksum(), kind);
    QCOMPARE(checksum()->currentIndex(), kind);
    QCOMPARE(this->order()->currentIndex(), order);
    QCOMPARE(this->order()->isEnabled(), orderMatters);
    QCOMPARE(m_ui.window->compose()->options().Checksum, (ChecksumChoice{kind, order}));

    // The user may change the order by keyboard; the choice keeps it.
    if (orderMatters) {
        this->order()->setFocus();
        // The box has two items, so Up from the second or Down from the first flips the order.
        QTest::keyClick(this->order(), order == LowByteFirst ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(m_ui.window->compose()->options().Checksum.order, 1 - order);
    }
}

void TestChecksumCompose::chooseByMouse()
{
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    // A release right after the list opens is taken as the end of the opening click, not a choice.
    const auto restore = qScopeGuard([doubleClick = QApplication::doubleClickInterval()] {
        QApplication::setDoubleClickInterval(doubleClick);
    });
    // Zeroed for this test only; the scope guard restores it however the test ends, so later tests
    // keep the usual double-click timing.
    QApplication::setDoubleClickInterval(0);
    const auto pick = [](QComboBox *box, int index) {
        QTest::mouseClick(box, Qt::LeftButton);
        QAbstractItemView *list = box->view();
        QTRY_VERIFY(list->isVisible());
        const QRect item = list->visualRect(list->model()->index(index, 0));
        QTest::mouseMove(list->viewport(), item.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!list->isVisible());
    };
    pick(checksum(), Crc16Kermit);
    QCOMPARE(checksum()->currentIndex(), int(Crc16Kermit));
    // Choosing CRC-16/KERMIT by mouse sets its usual order, low byte first, just as the keyboard
    // does; the mouse then changes that order.
    QCOMPARE(order()->currentIndex(), int(LowByteFirst));
    pick(order(), HighByteFirst);
    QCOMPARE(m_ui.window->compose()->options().Checksum, (ChecksumChoice{Crc16Kermit, HighByteFirst}));
}

// Expected checksums come from other implementations of the catalogue algorithms.
void TestChecksumCompose::sendAndPreviewCarryTheChecksum_data()
{
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("header");
    QTest::addColumn<bool>("perLine");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("otherOrder");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("packet");
    // The CRC-16/MODBUS value of these six bytes is 0xCDC5, sent low byte first as C5 CD.
    QTest::newRow("Modbus request") << 0 << 0 << false << int(Crc16Modbus) << false
                                    << QStringLiteral("01030000000A") << hex("01030000000AC5CD");
    // Header 0008 counts the six data bytes plus the two checksum bytes, and the CRC covers the
    // header too, so it differs from C5CD.
    QTest::newRow("exclude header counts the checksum") << 0 << 1 << false << int(Crc16Modbus) << false
                                                        << QStringLiteral("01030000000A") << hex("000801030000000A0C1D");
    // The same frame with the order turned over by the user, so 0C1D becomes 1D0C.
    QTest::newRow("high byte first, changed by the user") << 0 << 1 << false << int(Crc16Modbus) << true
                                                          << QStringLiteral("01030000000A")
                                                          << hex("000801030000000A1D0C");
    // SUM8 per line over header and text: 00+03+41+42 = 86 for "AB" and 00+02+43 = 45 for "C", and
    // each header counts its line plus the checksum byte.
    QTest::newRow("text per line, SUM8 for each line") << 1 << 1 << true << int(Sum8) << false << QStringLiteral("AB\nC")
                                                       << hex("0003414286") + hex("00024345");
}

void TestChecksumCompose::sendAndPreviewCarryTheChecksum()
{
    QFETCH(int, msgType);
    QFETCH(int, header);
    QFETCH(bool, perLine);
    QFETCH(int, kind);
    QFETCH(bool, otherOrder);
    QFETCH(QString, text);
    QFETCH(QByteArray, packet);

    QTcpServer server;
    m_ui.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    chooseByKeys(child<QComboBox>("cbMsgType"), msgType);
    chooseByKeys(child<QComboBox>("cbHeaderLength"), header);
    child<QCheckBox>("cbHeaderSettings")->setChecked(perLine);
    chooseByKeys(checksum(), kind);
    if (otherOrder)
        chooseByKeys(order(), 1 - order()->currentIndex());
    child<QPlainTextEdit>("mmMessage")->setPlainText(text);
    child<QCheckBox>("cbPreviewFirst")->setChecked(true);
    // The size label already counts header and checksum before anything is sent.
    QCOMPARE(child<QLabel>("lbPacketSize")->text(), QStringLiteral("%1 bytes").arg(packet.size()));

    QByteArray previewed;
    // With preview on, Send opens the confirmation dialog modally; the answer copies what it shows
    // and clicks its Send.
    whenModal([&previewed](QWidget *dialog) {
        previewed = shownText(dialog->findChild<QPlainTextEdit *>(QStringLiteral("mmConfirm")));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSend")), Qt::LeftButton);
    });
    m_ui.window->timerUglyMethodTimer(); // Send follows the connection at the poll
    QTest::mouseClick(child<QPushButton>("btnSendPacket"), Qt::LeftButton);
    QCOMPARE(previewed, HexDump(packet));
    // The peer reads exactly the packet size, and the bytes equal what the preview showed.
    QTRY_COMPARE(peer->bytesAvailable(), qint64(packet.size()));
    QCOMPARE(peer->readAll(), packet);
    QVERIFY(m_ui.window->log()->text().contains(" Length=" + QByteArray::number(packet.size()) + "\r\n"));

    // The send history brings the checksum back with the message.
    const ChecksumChoice sent = m_ui.window->compose()->options().Checksum;
    chooseByKeys(checksum(), NoChecksum);
    child<QPlainTextEdit>("mmMessage")->setFocus();
    // After No checksum, Ctrl+Up in the message box recalls the last send, and that must bring its
    // checksum choice back with it.
    QTest::keyClick(child<QPlainTextEdit>("mmMessage"), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(m_ui.window->compose()->options().Checksum, sent);
}

void TestChecksumCompose::customCrcDialog()
{
    // The check value follows the parameters as they are typed.
    QStringList shown;
    whenModal([&shown](QWidget *dialog) {
        auto *check = dialog->findChild<QLabel *>(QStringLiteral("lbCrcCheck"));
        shown << check->text(); // the defaults: CRC-16/XMODEM
        auto *poly = dialog->findChild<QLineEdit *>(QStringLiteral("edCrcPoly"));
        QTRY_COMPARE(QApplication::focusWidget(), poly);
        // A narrower width keeps the low digits.
        auto *width = dialog->findChild<QComboBox *>(QStringLiteral("cbCrcWidth"));
        // Poly 1021 at width 16 becomes 21 at width 8, and widening again pads it to 0021: the
        // dropped digits are not restored.
        width->setCurrentIndex(width->findText(QStringLiteral("8")));
        QCOMPARE(poly->text(), QStringLiteral("21"));
        width->setCurrentIndex(width->findText(QStringLiteral("16")));
        QCOMPARE(poly->text(), QStringLiteral("0021"));
        poly->setFocus();
        poly->selectAll();
        QTest::keyClicks(poly, QStringLiteral("8005"));
        shown << check->text(); // CRC-16/UMTS
        QTest::keyClick(poly, Qt::Key_Tab);
        // Tab moves on from the polynomial to the next field, where ffff is typed; the check value
        // after it matches CRC-16/CMS, which has poly 8005 and init FFFF.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ffff"));
        shown << check->text(); // CRC-16/CMS
        // Turning both reflect boxes on gives the parameters of Modbus above.
        for (const char *name : {"cbCrcRefIn", "cbCrcRefOut"})
            QTest::mouseClick(dialog->findChild<QCheckBox *>(QString::fromLatin1(name)), Qt::LeftButton);
        shown << check->text(); // CRC-16/MODBUS
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCrcOk")), Qt::LeftButton);
    });
    checksum()->setFocus();
    QTest::keyClick(checksum(), Qt::Key_End);
    const QString prefix = QStringLiteral("Check value over \"123456789\": ");
    QCOMPARE(shown, (QStringList{prefix + QStringLiteral("31C3"), prefix + QStringLiteral("FEE8"),
                                 prefix + QStringLiteral("AEE7"), prefix + QStringLiteral("4B37")}));
    QCOMPARE(checksum()->currentIndex(), int(CustomCrc));
    // Here a custom CRC gets high byte first even with both reflect boxes on, unlike catalogue
    // CRC-16/MODBUS.
    QCOMPARE(order()->currentIndex(), int(HighByteFirst));
    QCOMPARE(m_ui.window->compose()->options().Checksum, (ChecksumChoice{CustomCrc, HighByteFirst, Modbus}));

    // Chosen again, the dialog opens with the parameters in force.
    bool reopened = false;
    // The flag shows the dialog really opened; the answer checks that the parameters in force were
    // loaded, then Escape closes the dialog without changing them.
    whenModal([&reopened](QWidget *dialog) {
        reopened = true;
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("edCrcInit"))->text(), QStringLiteral("FFFF"));
        QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("cbCrcRefOut"))->isChecked());
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // The list opened by keyboard and the item taken again.
    QTest::keyClick(checksum(), Qt::Key_Down, Qt::AltModifier);
    // Return on the open list takes "Custom CRC..." again, the item already current, and that
    // alone reopens the dialog.
    QTRY_VERIFY(checksum()->view()->isVisible());
    QTest::keyClick(checksum()->view(), Qt::Key_Return);
    QTRY_VERIFY(!checksum()->view()->isVisible());
    QVERIFY(reopened);
    QCOMPARE(m_ui.window->compose()->options().Checksum, (ChecksumChoice{CustomCrc, HighByteFirst, Modbus}));
}

void TestChecksumCompose::cancelledCustomKeepsTheChoice()
{
    chooseByKeys(checksum(), Crc16Arc);
    // Escape cancels the dialog, so the earlier choice stays: CRC-16/ARC with its low-byte order,
    // and empty custom parameters.
    chooseCustom({32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, true);
    QCOMPARE(checksum()->currentIndex(), int(Crc16Arc));
    QCOMPARE(order()->currentIndex(), int(LowByteFirst));
    QCOMPARE(m_ui.window->compose()->customCrc(), CrcParams());
}

void TestChecksumCompose::rememberedAndSaved()
{
    chooseCustom(Modbus);
    chooseByKeys(order(), LowByteFirst);
    // An old saved message, as written before checksums: it loads as "No checksum".
    TIniFile(SettingsFilePath()).WriteText(SavedMessagesSection, "Message1", "1,0,0,6F6C64,4142");
    // Save Message As asks for a name in an input dialog; the answer names it custom and accepts.
    whenModal([](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        input->setTextValue(QStringLiteral("custom"));
        input->accept();
    });
    child<QAction>("menuSaveMessageAs")->trigger();

    // Closing and showing again rereads the settings, and the custom parameters and low-byte order
    // chosen above come back.
    m_ui.window->close();
    m_ui.show(nullptr, m_confirm.get());
    QCOMPARE(checksum()->currentIndex(), int(CustomCrc));
    QCOMPARE(order()->currentIndex(), int(LowByteFirst));
    QCOMPARE(m_ui.window->compose()->customCrc(), Modbus);

    // The saved-message actions are looked up only after aboutToShow is emitted, so the menu is
    // filled as it would be when opened.
    emit child<QMenu>("menuMessages")->aboutToShow();
    child<QAction>("menuSavedMessage1")->trigger();
    QCOMPARE(m_ui.window->compose()->options().Checksum.kind, int(NoChecksum));
    QVERIFY(!order()->isEnabled());
    child<QAction>("menuSavedMessage2")->trigger();
    QCOMPARE(m_ui.window->compose()->draft().checksum, (ChecksumChoice{CustomCrc, LowByteFirst, Modbus}));
}

// The window hands the chosen checksum to its connections; with splitting off nothing is checked.
void TestChecksumCompose::receivedFramesAreChecked()
{
    QAction *split = child<QAction>("menuSplitReceived");
    QVERIFY(split->toolTip().contains(QStringLiteral("Without splitting")));
    QVERIFY(child<QMenu>("menuView")->toolTipsVisible());

    QTcpServer server;
    m_ui.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    chooseByKeys(child<QComboBox>("cbHeaderLength"), ExcludeHeader);
    split->trigger();
    chooseByKeys(checksum(), Sum8);
    const QByteArray note = "Checksum mismatch (SUM8): expected 43, received 44";
    // Three frames with a two-byte length header: in the first, 00+02+41 = 43 matches; the 44 in
    // the second does not; the empty third has no room for a checksum.
    peer->write(hex("00024143") + hex("00024144") + hex("0000"));
    QTRY_VERIFY(m_ui.window->log()->text().contains("Checksum missing (SUM8): frame of 0 bytes"));
    // The good first frame adds no note, and the mismatch is reported once.
    QCOMPARE(m_ui.window->log()->text().count(note), 1);

    // With splitting off again, the same bad frame goes unchecked: the dump holds 4+4+2+4 = 14
    // bytes, and the mismatch count stays at one.
    split->trigger();
    peer->write(hex("00024144"));
    QTRY_COMPARE(m_ui.window->log()->document().dumpByteCount(), qint64(14));
    QCOMPARE(m_ui.window->log()->text().count(note), 1);
}

// A screen reader hears the check value itself, as it changes, and not only what the line is.
void TestChecksumCompose::customCrcCheckValueHeard()
{
    // A dialog of its own, outside the window, so the accessible name is read straight from its
    // label.
    CustomCrcDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *check = dialog.findChild<QLabel *>(QStringLiteral("lbCrcCheck"));
    auto *poly = dialog.findChild<QLineEdit *>(QStringLiteral("edCrcPoly"));
    QAccessibleInterface *heard = QAccessible::queryAccessibleInterface(check);
    const QString prefix = QStringLiteral("Check value over \"123456789\": ");
    QCOMPARE(heard->text(QAccessible::Name), prefix + QStringLiteral("31C3"));
    poly->setFocus();
    poly->selectAll();
    QTest::keyClicks(poly, QStringLiteral("8005"));
    // Typing 8005 changes the accessible name at once, just as it changed the label's text in
    // customCrcDialog.
    QCOMPARE(heard->text(QAccessible::Name), prefix + QStringLiteral("FEE8"));
}

QTEST_MAIN(TestChecksumCompose)
#include "test_checksumcompose.moc"
