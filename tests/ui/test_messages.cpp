/*
 * Tests the Messages menu of the main window: saving named messages and loading them back,
 * managing them, stepping through sent history, and sending a draft repeatedly over a real local
 * TCP connection. init has MainWindowFixture open a window that is given a confirmation dialog the
 * test owns, and cleanup closes it. Modal dialogs are answered by callbacks queued with whenModal
 * before the action that opens them, and nested callbacks answer the dialogs those dialogs open in
 * turn. Menu items are built by emitting aboutToShow rather than popping the menu up. Sending is
 * judged by the bytes a QTcpServer peer receives and by counting " SEND From=" entries in the log.
 */
#include "core/errors.h"
#include "log/logview.h"
#include "net/clientsocket.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/messagesmenu.h"
#include "ui/repeatsender.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "mainwindowfixture.h"

#include "modal.h"

using namespace velmora;

namespace {

// Sixteen different bytes: a packet cut or reordered anywhere shows in the stream.
const QByteArray Packet16 = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");

void answerInput(QWidget *modal, const QString &text)
{
    // A QVERIFY here returns only from this helper, so the test goes on and the failure is
    // reported through the test's state.
    auto *input = qobject_cast<QInputDialog *>(modal);
    QVERIFY(input);
    input->setTextValue(text);
    input->accept();
}

qsizetype sendEntries(const TfrmVelmoraMain &window)
{
    // One log entry per packet sent, so this count is compared with the number of repetitions.
    return window.log()->text().count(" SEND From=");
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuPlaceAndItems();
    void savedMessagesSurviveRestart();
    void manageRenamesDeletesReorders();
    void historySteppingLoadsTextAndSettings();
    void repeatedSend_data();
    void repeatedSend();
    void hundredThousandAtZeroInterval();
    void stopEndsRepeats_data();
    void stopEndsRepeats();
    void previewShownOnceBeforeTheFirst_data();
    void previewShownOnceBeforeTheFirst();

private:
    template <typename T> T *child(const char *name) const
    {
        // Looks children up by object name in the window the fixture holds now, so after newWindow
        // the new window is searched; the result is null when no child has that name.
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    QAction *action(const char *name) const { return child<QAction>(name); }
    MessagesMenu *messages() const { return child<MessagesMenu>("messagesMenu"); }
    // Emitting aboutToShow builds the items and sets their enabled state without showing the menu
    // on screen.
    void openMenu() const { emit child<QMenu>("menuMessages")->aboutToShow(); }
    void newWindow();
    void connectTo(QTcpServer &server) { m_ui.connectTo(server); }
    void setDraft(int msgType, int header, bool perLine, const QByteArray &text);
    // Runs "Send Repeatedly..." and answers its dialog; count 0 means until stopped.
    void sendRepeatedly(qint64 count, int intervalMs);

    // Outlives every window the fixture shows, since each one is given a pointer to it.
    std::unique_ptr<TfrmConfirmationBeforeSend> m_confirm;
    MainWindowFixture m_ui;
};

void TestMessages::init()
{
    m_confirm = std::make_unique<TfrmConfirmationBeforeSend>();
    m_ui.open(nullptr, m_confirm.get());
}

void TestMessages::cleanup()
{
    m_ui.close();
}

void TestMessages::newWindow()
{
    // Shows a new main window with the same confirmation dialog; after the old window is closed
    // this stands for a restart of the program.
    m_ui.show(nullptr, m_confirm.get());
}

void TestMessages::setDraft(int msgType, int header, bool perLine, const QByteArray &text)
{
    m_ui.window->compose()->loadDraft(ComposeDraft{text, msgType, header, perLine});
}

void TestMessages::sendRepeatedly(qint64 count, int intervalMs)
{
    openMenu();
    // Its enabled state comes from the openMenu call above; it needs a connection and no
    // repetition already running.
    QVERIFY(action("menuSendRepeatedly")->isEnabled());
    // Queued before the trigger, because the dialog runs modally inside trigger and no other code
    // of the test could reach it.
    whenModal([count, intervalMs](QWidget *modal) {
        // Count 0 asks for "until stopped", so the count box is then left untouched.
        modal->findChild<QCheckBox *>(QStringLiteral("chkUntilStopped"))->setChecked(count == 0);
        if (count > 0)
            modal->findChild<QSpinBox *>(QStringLiteral("spnCount"))->setValue(int(count));
        modal->findChild<QSpinBox *>(QStringLiteral("spnInterval"))->setValue(intervalMs);
        static_cast<QDialog *>(modal)->accept();
    });
    action("menuSendRepeatedly")->trigger();
}

void TestMessages::menuPlaceAndItems()
{
    QStringList titles;
    for (QAction *a : m_ui.window->menuBar()->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&Connection"), QStringLiteral("&View"),
                                  QStringLiteral("&Messages"), QStringLiteral("&About")}));
    openMenu();
    QVERIFY(action("menuSaveMessageAs")->isEnabled());
    QVERIFY(action("menuManageMessages")->isEnabled());
    QVERIFY(!action("menuSendRepeatedly")->isEnabled());   // nothing to send to
    QVERIFY(!action("menuStopSending")->isEnabled());
}

