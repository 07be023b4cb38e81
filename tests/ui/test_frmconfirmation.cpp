/*
 * Tests the packet preview dialog shown before a send: its result for each way of closing it,
 * keyboard focus and Enter, the hex dump it displays, scrolling, fixed placement, and its part in
 * SendPacket. Each test registers a callback with whenModal that reads or drives the shown dialog,
 * then calls Execute, which returns 1 for Send and 2 otherwise. The two recording stubs stand in
 * for the connection and the log so sendPath can show that nothing is sent or logged unless Send
 * is chosen, and that the log matches what was previewed.
 */
#include "ui/UFrmConfirmation.h"

#include "core/codepage.h"
#include "core/hex.h"
#include "core/packet.h"
#include "core/send.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>

#include "modal.h"

using namespace velmora;

namespace {

// The text a box shows, as bytes: its lines joined by CR LF.
QByteArray shownText(const QPlainTextEdit *box)
{
    // Rebuilds the box's text as bytes so it can be compared byte for byte with a HexDump result.
    QByteArray text;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        // The CR LF goes before every block but the first, so a one-line box gets no separator and
        // an empty box gives an empty array.
        if (block != box->document()->begin())
            text += "\r\n";
        text += TextToBytes(block.text());
    }
    return text;
}

// Connection stub for SendPacket: keeps every buffer it is given and reports the whole buffer as
// written, with fixed addresses and ports.
class RecordingConnection : public ConnectionSink
{
public:
    qint32 SendBytes(const QByteArray &bytes) override
    {
        sent.append(bytes);
        return qint32(bytes.size());
    }
    QString PeerAddress() override { return QStringLiteral("127.0.0.1"); }
    qint32 PeerPort() override { return 8080; }
    QString BoundAddress() override { return QStringLiteral("127.0.0.1"); }
    qint32 BoundPort() override { return 40000; }

    QList<QByteArray> sent;
};

// Log stub that keeps each send's length and a hex dump of its bytes, so the test can compare the
// log with the preview.
class RecordingLog : public LogSink
{
public:
    void LogSend(const Endpoints &, qint32 length, const QByteArray &bytes) override
    {
        lengths.append(length);
        dumps.append(HexDump(bytes));
    }

    QList<qint32> lengths;
    QList<QByteArray> dumps;
};

// The ways result closes the dialog: the two buttons, the window's close box, and the Esc key.
enum class Answer { ClickSend, ClickCancel, CloseBox, Escape };

} // namespace

class TestFrmConfirmation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void result_data();
    void result();
    void keyboard_data();
    void keyboard();
    void showsTheDump_data();
    void showsTheDump();
    void longDumpScrolls();
    void placement();
    void sendPath_data();
    void sendPath();
    // Last: once the application is told to end, no later event loop runs in this process.
    void applicationEnds();

private:
    std::unique_ptr<TfrmConfirmationBeforeSend> m_dialog;
};

void TestFrmConfirmation::init()
{
    m_dialog = std::make_unique<TfrmConfirmationBeforeSend>();
}

void TestFrmConfirmation::cleanup()
{
    m_dialog.reset();
}

void TestFrmConfirmation::result_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expected");
    // Only Send gives 1; Cancel, the close box and Esc all give 2.
    QTest::newRow("OK, Send") << Answer::ClickSend << 1;
    QTest::newRow("Cancel") << Answer::ClickCancel << 2;
    QTest::newRow("close box") << Answer::CloseBox << 2;
    QTest::newRow("Esc") << Answer::Escape << 2;
}

void TestFrmConfirmation::result()
{
    QFETCH(Answer, answer);
    QFETCH(int, expected);
    whenModal([answer](QWidget *dialog) {
        switch (answer) {
        case Answer::ClickSend:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSend")), Qt::LeftButton);
            break;
        case Answer::ClickCancel:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
            break;
        case Answer::CloseBox:
            dialog->close();
            break;
        case Answer::Escape:
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
            break;
        }
    });
    QCOMPARE(m_dialog->Execute(HexDump("\x01\x02")), expected);
    QVERIFY(!m_dialog->isVisible());
}

