/*
 * Runs the main window against a loopback TCP peer that the test holds, with "split received"
 * turned on and a header mode chosen, then reads the log text back. `connectAndSplit` sets the
 * mode and turns splitting on before connecting. `send` then passes each piece and waits until the
 * window has read it, so every piece arrives as its own block. `recvLengths` parses the Length of
 * each RECV entry so the frames can be compared whatever the blocks were. The rows cover joined
 * and cut frames, frames left open when the connection ends, bytes flushed when the rule changes,
 * the no-header mode, and the setting coming back after a restart.
 */
#include "core/errors.h"
#include "core/hex.h"
#include "log/logview.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UMain.h"

#include "mainwindowfixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

#include <memory>

using namespace velmora;

namespace {

// `fromHex` skips characters that are not hex digits, so the spaces in the rows only group the
// bytes for reading and send nothing.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Received data cut into frames by the length header: a loopback peer sends the bytes in the pieces a
// row gives, and the log must hold one RECV entry per frame whatever the pieces were.
class TestSplitReceived : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesWhateverTheBlocks_data();
    void framesWhateverTheBlocks();
    void incompleteFrameWhenTheConnectionEnds_data();
    void incompleteFrameWhenTheConnectionEnds();
    void waitingBytesAreLoggedWhenTheRuleChanges_data();
    void waitingBytesAreLoggedWhenTheRuleChanges();
    void offOrNoHeaderLogsBlocks();
    void settingSurvivesRestart();

private:
    // The mode is used directly as the combo index, so the header enum values must follow the
    // order of the combo's items.
    void connectAndSplit(int headerMode);
    void connectToServer();
    // Sends one piece and waits until the window has read it.
    void send(const QByteArray &piece);
    // Lengths come back in log order, one for each RECV entry, so the list is also the order of
    // the frames.
    QList<int> recvLengths() const;
    QByteArray log() const { return m_ui.window->log()->text(); }

    MainWindowFixture m_ui;
    QTcpServer m_server;
    // Holds the server side of the loopback connection, taken from `m_server` once the window has
    // connected. It stays null if connecting failed.
    std::unique_ptr<QTcpSocket> m_peer;
};

void TestSplitReceived::init()
{
    m_ui.open();
}

void TestSplitReceived::cleanup()
{
    // The peer socket goes first, before the server it was accepted from is closed and before the
    // window goes.
    m_peer.reset();
    m_server.close();
    m_ui.close();
    // Any error the fixture collected during the test fails it here, and the messages are joined
    // one per line.
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestSplitReceived::connectAndSplit(int headerMode)
{
    m_ui.window->findChild<QComboBox *>(QStringLiteral("cbHeaderLength"))->setCurrentIndex(headerMode);
    auto *split = m_ui.window->findChild<QAction *>(QStringLiteral("menuSplitReceived"));
    // Splitting must start off, so the single trigger turns it on rather than off.
    QVERIFY(split && split->isCheckable() && !split->isChecked());
    split->trigger();
    QVERIFY(split->isChecked());
    // Splitting is on before the connection exists, so even the first bytes received are framed.
    connectToServer();
}

void TestSplitReceived::connectToServer()
{
    m_ui.connectTo(m_server);
    // A failed connect has already failed the test inside `connectTo`, so there is then no pending
    // connection to take and `m_peer` stays empty.
    if (!QTest::currentTestFailed())
        m_peer.reset(m_server.nextPendingConnection());
}

void TestSplitReceived::send(const QByteArray &piece)
{
    m_peer->write(piece);
    // `flush` returns true only if it wrote something, so every piece must hold at least one byte.
    QVERIFY(m_peer->flush());
    // On loopback the bytes wait at the window's socket once written; none waiting means they were read.
    QTRY_COMPARE(m_ui.window->socket()->PendingCount(), 0);
}

QList<int> TestSplitReceived::recvLengths() const
{
    QList<int> lengths;
    // The pattern is compiled once and captures only the digits of Length. Each entry header ends
    // in CR LF, and the endpoints are skipped as any text inside the parentheses.
    static const QRegularExpression head(QStringLiteral("RECV From=\\([^)]*\\) To=\\([^)]*\\) Length=(\\d+)\r\n"));
    // Latin-1 maps every byte to one character, so binary bytes in the log cannot break the match.
    for (const QRegularExpressionMatch &m : head.globalMatch(QString::fromLatin1(log())))
        lengths.append(m.captured(1).toInt());
    return lengths;
}

void TestSplitReceived::framesWhateverTheBlocks_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("frames");

    // 300000 % 65536 is 37856 bytes of payload, which keeps the length below 65536 so it fits the
    // two-byte header the other rows use.
    const QByteArray big = AddHeaderExcl(QByteArray(300000 % 65536, '\xE9'));
    // Excluding the header, 0001 is followed by 1 byte and 0002 by 2 bytes. 0000 is still a frame
    // of its own: a header with an empty payload.
    QTest::newRow("frames joined in one block, exclude")
        << int(ExcludeHeader) << QList<QByteArray>{hex("0001F1 0002F2F3 0000")}
        << QList<QByteArray>{hex("0001F1"), hex("0002F2F3"), hex("0000")};
    // Including the header, 0003 means 3 bytes in all, so F1 is the whole payload.
    QTest::newRow("frames joined in one block, include")
        << int(IncludeHeader) << QList<QByteArray>{hex("0003F1 0004F2F3")}
        << QList<QByteArray>{hex("0003F1"), hex("0004F2F3")};
    // The header 0003 is cut after its first byte, so the splitter has to wait for the second byte
    // before it knows the length.
    QTest::newRow("split inside the header")
        << int(ExcludeHeader) << QList<QByteArray>{hex("00"), hex("0341"), hex("4243")}
        << QList<QByteArray>{hex("0003414243")};
    // 0008 counts its own two bytes, so the frame ends at 46. The 00 left in that piece and the 03
    // in the next make up the header of the following 3-byte frame.
    QTest::newRow("a frame over several blocks, then one joined to the next")
        << int(IncludeHeader) << QList<QByteArray>{hex("0008 4142"), hex("4344"), hex("4546 00"), hex("03 47")}
        << QList<QByteArray>{hex("0008414243444546"), hex("000347")};
    // One frame cut at 7000 and 27000 bytes, so its header is in the first read and the rest comes
    // in two later reads.
    QTest::newRow("a long frame in many reads")
        << int(ExcludeHeader) << QList<QByteArray>{big.left(7000), big.mid(7000, 20000), big.mid(27000)}
        << QList<QByteArray>{big};
}