void TestMessages::savedMessagesSurviveRestart()
{
    // All 128 high bytes, together with ini-special characters, CR LF and outer blanks in the text
    // below, must survive a save and a restart byte for byte.
    QByteArray high;
    for (int i = 128; i < 256; ++i)
        high.append(char(i));
    const QByteArray text = "key=value\r\n[section]\r\n;not a comment\r\n  blanks  \r\n" + high;
    // Brackets, '=', ';', '&' and outer blanks in the name must be stored and shown unchanged.
    const QString name = QStringLiteral("  [a]=b;c & d  ");
    setDraft(1, 2, true, text);
    whenModal([name](QWidget *modal) { answerInput(modal, name); });
    action("menuSaveMessageAs")->trigger();
    setDraft(0, 1, false, "0102");
    whenModal([](QWidget *modal) { answerInput(modal, QStringLiteral("hex")); });
    action("menuSaveMessageAs")->trigger();
    QVERIFY(m_ui.errors.isEmpty());

    m_ui.window->close();
    newWindow();
    // A typed draft that loading replaces, so the undo at the end can show that one load is undone
    // and not more.
    setDraft(0, 0, false, "typed");
    openMenu();
    // The '&' shows doubled in the action text because Qt reads a single '&' as a shortcut marker.
    QCOMPARE(action("menuSavedMessage1")->text(), QStringLiteral("  [a]=b;c && d  "));
    QCOMPARE(action("menuSavedMessage2")->text(), QStringLiteral("hex"));
    action("menuSavedMessage1")->trigger();
    QCOMPARE(m_ui.window->compose()->draft(), (ComposeDraft{text, 1, 2, true}));
    // The header settings box follows the loaded message type: enabled for type 1 here, disabled
    // for type 0 below.
    QVERIFY(child<QCheckBox>("cbHeaderSettings")->isEnabled());
    action("menuSavedMessage2")->trigger();
    QCOMPARE(m_ui.window->compose()->draft(), (ComposeDraft{"0102", 0, 1, false}));
    QVERIFY(!child<QCheckBox>("cbHeaderSettings")->isEnabled());
    QCOMPARE(m_ui.window->log()->text(), QByteArray());   // loading sends nothing

    // Loading is one step the user can undo.
    child<QPlainTextEdit>("mmMessage")->undo();
    // One undo takes back only the second load, which brings back the first saved message's text.
    QCOMPARE(m_ui.window->compose()->draft().text, text);
}

