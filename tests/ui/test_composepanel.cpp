#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/messageedit.h"

#include "mainwindowfixture.h"
#include "modal.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velmora;

// The compose panel in the main window as the user meets it: the packet size beside Send, the message box's
// scroll bar and separator note, and what assistive technology hears of its boxes.
class TestComposePanel : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_ui.open(); }
    void cleanup();

    void packetSize_data();
    void packetSize();
    void sizeFollowsTheUser();
    void sizeIsWhatSendWrites();
    void sizeStandsBesideSend();
    void longLineScrollsSideways();
    void separatorNote();
    void boxesNamedByLabels_data();
    void boxesNamedByLabels();

private:
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    QString size() const { return child<QLabel>("lbPacketSize")->text(); }
    MessageEdit *message() const { return child<MessageEdit>("mmMessage"); }

    MainWindowFixture m_ui;
};

void TestComposePanel::cleanup()
{
    m_ui.close();
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestComposePanel::packetSize_data()
{
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("header");
    QTest::addColumn<bool>("perLine");
    QTest::addColumn<int>("checksum");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty, no header") << 0 << 0 << false << 0 << QString() << QStringLiteral("0 bytes");
    QTest::newRow("one pair") << 0 << 0 << false << 0 << QStringLiteral("41") << QStringLiteral("1 byte");
    QTest::newRow("empty with a header") << 0 << 2 << false << 0 << QString() << QStringLiteral("2 bytes");
    // "4 " and "1 " go out as 00, the lone "2" not at all.
    QTest::newRow("spoilt hex pairs") << 0 << 0 << false << 0 << QStringLiteral("4 1 2") << QStringLiteral("2 bytes");
    QTest::newRow("line break in hex") << 0 << 1 << false << 0 << QStringLiteral("0102\n03") << QStringLiteral("6 bytes");
    QTest::newRow("text per line") << 1 << 2 << true << 0 << QStringLiteral("AB\nC") << QStringLiteral("7 bytes");
    QTest::newRow("per line off for hex") << 0 << 1 << true << 0 << QStringLiteral("0102") << QStringLiteral("4 bytes");
    QTest::newRow("CRC-16 after the header") << 1 << 1 << false << int(Crc16Modbus) << QStringLiteral("ABC")
                                             << QStringLiteral("7 bytes");
    QTest::newRow("CRC-32 on each line") << 1 << 1 << true << int(Crc32IsoHdlc) << QStringLiteral("A\n\nB")
                                         << QStringLiteral("20 bytes");
}

void TestComposePanel::packetSize()
{
    QFETCH(int, msgType);
    QFETCH(int, header);
    QFETCH(bool, perLine);
    QFETCH(int, checksum);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    ComposeOptions options;
    options.MsgType = msgType;
    options.HeaderMode = header;
    options.HeaderPerLine = perLine;
    options.Checksum.kind = checksum;
    m_ui.window->compose()->loadFrom(options, text.toLatin1());
    QCOMPARE(size(), shown);
}

// Every keystroke and every option the user changes shows at once.
void TestComposePanel::sizeFollowsTheUser()
{
    QCOMPARE(size(), QStringLiteral("0 bytes"));
    message()->setFocus();
    QTest::keyClicks(message(), QStringLiteral("4"));
    QCOMPARE(size(), QStringLiteral("0 bytes"));
    QTest::keyClicks(message(), QStringLiteral("1"));
    QCOMPARE(size(), QStringLiteral("1 byte"));
    QTest::keyClicks(message(), QStringLiteral("42"));
    QCOMPARE(size(), QStringLiteral("2 bytes"));
    QTest::keyClick(message(), Qt::Key_Backspace);
    QCOMPARE(size(), QStringLiteral("1 byte"));

    auto *type = child<QComboBox>("cbMsgType");
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Down);
    QCOMPARE(size(), QStringLiteral("3 bytes")); // "414" as text
    auto *header = child<QComboBox>("cbHeaderLength");
    header->setFocus();
    QTest::keyClick(header, Qt::Key_Down);
    QCOMPARE(size(), QStringLiteral("5 bytes"));
    auto *perLine = child<QCheckBox>("cbHeaderSettings");
    perLine->setFocus();
    QTest::keyClick(perLine, Qt::Key_Space);
    message()->setFocus();
    QTest::keyClick(message(), Qt::Key_Return);
    QCOMPARE(size(), QStringLiteral("5 bytes")); // an empty last piece is no line
    QTest::keyClicks(message(), QStringLiteral("Z"));
    QCOMPARE(size(), QStringLiteral("8 bytes"));
    // Back to hex: "per line" stays checked but no longer counts.
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Up);
    QCOMPARE(size(), QStringLiteral("5 bytes")); // "41", "4" CR, LF "Z": three pairs after the header
    child<QComboBox>("cbChecksum")->setFocus();
    QTest::keyClick(child<QComboBox>("cbChecksum"), Qt::Key_Down);
    QCOMPARE(size(), QStringLiteral("6 bytes"));
}