void TestSplitReceived::framesWhateverTheBlocks()
{
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, frames);

    connectAndSplit(mode);
    if (QTest::currentTestFailed())
        return;
    for (const QByteArray &piece : pieces) {
        send(piece);
        // A failed send leaves the window in an unknown state, so the row stops rather than
        // checking the log.
        if (QTest::currentTestFailed())
            return;
    }
    QList<int> lengths;
    QByteArray dumps;
    for (const QByteArray &f : frames) {
        lengths.append(int(f.size()));
        // Each entry should log the frame's dump followed by CR LF, a rule of 65 dashes and CR LF.
        dumps += HexDump(f) + "\r\n" + QByteArray(65, '-') + "\r\n";
    }
    // Retried until the log catches up. Both the count of entries and each length must match the
    // frames.
    QTRY_COMPARE(recvLengths(), lengths);
    // The frames' dumps follow one another in order, each in its own entry.
    QByteArray logged;
    const QByteArray text = log();
    for (qsizetype at = text.indexOf("RECV"); at >= 0; at = text.indexOf("RECV", at + 1)) {
        // 67 is the 65 dashes plus CR LF, so `start` is just past the rule that closes the entry's
        // header, where the dump begins.
        const qsizetype start = text.indexOf(QByteArray(65, '-') + "\r\n", at) + 67;
        // `end` takes in the rule that closes the dump, so each slice has the same shape as one
        // part of `dumps`.
        const qsizetype end = text.indexOf(QByteArray(65, '-') + "\r\n", start) + 67;
        logged += text.mid(start, end - start);
    }
    QCOMPARE(logged, dumps);
}

void TestSplitReceived::incompleteFrameWhenTheConnectionEnds_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("entries");

    // Excluding the header, 0001F1 is a whole frame. 0005 then promises 5 bytes but only 4142
    // follows, which leaves 4 of 2+5=7 bytes waiting.
    QTest::newRow("peer closes in a frame")
        << int(ExcludeHeader) << hex("0001F1 0005 4142") << false << QByteArray("Incomplete frame: 4 of 7 bytes");
    // Including the header, 0005 is the whole 5-byte frame and 3 bytes have come.
    QTest::newRow("peer resets in a frame") << int(IncludeHeader) << hex("0005 41") << true
                                            << QByteArray("Incomplete frame: 3 of 5 bytes");
    // Only one byte of the two-byte header arrived.
    QTest::newRow("peer closes in a header") << int(IncludeHeader) << hex("00") << false
                                             << QByteArray("Incomplete frame: 1 of 2 bytes");
    // Including the header, lengths 1 and 0 are shorter than the header itself. Each is logged as
    // a 2-byte entry, and the frame that follows is still cut out correctly.
    QTest::newRow("malformed lengths, then a frame") << int(IncludeHeader) << hex("0001 0000 0003F1") << false
                                                     << QByteArray("Malformed frame header: length 1 includes itself");
}