void TestMessages::manageRenamesDeletesReorders()
{
    // Each draft's text equals its name, so the text shows which entry survived a rename or a
    // move.
    const auto saved = [](const char *name) { return SavedMessage{name, ComposeDraft{name, 1, 0, false}}; };
    {
        TIniFile ini(SettingsFilePath());
        // The messages are written to the file directly, before the dialog reads them.
        SaveSavedMessages(ini, {saved("a"), saved("b"), saved("c")});
    }
    // Cancel keeps everything as it was.
    whenModal([](QWidget *modal) {
        QTest::keyClick(modal->findChild<QListWidget *>(QStringLiteral("lstMessages")), Qt::Key_Delete);
        static_cast<QDialog *>(modal)->reject();
    });
    action("menuManageMessages")->trigger();
    // Cancel after a Delete leaves all three messages in the file.
    QCOMPARE(LoadSavedMessages(TIniFile(SettingsFilePath())).size(), 3);

    // The keyboard alone: move "a" down, delete it, rename "b".
    bool checked = false;
    whenModal([&checked](QWidget *modal) {
        auto *list = modal->findChild<QListWidget *>(QStringLiteral("lstMessages"));
        // Focus reaches the list only after the dialog is shown, so the check is retried.
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->accessibleName(), QStringLiteral("Saved messages"));
        // Each button must have an accessible name or visible text; the object name tells which
        // one failed.
        for (QPushButton *b : modal->findChildren<QPushButton *>())
            QVERIFY2(!b->accessibleName().isEmpty() || !b->text().isEmpty(), qPrintable(b->objectName()));
        // Alt+Down moves "a" from row 0 to row 1, and the selection moves with it.
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(list->item(1)->text(), QStringLiteral("a"));
        QCOMPARE(list->currentRow(), 1);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->count(), 2);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentRow(), 0);
        // Queued before F2, because F2 opens the rename input modally from inside the key press.
        whenModal([](QWidget *input) { answerInput(input, QStringLiteral(" b = renamed ")); });
        QTest::keyClick(list, Qt::Key_F2);
        QCOMPARE(list->item(0)->text(), QStringLiteral(" b = renamed "));
        checked = true;
        QTest::keyClick(list, Qt::Key_Return);   // Enter is OK
    });
    action("menuManageMessages")->trigger();
    QVERIFY(checked);
    const QList<SavedMessage> now = LoadSavedMessages(TIniFile(SettingsFilePath()));
    QCOMPARE(now.size(), 2);
    QCOMPARE(now.at(0).name, QByteArray(" b = renamed "));
    // Renaming changes only the name; the stored text is still "b".
    QCOMPARE(now.at(0).draft.text, QByteArray("b"));
    QCOMPARE(now.at(1).name, QByteArray("c"));
    openMenu();
    QCOMPARE(action("menuSavedMessage1")->text(), QStringLiteral(" b = renamed "));
    // With two messages left no third item is built.
    QVERIFY(!action("menuSavedMessage3"));

    // Saving under a name in use asks first and keeps the place.
    setDraft(0, 2, false, "new c");
    whenModal([](QWidget *modal) {
        // Queued before the name is accepted, because accepting "c", a name in use, opens the
        // Yes/No question.
        whenModal([](QWidget *question) { static_cast<QMessageBox *>(question)->button(QMessageBox::Yes)->click(); });
        answerInput(modal, QStringLiteral("c"));
    });
    action("menuSaveMessageAs")->trigger();
    // "c" keeps its place at index 1 with the new draft, and QTRY allows the write to happen after
    // trigger returns.
    QTRY_COMPARE(LoadSavedMessages(TIniFile(SettingsFilePath())).at(1).draft, (ComposeDraft{"new c", 0, 2, false}));
}

void TestMessages::historySteppingLoadsTextAndSettings()
{
    QTcpServer server;
    connectTo(server);
    // connectTo reports its failures through QVERIFY, so the test stops here when it could not
    // connect.
    if (QTest::currentTestFailed())
        return;
    auto *box = child<QPlainTextEdit>("mmMessage");
    // Three drafts differing in text, type, header and per-line option, so each recall can be told
    // apart in full.
    const ComposeDraft sent[] = {{"first", 1, 1, true}, {"4142", 0, 2, false}, {"third\r\nline", 1, 0, false}};
    for (const ComposeDraft &d : sent) {
        m_ui.window->compose()->loadDraft(d);
        m_ui.window->btnSendPacketClick();
    }
    QCOMPARE(sendEntries(*m_ui.window), 3);
    setDraft(1, 2, true, "unsent");
    box->setFocus();

    // Ctrl+Up steps from the newest sent message backwards.
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(m_ui.window->compose()->draft(), sent[2]);
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(m_ui.window->compose()->draft(), sent[1]);
    QVERIFY(!child<QCheckBox>("cbHeaderSettings")->isEnabled());   // follows the loaded message type
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    // The second press is at the oldest entry and must leave the draft as it is.
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);   // no older one: stays
    QCOMPARE(m_ui.window->compose()->draft(), sent[0]);
    // Three steps forward pass sent[1] and sent[2] and return to the unsent draft, which was kept
    // with its settings.
    QTest::keyClick(box, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(m_ui.window->compose()->draft(), (ComposeDraft{"unsent", 1, 2, true}));

    // A recalled message edited and sent is a new entry; the one recalled stays as it was.
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, QStringLiteral("43"));
    m_ui.window->btnSendPacketClick();
    const QList<ComposeDraft> &entries = messages()->history().entries();
    // The edited send is added as a fourth entry, and entry 1 keeps its old text.
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(1), sent[1]);
    QCOMPARE(entries.at(3), (ComposeDraft{"414243", 0, 2, false}));
    // After sending, the first step back gives the newest entry, the edited one.
    QTest::keyClick(box, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(m_ui.window->compose()->draft().text, QByteArray("414243"));
}