// The label counts the bytes that reach the peer, with a checksum and a header, from hex text that is
// not clean pairs.
void TestComposePanel::sizeIsWhatSendWrites()
{
    QTcpServer server;
    m_ui.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    ComposeOptions options;
    options.HeaderMode = IncludeHeader;
    options.Checksum.kind = Crc32IsoHdlc;
    // "01", " 0", "20", "3" CR, LF "x": five bytes, between the header and the CRC-32.
    m_ui.window->compose()->loadFrom(options, QByteArray("01 0203\r\nx"));
    QCOMPARE(size(), QStringLiteral("11 bytes"));
    m_ui.window->timerUglyMethodTimer(); // Send follows the connection at the poll
    QTest::mouseClick(child<QPushButton>("btnSendPacket"), Qt::LeftButton);
    QTRY_COMPARE(peer->bytesAvailable(), qint64(11));
}

// Beside "Preview first" and Send, on their line, clear of the log caption and of "Send to" while listening.
void TestComposePanel::sizeStandsBesideSend()
{
    auto *label = child<QLabel>("lbPacketSize");
    auto *preview = child<QWidget>("cbPreviewFirst");
    auto *send = child<QWidget>("btnSendPacket");
    auto *caption = child<QWidget>("lbLogCaption");
    const auto clear = [&] {
        if (label->isHidden())
            return true;
        for (QObject *o : label->parentWidget()->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && w != label && !w->isHidden() && w->geometry().intersects(label->geometry()))
                return false;
        }
        return true;
    };
    QVERIFY(label->isVisible());
    QCOMPARE(label->parentWidget(), send->parentWidget());
    QVERIFY(label->geometry().right() < preview->x());
    QVERIFY(preview->x() - label->geometry().right() <= 12);
    QVERIFY(label->geometry().center().y() >= send->y() && label->geometry().center().y() <= send->geometry().bottom());
    QVERIFY(label->x() > caption->geometry().right());
    QVERIFY(clear());

    // A long text widens the label leftwards; the right edge stays.
    const int right = label->geometry().right();
    message()->setPlainText(QString(40000, QLatin1Char('A')));
    QCOMPARE(size(), QStringLiteral("20000 bytes"));
    QCOMPARE(label->geometry().right(), right);
    QVERIFY(label->width() >= label->sizeHint().width());

    whenModal([](QWidget *dialog) {
        dialog->findChild<QComboBox *>(QStringLiteral("cbListenAddress"))->setCurrentText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(0);
        dialog->findChild<QPushButton *>(QStringLiteral("btnListen"))->click();
    });
    child<QAction>("menuListen")->trigger();
    auto *sendTo = child<QWidget>("cbSendTo");
    QTRY_VERIFY(!sendTo->isHidden());
    QVERIFY(label->isVisible());
    QVERIFY(label->geometry().right() < sendTo->x());
    QVERIFY(clear());
    child<QAction>("menuListen")->trigger();
    QTRY_VERIFY(sendTo->isHidden());
    QCOMPARE(label->geometry().right(), right);

    // Where the window is too narrow for it, it makes way instead of covering the caption.
    m_ui.window->resize(m_ui.window->minimumSizeHint().width(), m_ui.window->height());
    QTRY_VERIFY(clear());
}

// A long line stays one line and gets a horizontal scroll bar; the box keeps its height.
void TestComposePanel::longLineScrollsSideways()
{
    QScrollBar *bar = message()->horizontalScrollBar();
    QVERIFY(!bar->isVisible());
    message()->setFocus();
    QTest::keyClicks(message(), QString(300, QLatin1Char('4')));
    QCOMPARE(message()->document()->blockCount(), 1);
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum()); // the caret at the end is in view
    QCOMPARE(message()->height(), 116);
    QTest::keyClick(message(), Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    message()->clear();
    QTRY_VERIFY(!bar->isVisible());
}