void TestFrmConfirmation::keyboard_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("expectedFocus");
    QTest::addColumn<int>("expected");
    QTest::newRow("Enter at first showing") << QList<int>{Qt::Key_Return} << QStringLiteral("btnSend") << 1;
    QTest::newRow("keypad Enter") << QList<int>{Qt::Key_Enter} << QStringLiteral("btnSend") << 1;
    QTest::newRow("Tab to Cancel, Enter") << QList<int>{Qt::Key_Tab, Qt::Key_Return} << QStringLiteral("btnCancel") << 2;
    // An expected result of 0 marks a row where Enter must leave the dialog open; the test then
    // closes it itself and expects 2.
    QTest::newRow("Tab, Tab to the text, Enter does nothing")
        << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return} << QStringLiteral("mmConfirm") << 0;
    QTest::newRow("round the tab order back to OK, Send")
        << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return} << QStringLiteral("btnSend") << 1;
}

void TestFrmConfirmation::keyboard()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, expectedFocus);
    QFETCH(int, expected);
    QString firstFocus;
    QString lastFocus;
    bool stillOpen = false;
    whenModal([&](QWidget *dialog) {
        firstFocus = dialog->focusWidget()->objectName();
        for (int key : keys) {
            // Recorded before each key, so after the loop it names the widget that received the
            // last key.
            lastFocus = dialog->focusWidget()->objectName();
            // Qt::Key_Enter is sent with KeypadModifier, as a keypad Enter arrives.
            QTest::keyClick(dialog->focusWidget(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
        stillOpen = dialog->isVisible();
        if (stillOpen)
            dialog->close();
    });
    const int result = m_dialog->Execute(HexDump("abc"));
    QCOMPARE(firstFocus, QStringLiteral("btnSend"));
    QCOMPARE(lastFocus, expectedFocus);
    if (expected == 0) {
        QVERIFY2(stillOpen, "Enter away from the buttons must not close the dialog");
        QCOMPARE(result, 2);
    } else {
        QVERIFY(!stillOpen);
        QCOMPARE(result, expected);
    }
}

void TestFrmConfirmation::showsTheDump_data()
{
    QTest::addColumn<QByteArray>("dump");
    // All 256 byte values in order, 0 to 255, so the dump covers every value TextToBytes must turn
    // back.
    QByteArray every(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        every[i] = char(i);
    QTest::newRow("empty packet") << HexDump(QByteArray());
    QTest::newRow("one short row") << HexDump("Velmora");
    QTest::newRow("every byte value") << HexDump(every);
}

void TestFrmConfirmation::showsTheDump()
{
    QFETCH(QByteArray, dump);
    // A previous showing's text must be replaced, not added to.
    whenModal([](QWidget *dialog) { dialog->close(); });
    m_dialog->Execute(HexDump("previous packet, a little longer than one row"));

    QByteArray shown;
    bool readOnly = false;
    whenModal([&](QWidget *dialog) {
        const auto *box = dialog->findChild<QPlainTextEdit *>(QStringLiteral("mmConfirm"));
        shown = shownText(box);
        readOnly = box->isReadOnly();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSend")), Qt::LeftButton);
    });
    // Send is clicked, so Execute gives 1, and the box must hold exactly the new dump.
    QCOMPARE(m_dialog->Execute(dump), 1);
    QCOMPARE(shown, dump);
    QVERIFY(readOnly);
}

void TestFrmConfirmation::longDumpScrolls()
{
    int maximum = -1;
    bool barVisible = false;
    whenModal([&](QWidget *dialog) {
        const auto *box = dialog->findChild<QPlainTextEdit *>(QStringLiteral("mmConfirm"));
        maximum = box->verticalScrollBar()->maximum();
        barVisible = box->verticalScrollBar()->isVisible();
        dialog->close();
    });
    // 4096 bytes give a dump far taller than the box, so the vertical scroll bar must show with a
    // maximum above 0.
    m_dialog->Execute(HexDump(QByteArray(4096, 'x')));
    QVERIFY(barVisible);
    QVERIFY2(maximum > 0, qPrintable(QString::number(maximum)));
}

void TestFrmConfirmation::placement()
{
    QPoint first;
    QSize client;
    whenModal([&](QWidget *dialog) {
        first = dialog->pos();
        client = dialog->size();
        dialog->move(first + QPoint(40, 30));
        dialog->close();
    });
    m_dialog->Execute(HexDump("a"));
    // The first showing opens at a fixed position, 524 by 127, with a fixed size of 489 by 343.
    QCOMPARE(first, QPoint(524, 127));
    QCOMPARE(client, QSize(489, 343));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());

    QPoint second;
    whenModal([&](QWidget *dialog) {
        second = dialog->pos();
        dialog->close();
    });
    m_dialog->Execute(HexDump("b"));
    // The second showing opens where the first was moved to: 524 + 40 = 564 and 127 + 30 = 157.
    QCOMPARE(second, QPoint(564, 157));
}

void TestFrmConfirmation::sendPath_data()
{
    QTest::addColumn<QByteArray>("composeText");
    QTest::addColumn<int>("msgType");
    QTest::addColumn<int>("headerMode");
    QTest::addColumn<bool>("confirm");
    // Two compose modes, each run once confirmed and once cancelled.
    QTest::newRow("hex, confirmed") << QByteArray("01 02 FF") << int(HexString) << int(NoHeader) << true;
    QTest::newRow("hex, cancelled") << QByteArray("01 02 FF") << int(HexString) << int(NoHeader) << false;
    QTest::newRow("text with header, confirmed") << QByteArray("ping\r\npong") << int(AsciiString) << int(IncludeHeader) << true;
    QTest::newRow("text with header, cancelled") << QByteArray("ping\r\npong") << int(AsciiString) << int(IncludeHeader) << false;
}

void TestFrmConfirmation::sendPath()
{
    QFETCH(QByteArray, composeText);
    QFETCH(int, msgType);
    QFETCH(int, headerMode);
    QFETCH(bool, confirm);
    ComposeOptions options;
    options.MsgType = msgType;
    options.HeaderMode = headerMode;
    // PreviewFirst makes SendPacket show the dialog given to it before anything is sent.
    options.PreviewFirst = true;
    RecordingConnection connection;
    RecordingLog log;

    QByteArray previewed;
    whenModal([&](QWidget *dialog) {
        previewed = shownText(dialog->findChild<QPlainTextEdit *>(QStringLiteral("mmConfirm")));
        const QString button = confirm ? QStringLiteral("btnSend") : QStringLiteral("btnCancel");
        QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    });
    SendPacket(composeText, options, *m_dialog, connection, log);

    // The expected packet is composed again from the same text and options, so the preview is
    // checked against it.
    const QByteArray packet = ComposePacket(composeText, options);
    QCOMPARE(previewed, HexDump(packet));
    if (!confirm) {
        QVERIFY(connection.sent.isEmpty());
        QVERIFY(log.dumps.isEmpty());
        return;
    }
    QCOMPARE(connection.sent, QList<QByteArray>{packet});
    QCOMPARE(log.lengths, QList<qint32>{qint32(packet.size())});
    // The logged dump must equal the previewed text, so the log and the preview agree byte for
    // byte.
    QCOMPARE(log.dumps, QList<QByteArray>{previewed});
}

void TestFrmConfirmation::applicationEnds()
{
    // Ends the application's loop from within the dialog; Execute must still return 2 and the
    // dialog be hidden.
    whenModal([](QWidget *) { QCoreApplication::exit(0); });
    QCOMPARE(m_dialog->Execute(HexDump("\x01\x02")), 2);
    QVERIFY(!m_dialog->isVisible());
}

QTEST_MAIN(TestFrmConfirmation)
#include "test_frmconfirmation.moc"