void TestMessages::repeatedSend_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("20 at 0 ms") << 20 << 0;
    QTest::newRow("5 at 150 ms") << 5 << 150;
}

void TestMessages::repeatedSend()
{
    QFETCH(int, count);
    QFETCH(int, intervalMs);
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    // The connection connectTo opened, as the server accepted it.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QList<qint64> arrivals;   // ms since the start, per packet
    QByteArray received;
    QElapsedTimer clock;
    connect(peer.get(), &QTcpSocket::readyRead, this, [&] {
        received += peer->readAll();
        // Adds one arrival time for each whole packet received so far, so packets read together
        // share a time.
        while (arrivals.size() < received.size() / Packet16.size())
            arrivals.append(clock.elapsed());
    });
    // The hex text of Packet16, so each repetition sends those 16 bytes.
    setDraft(0, 0, false, Packet16.toHex());

    // Started just before sending, so arrival times count from the start.
    clock.start();
    sendRepeatedly(count, intervalMs);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), count * Packet16.size(), 10000);
    QCOMPARE(received, Packet16.repeated(count));
    QTRY_VERIFY(!messages()->repeatSender()->isRunning());
    QCOMPARE(messages()->repeatSender()->sentCount(), count);
    QCOMPARE(sendEntries(*m_ui.window), count);
    QVERIFY(m_ui.errors.isEmpty());
    // At 0 ms packets may arrive grouped, so only bytes and counts are checked for that row.
    if (intervalMs > 0) {
        for (qsizetype i = 1; i < arrivals.size(); ++i) {
            const qint64 gap = arrivals.at(i) - arrivals.at(i - 1);
            // 20 ms of slack below the interval: at 150 ms each gap must be at least 130 ms.
            QVERIFY2(gap >= intervalMs - 20, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
        }
        const qint64 span = arrivals.constLast() - arrivals.constFirst();
        // At most 400 ms of delay in all: 5 packets at 150 ms must span no more than 4 * 150 + 400
        // = 1000 ms.
        QVERIFY2(span <= (count - 1) * intervalMs + 400, qPrintable(QStringLiteral("span %1 ms").arg(span)));
    }
    // Nothing more follows the count: no timer is left to start a repetition.
    QVERIFY(!messages()->repeatSender()->isTicking());
    QCOMPARE(received.size(), count * Packet16.size());
}

void TestMessages::hundredThousandAtZeroInterval()
{
    constexpr int Count = 100000;
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QByteArray received;
    // Room for all 1,600,000 bytes up front.
    received.reserve(Count * Packet16.size());
    connect(peer.get(), &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    setDraft(0, 0, false, Packet16.toHex());

    QElapsedTimer clock;
    clock.start();
    sendRepeatedly(Count, 0);
    // Other events are handled between any two batches: a queued call runs at once, and a 5 ms
    // timer never waits long for its turn.
    qint64 sentWhenOtherWorkRan = -1;
    // Queued just after the run starts; the count sent when it runs shows how much went out before
    // the event loop got a turn.
    QTimer::singleShot(0, this, [&] { sentWhenOtherWorkRan = messages()->repeatSender()->sentCount(); });
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 worstStall = 0;
    QTimer probe;
    // restart returns the milliseconds since the last tick, so the largest of them is the longest
    // the timer waited.
    connect(&probe, &QTimer::timeout, this, [&] { worstStall = qMax(worstStall, sinceTick.restart()); });
    probe.start(5);
    // Up to 100 s for all the bytes, well above the time the run needs.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(Count) * Packet16.size(), 100000);
    probe.stop();
    qInfo("%d packets of 16 bytes in %lld ms, worst wait of a 5 ms timer %lld ms", Count, clock.elapsed(), worstStall);
    // At least one packet, and at most the first packet plus two batches, went out before the
    // queued call ran.
    QVERIFY2(sentWhenOtherWorkRan > 0 && sentWhenOtherWorkRan <= 1 + 2 * RepeatSender::BatchPackets,
             qPrintable(QString::number(sentWhenOtherWorkRan)));
    // Well above the 50 ms the window is held to, so a busy machine does not fail it; a repetition
    // loop that kept the event loop waiting would take seconds.
    QVERIFY2(worstStall < 500, qPrintable(QString::number(worstStall)));
    QVERIFY(received == Packet16.repeated(Count));
    QTRY_VERIFY(!messages()->repeatSender()->isRunning());
    // Even at this count each packet gets its own log entry.
    QCOMPARE(sendEntries(*m_ui.window), Count);
}

void TestMessages::stopEndsRepeats_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop Sending") << QStringLiteral("stop");
    QTest::newRow("Disconnect command") << QStringLiteral("disconnect");
    QTest::newRow("peer closes") << QStringLiteral("peer closes");
    QTest::newRow("peer resets") << QStringLiteral("peer resets");
}