// Pairs pasted with separators in hex mode bring a note and a button that takes the separators out as one
// edit; ASCII text never shows it, and nothing changes until the user asks.
void TestComposePanel::separatorNote()
{
    QFrame *note = message()->separatorNote();
    auto *remove = note->findChild<QPushButton *>(QStringLiteral("btnRemoveSeparators"));
    QVERIFY(note->isHidden());
    message()->setPlainText(QStringLiteral("0x0D, 0x0A, 0xFF"));
    QVERIFY(note->isVisible());
    QVERIFY(note->findChild<QLabel *>()->text() == QStringLiteral("Separators between pairs are sent as 00 bytes"));
    QCOMPARE(remove->text(), QStringLiteral("Remove Separators"));
    QCOMPARE(message()->accessibleDescription(), QStringLiteral("Separators between pairs are sent as 00 bytes"));
    QCOMPARE(size(), QStringLiteral("8 bytes"));

    // Between the text and the horizontal scroll bar, over the box's full text width.
    message()->setPlainText(QStringLiteral("0x0D, 0x0A, 0xFF") + QString(300, QLatin1Char(' ')) + QStringLiteral("0x01"));
    QTRY_VERIFY(message()->horizontalScrollBar()->isVisible());
    QCOMPARE(note->y(), message()->viewport()->geometry().bottom() + 1);
    QCOMPARE(note->width(), message()->viewport()->width());
    QVERIFY(note->geometry().bottom() < message()->horizontalScrollBar()->mapTo(message(), QPoint(0, 0)).y());
    QCOMPARE(message()->height(), 116);

    // Reached with Tab from the box, pressed with Space.
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    message()->setPlainText(QStringLiteral("0D 0A"));
    message()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), message());
    QTest::keyClick(message(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), remove);
    QTest::keyClick(remove, Qt::Key_Space);
    QCOMPARE(message()->toPlainText(), QStringLiteral("0D0A"));
    QVERIFY(note->isHidden());
    QCOMPARE(QApplication::focusWidget(), message());
    QCOMPARE(size(), QStringLiteral("2 bytes"));
    QVERIFY(message()->accessibleDescription().isEmpty());
    QTest::keyClick(message(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(message()->toPlainText(), QStringLiteral("0D 0A"));
    QVERIFY(note->isVisible());

    // The mouse, over several lines; the line breaks stay.
    message()->setPlainText(QStringLiteral("0x01,0x02,\n0x03"));
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(message()->toPlainText(), QStringLiteral("0102\n03"));
    QTest::keyClick(message(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(message()->toPlainText(), QStringLiteral("0x01,0x02,\n0x03"));

    // Plain text is sent as typed: no note.
    auto *type = child<QComboBox>("cbMsgType");
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Down);
    QVERIFY(note->isHidden());
    QCOMPARE(message()->toPlainText(), QStringLiteral("0x01,0x02,\n0x03"));
    message()->removeHexSeparators();
    QCOMPARE(message()->toPlainText(), QStringLiteral("0x01,0x02,\n0x03"));
    QTest::keyClick(type, Qt::Key_Up);
    QVERIFY(note->isVisible());
}

void TestComposePanel::boxesNamedByLabels_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("label");
    QTest::newRow("message type") << QStringLiteral("cbMsgType") << QStringLiteral("Treat following data as:");
    QTest::newRow("header length") << QStringLiteral("cbHeaderLength") << QStringLiteral("Header length");
    QTest::newRow("checksum") << QStringLiteral("cbChecksum") << QStringLiteral("Checksum");
    QTest::newRow("checksum order") << QStringLiteral("cbChecksumOrder") << QStringLiteral("Checksum order");
}

// The Linux bridge gives a combo box's current item as its name; what the box is for reaches assistive
// technology through the label relation, which must name it apart from any item.
void TestComposePanel::boxesNamedByLabels()
{
    QFETCH(QString, box);
    QFETCH(QString, label);
    auto *combo = m_ui.window->findChild<QComboBox *>(box);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(combo);
    QVERIFY(iface);
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), qsizetype(1));
    QCOMPARE(labels.first().first->text(QAccessible::Name), label);
    for (int i = 0; i < combo->count(); ++i)
        QVERIFY(combo->itemText(i) != label);
    QVERIFY(!combo->accessibleName().isEmpty());
}

QTEST_MAIN(TestComposePanel)
#include "test_composepanel.moc"