void TestSplitReceived::incompleteFrameWhenTheConnectionEnds()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, reset);
    QFETCH(QByteArray, entries);

    connectAndSplit(mode);
    if (QTest::currentTestFailed())
        return;
    send(bytes);
    if (QTest::currentTestFailed())
        return;
    if (reset) {
        const linger abortive{1, 0};
        // SO_LINGER on with a zero timeout makes the close that follows reset the connection
        // instead of closing it in order.
        QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    }
    m_peer->close();
    QTRY_VERIFY(!m_ui.window->socket()->IsConnected());
    m_ui.window->timerUglyMethodTimer(); // a close by the peer is seen at the next tick
    // The trailing CR LF makes the check match the whole entry, not just a prefix of a longer
    // line.
    QTRY_VERIFY2(log().contains(entries + "\r\n"), log().constData());

    // This row ends with no frame left open, so it checks the three entries and both malformed
    // notes instead of the waiting bytes.
    if (QTest::currentDataTag() == QByteArray("malformed lengths, then a frame")) {
        QCOMPARE(recvLengths(), (QList<int>{2, 2, 3}));
        QVERIFY(log().contains("Malformed frame header: length 0 includes itself\r\n"));
        QVERIFY(!log().contains("Incomplete"));
        return;
    }
    // The waiting bytes come as one RECV entry just before the incomplete-frame entry, with the
    // endpoints of the connection they came on.
    const qsizetype recv = log().lastIndexOf("RECV From=(127.0.0.1:");
    QVERIFY(recv >= 0);
    const QByteArray tail = log().mid(recv);
    // The third word of the entry is the count that arrived. For "Incomplete frame: 4 of 7 bytes"
    // that is 4, so `waiting` is the last 4 bytes, 00054142.
    const QByteArray waiting = bytes.mid(bytes.size() - entries.split(' ').at(2).toInt());
    QVERIFY2(tail.contains("Length=" + QByteArray::number(waiting.size()) + "\r\n"), tail.constData());
    QVERIFY(tail.contains(HexDump(waiting)));
    QVERIFY(tail.indexOf(entries) > tail.indexOf(HexDump(waiting)));
    if (reset)
        QVERIFY(tail.contains("Socket Error. ErrorCode=104"));
}

void TestSplitReceived::waitingBytesAreLoggedWhenTheRuleChanges_data()
{
    QTest::addColumn<bool>("turnOff");
    QTest::newRow("split turned off") << true;
    QTest::newRow("header choice changed") << false;
}

void TestSplitReceived::waitingBytesAreLoggedWhenTheRuleChanges()
{
    QFETCH(bool, turnOff);

    connectAndSplit(ExcludeHeader);
    if (QTest::currentTestFailed())
        return;
    send(hex("0005 4142"));
    if (QTest::currentTestFailed())
        return;
    // 0005 asks for 5 payload bytes and only 2 came, so nothing has been logged yet.
    QVERIFY(recvLengths().isEmpty());
    if (turnOff)
        m_ui.window->findChild<QAction *>(QStringLiteral("menuSplitReceived"))->trigger();
    else
        m_ui.window->findChild<QComboBox *>(QStringLiteral("cbHeaderLength"))->setCurrentIndex(IncludeHeader);
    // Checked without waiting, so the change itself must log the 4 waiting bytes as one entry, and
    // not as an incomplete frame.
    QCOMPARE(recvLengths(), QList<int>{4});
    QVERIFY(log().contains(HexDump(hex("00054142"))));
    QVERIFY(!log().contains("Incomplete"));

    // What comes next follows the new rule: a block as it is, or an include-header frame.
    send(hex("0004 4344"));
    QTRY_COMPARE(recvLengths(), (QList<int>{4, 4}));
    QVERIFY(log().contains(HexDump(hex("00044344"))));
}

void TestSplitReceived::offOrNoHeaderLogsBlocks()
{
    // No header means no framing at all. The 5 bytes come as one entry even though they look like
    // a frame and a half.
    connectAndSplit(NoHeader);
    if (QTest::currentTestFailed())
        return;
    send(hex("0001F1 0002"));
    QTRY_COMPARE(recvLengths(), QList<int>{5});
}

void TestSplitReceived::settingSurvivesRestart()
{
    m_ui.window->findChild<QComboBox *>(QStringLiteral("cbHeaderLength"))->setCurrentIndex(IncludeHeader);
    m_ui.window->findChild<QAction *>(QStringLiteral("menuSplitReceived"))->trigger();
    // Closing the window is what writes the choice to the settings file.
    m_ui.window->close();
    QVERIFY(TIniFile(SettingsFilePath()).ReadText("TfrmVelmoraMain", "SplitReceived", QByteArray()) == "1");

    m_ui.window = std::make_unique<TfrmVelmoraMain>();
    // A new window starts unchecked and takes the stored setting only once it is shown.
    QVERIFY(!m_ui.window->findChild<QAction *>(QStringLiteral("menuSplitReceived"))->isChecked());
    m_ui.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_ui.window.get()));
    QVERIFY(m_ui.window->findChild<QAction *>(QStringLiteral("menuSplitReceived"))->isChecked());

    // And it splits at once, by the header choice that came back with it.
    connectToServer();
    // Including the header, 0003 and 0004 each count themselves, so the lengths 3 and 4 prove the
    // header choice came back too.
    send(hex("0003F1 0004F2F3"));
    QTRY_COMPARE(recvLengths(), (QList<int>{3, 4}));
}

QTEST_MAIN(TestSplitReceived)
#include "test_splitreceived.moc"