void TestMessages::stopEndsRepeats()
{
    QFETCH(QString, how);
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QByteArray received;
    connect(peer.get(), &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    setDraft(0, 0, false, Packet16.toHex());

    // Count 0 means until stopped, at one packet every 20 ms.
    sendRepeatedly(0, 20);
    // Waits for three packets so the stop lands while the run is going.
    QTRY_VERIFY(received.size() >= 3 * Packet16.size());
    openMenu();
    // While repeating, Stop Sending is enabled and Send Repeatedly is not.
    QVERIFY(action("menuStopSending")->isEnabled());
    QVERIFY(!action("menuSendRepeatedly")->isEnabled());
    if (how == QLatin1String("stop")) {
        action("menuStopSending")->trigger();
    } else if (how == QLatin1String("disconnect")) {
        m_ui.window->menuDisConnectClick();
    } else {
        if (how == QLatin1String("peer resets"))
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1), peer->abort();
        else
            peer->close();
    }
    // Each way of ending must stop the run within 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(!messages()->repeatSender()->isRunning(), 2000);
    const qint64 sent = messages()->repeatSender()->sentCount();
    // The log must have exactly one entry per packet counted as sent, however the run ended.
    QCOMPARE(sendEntries(*m_ui.window), sent);
    QVERIFY(!messages()->repeatSender()->isTicking());
    // Only Stop Sending keeps the connection, so only there must every packet counted arrive and
    // the socket stay connected.
    if (how == QLatin1String("stop")) {
        QTRY_COMPARE(received.size(), sent * Packet16.size());
        QVERIFY(m_ui.window->socket()->IsConnected());
    }
    // None of the four ways may report an error.
    QVERIFY(m_ui.errors.isEmpty());
    openMenu();
    QVERIFY(!action("menuStopSending")->isEnabled());
}

void TestMessages::previewShownOnceBeforeTheFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
}

void TestMessages::previewShownOnceBeforeTheFirst()
{
    QFETCH(bool, confirm);
    QTcpServer server;
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QByteArray received;
    connect(peer.get(), &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    setDraft(0, 0, false, Packet16.toHex());
    // Turns on the preview before the first packet of a repeated send.
    child<QCheckBox>("cbPreviewFirst")->setChecked(true);
    int previews = 0;
    // Counts each time the confirmation dialog closes, so each preview shown is counted.
    connect(m_confirm.get(), &QDialog::finished, this, [&] { ++previews; });

    openMenu();
    whenModal([confirm](QWidget *modal) {
        modal->findChild<QSpinBox *>(QStringLiteral("spnCount"))->setValue(3);
        modal->findChild<QSpinBox *>(QStringLiteral("spnInterval"))->setValue(0);
        // Queued inside the repeat dialog's handler, because the preview opens only after that
        // dialog is accepted.
        whenModal([confirm](QWidget *preview) {
            preview->findChild<QPushButton *>(confirm ? QStringLiteral("btnSend") : QStringLiteral("btnCancel"))->click();
        });
        static_cast<QDialog *>(modal)->accept();
    });
    action("menuSendRepeatedly")->trigger();
    // The preview has run and closed before trigger returns.
    QCOMPARE(previews, 1);
    // Declining the preview sends nothing at all.
    const int expected = confirm ? 3 : 0;
    QTRY_VERIFY(!messages()->repeatSender()->isRunning());
    QTRY_COMPARE(received.size(), expected * Packet16.size());
    QCOMPARE(sendEntries(*m_ui.window), expected);
    // Still one after the last packet, so no repetition after the first showed the preview.
    QCOMPARE(previews, 1);
}

QTEST_MAIN(TestMessages)
#include "test_messages.moc"
