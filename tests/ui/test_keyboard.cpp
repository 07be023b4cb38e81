#include "log/logstore.h"
#include "log/logview.h"
#include "session/connectioncontroller.h"
#include "ui/customcrcdialog.h"
#include "ui/listendialog.h"
#include "ui/messagesdialog.h"
#include "ui/repeatdialog.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/composepanel.h"
#include "ui/messageedit.h"

#include "mainwindowfixture.h"
#include "modal.h"

#include <QAccessible>
#include <QAction>
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace velmora;

namespace {

// The disk blocks of the log files this process holds open in `folder`.
qint64 diskBytesIn(const QString &folder)
{
    qint64 total = 0;
    const QDir fdDir(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fdDir.entryList(QDir::Files | QDir::System)) {
        if (!QFile::symLinkTarget(fdDir.filePath(name)).startsWith(folder + QLatin1Char('/')))
            continue;
        struct stat st {};
        if (::fstat(name.toInt(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

// A port nothing listens on now.
quint16 closedPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
}

} // namespace

// The window by keyboard alone: the menus' access keys and shortcut keys, Ctrl+Return in the message box,
// and what two of those keys run: Reconnect and Clear Log.
class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void accessKeysOpenMenus_data();
    void accessKeysOpenMenus();
    void accessKeysDistinctInDialogs_data();
    void accessKeysDistinctInDialogs();
    void comboBoxesNamedByLabels_data();
    void comboBoxesNamedByLabels();
    void ctrlSSavesDump_data();
    void ctrlSSavesDump();
    void ctrlReturnSends_data();
    void ctrlReturnSends();
    void reconnect_data();
    void reconnect();
    void clearLogUndoesAndGivesSpaceBack();

private:
    template <typename T> T *child(const char *name) const
    {
        return m_ui.window->findChild<T *>(QString::fromLatin1(name));
    }
    QString logText() const { return QString::fromLatin1(m_ui.window->log()->text()); }
    // Runs Connect and answers its dialog with 127.0.0.1 and the port.
    void connectByDialog(quint16 port);

    std::unique_ptr<TfrmConnect> m_connect;
    MainWindowFixture m_ui;
};

void TestKeyboard::init()
{
    m_connect = std::make_unique<TfrmConnect>();
    m_ui.open(m_connect.get());
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
}

void TestKeyboard::cleanup()
{
    m_ui.close();
    m_connect.reset();
}

void TestKeyboard::connectByDialog(quint16 port)
{
    whenModal([port](QWidget *dialog) {
        auto *host = dialog->findChild<QComboBox *>(QStringLiteral("cbHost"));
        auto *user = dialog->findChild<QComboBox *>(QStringLiteral("cbUser"));
        host->setCurrentText(QString());
        QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
        user->setCurrentText(QString());
        QTest::keyClicks(user, QString::number(port));
        dialog->findChild<QPushButton *>(QStringLiteral("btnLogin"))->click();
    });
    child<QAction>("menuConnect")->trigger();
}

void TestKeyboard::accessKeysOpenMenus_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << QStringLiteral("menuFile") << QStringLiteral("File");
    QTest::newRow("Alt+C") << int(Qt::Key_C) << QStringLiteral("menuConnection") << QStringLiteral("Connection");
    QTest::newRow("Alt+V") << int(Qt::Key_V) << QStringLiteral("menuView") << QStringLiteral("View");
    QTest::newRow("Alt+M") << int(Qt::Key_M) << QStringLiteral("menuMessages") << QStringLiteral("Messages");
}

void TestKeyboard::accessKeysOpenMenus()
{
    QFETCH(int, key);
    QFETCH(QString, menu);
    QFETCH(QString, title);
    auto *popup = m_ui.window->findChild<QMenu *>(menu);
    QVERIFY(popup);
    m_ui.window->compose()->message()->setFocus();
    QTest::keyClick(m_ui.window->compose()->message(), Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QVERIFY(m_ui.window->compose()->message()->toPlainText().isEmpty());

    // A screen reader hears the captions without the access key's mark, and each item's key.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(m_ui.window->menuBar());
    QStringList titles;
    for (int i = 0; i < bar->childCount(); ++i)
        titles << bar->child(i)->text(QAccessible::Name);
    QVERIFY2(titles.contains(title), qPrintable(titles.join(QLatin1Char(','))));
    QAccessibleInterface *items = QAccessible::queryAccessibleInterface(popup);
    QVERIFY(items->childCount() > 0);
    for (int i = 0; i < items->childCount(); ++i) {
        QAccessibleInterface *item = items->child(i);
        const QAction *action = popup->actions().at(i);
        if (action->isSeparator())
            continue;
        QString caption = action->text();
        caption.remove(QRegularExpression(QStringLiteral("&(?!&)"))).replace(QStringLiteral("&&"), QStringLiteral("&"));
        QCOMPARE(item->text(QAccessible::Name), caption);
        if (!action->shortcut().isEmpty())
            QCOMPARE(item->text(QAccessible::Accelerator), action->shortcut().toString(QKeySequence::PortableText));
    }
}

void TestKeyboard::accessKeysDistinctInDialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Custom CRC") << QStringLiteral("Custom CRC");
    QTest::newRow("Manage Messages") << QStringLiteral("Manage Messages");
    QTest::newRow("Send Repeatedly") << QStringLiteral("Send Repeatedly");
}

// No two controls of a dialog share an access key. Where OK and Cancel are the desktop's own buttons, those
// that mark one on them (GNOME's "_OK", "_Cancel") take the first letter: the dialog's keys keep clear.
void TestKeyboard::accessKeysDistinctInDialogs()
{
    QFETCH(QString, dialog);
    std::unique_ptr<QDialog> shown;
    if (dialog == QLatin1String("Custom CRC"))
        shown = std::make_unique<CustomCrcDialog>();
    else if (dialog == QLatin1String("Manage Messages"))
        shown = std::make_unique<MessagesDialog>(QList<SavedMessage>());
    else
        shown = std::make_unique<RepeatDialog>();
    QMap<QString, QString> keys;
    QStringList clashes;
    const auto take = [&](const QString &text) {
        const QString key = QKeySequence::mnemonic(text).toString();
        if (key.isEmpty())
            return;
        if (keys.contains(key))
            clashes << QStringLiteral("%1: %2 and %3").arg(key, keys.value(key), text);
        keys.insert(key, text);
    };
    for (const QLabel *label : shown->findChildren<QLabel *>())
        take(label->text());
    for (QAbstractButton *button : shown->findChildren<QAbstractButton *>()) {
        const bool standard = qobject_cast<QDialogButtonBox *>(button->parentWidget())
            && static_cast<QDialogButtonBox *>(button->parentWidget())->standardButton(button) != QDialogButtonBox::NoButton;
        take(standard && !button->text().contains(QLatin1Char('&')) ? QLatin1Char('&') + button->text() : button->text());
    }
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
}

void TestKeyboard::comboBoxesNamedByLabels_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("label");
    QTest::newRow("Send to") << QStringLiteral("cbSendTo") << QStringLiteral("Send to");
    QTest::newRow("Connect: host") << QStringLiteral("cbHost") << QStringLiteral("Host");
    QTest::newRow("Connect: port") << QStringLiteral("cbUser") << QStringLiteral("Port");
    QTest::newRow("Listen: address") << QStringLiteral("cbListenAddress") << QStringLiteral("Address:");
    QTest::newRow("Custom CRC: width") << QStringLiteral("cbCrcWidth") << QStringLiteral("Width:");
}

// On Linux a combo box's accessible name is its current item: what the box is for reaches assistive
// technology through the label that names it.
void TestKeyboard::comboBoxesNamedByLabels()
{
    QFETCH(QString, box);
    QFETCH(QString, label);
    ListenDialog listen;
    CustomCrcDialog crc;
    QWidget *found = nullptr;
    for (const QWidget *root : std::initializer_list<const QWidget *>{m_ui.window.get(), m_connect.get(), &listen, &crc})
        found = found ? found : root->findChild<QComboBox *>(box);
    QVERIFY(found);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(found);
    QStringList labels;
    for (const auto &[other, relation] : a->relations(QAccessible::Label))
        labels << other->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{label});
}

void TestKeyboard::ctrlSSavesDump_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the log") << QStringLiteral("mmLog");
    QTest::newRow("in the message box") << QStringLiteral("mmMessage");
}

void TestKeyboard::ctrlSSavesDump()
{
    QFETCH(QString, focus);
    m_ui.window->AddLog("entry");
    QWidget *target = m_ui.window->findChild<QWidget *>(focus);
    target->setFocus();
    QString asked;
    whenModal([&asked](QWidget *dialog) {
        asked = dialog->windowTitle();
        static_cast<QDialog *>(dialog)->reject();
    });
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(asked, QStringLiteral("Save TCP Dump data to file"));
    QVERIFY(m_ui.errors.isEmpty());
}

void TestKeyboard::ctrlReturnSends_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void TestKeyboard::ctrlReturnSends()
{
    QFETCH(int, key);
    QPlainTextEdit *message = m_ui.window->compose()->message();
    message->setFocus();
    QTest::keyClicks(message, QStringLiteral("4142"));
    // Disconnected, Send is off and so is the key: nothing is sent, nothing is reported.
    QTest::keyClick(message, Qt::Key(key), Qt::ControlModifier);
    QVERIFY(!logText().contains(QStringLiteral("SEND")));
    QVERIFY(m_ui.errors.isEmpty());

    QTcpServer server;
    m_ui.connectTo(server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    m_ui.window->timerUglyMethodTimer();
    QTest::keyClick(message, Qt::Key(key), Qt::ControlModifier);
    QByteArray received;
    QTRY_COMPARE(received += peer->readAll(), QByteArray("AB"));
    QCOMPARE(message->toPlainText(), QStringLiteral("4142"));
    QCOMPARE(logText().count(QStringLiteral("SEND")), 1);

    // The key belongs to the message box: in the log it sends nothing.
    m_ui.window->log()->setFocus();
    QTest::keyClick(m_ui.window->log(), Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(logText().count(QStringLiteral("SEND")), 1);
}

void TestKeyboard::reconnect_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the peer closed") << QStringLiteral("peer");
    QTest::newRow("the user disconnected") << QStringLiteral("user");
    QTest::newRow("the attempt was refused") << QStringLiteral("refused");
}

void TestKeyboard::reconnect()
{
    QFETCH(QString, end);
    auto *command = child<QAction>("menuReconnect");
    QCOMPARE(command->shortcut(), QKeySequence(Qt::Key_F5));
    // Nothing to connect to again yet.
    QVERIFY(!command->isEnabled());
    QTest::keyClick(m_ui.window.get(), Qt::Key_F5);
    QVERIFY(!m_ui.window->socket()->IsConnecting() && !m_ui.window->socket()->IsConnected());

    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    if (end == QLatin1String("refused")) {
        const quint16 port = closedPort();
        connectByDialog(port);
        QTRY_VERIFY(logText().contains(QStringLiteral("Connection refused; 127.0.0.1:%1").arg(port)));
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connectByDialog(server.serverPort());
        // Under way, and then connected: nothing to connect again.
        QVERIFY(!command->isEnabled());
        QTRY_VERIFY(m_ui.window->socket()->IsConnected() && server.hasPendingConnections());
        peer.reset(server.nextPendingConnection());
        m_ui.window->timerUglyMethodTimer();
        QVERIFY(!command->isEnabled());
        if (end == QLatin1String("peer"))
            peer->disconnectFromHost();
        else
            child<QAction>("menuConnect")->trigger();
        QTRY_VERIFY(!m_ui.window->socket()->IsConnected());
    }
    QTRY_VERIFY(command->isEnabled());

    // Listening and connecting out exclude each other.
    QVERIFY(m_ui.window->connections()->listen(QStringLiteral("127.0.0.1"), 0));
    m_ui.window->timerUglyMethodTimer();
    QVERIFY(!command->isEnabled());
    m_ui.window->connections()->stopListening();
    m_ui.window->timerUglyMethodTimer();
    QVERIFY(command->isEnabled());

    // The window has the focus again once the Connect dialog is gone, as a window manager gives it back.
    QApplication::setActiveWindow(m_ui.window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_ui.window.get()));
    const int connectedBefore = logText().count(QStringLiteral("Socket connected."));
    QTest::keyClick(m_ui.window.get(), Qt::Key_F5);
    QVERIFY(!command->isEnabled());   // at once: a second F5 does not start the attempt over
    QTRY_VERIFY(m_ui.window->socket()->IsConnected() && server.hasPendingConnections());
    QTRY_COMPARE(logText().count(QStringLiteral("Socket connected. RemoteIP: 127.0.0.1, RemotePort: %1")
                                     .arg(server.serverPort())),
                 connectedBefore + 1);
    QVERIFY(m_ui.errors.isEmpty());
}

void TestKeyboard::clearLogUndoesAndGivesSpaceBack()
{
    LogView *log = m_ui.window->log();
    // Enough for several of the store's file pages; small entries go to the file, as received data does.
    constexpr int Entries = 8192;
    const QByteArray bytes(8192, '\x5A');
    for (int i = 0; i < Entries; ++i)
        m_ui.window->AddLogDump("RECV " + QByteArray::number(i), bytes);
    const QString folder = LogStore::folder();
    const qint64 full = diskBytesIn(folder);
    QVERIFY2(full >= qint64(Entries) * bytes.size(), qPrintable(QString::number(full)));
    const qint64 size = log->document().size();
    const QByteArray head = log->document().mid(0, 4096);
    const QByteArray tail = log->document().mid(size - 4096, 4096);

    auto *clear = child<QAction>("menuClearLog");
    clear->trigger();
    QCOMPARE(log->document().size(), qint64(0));
    QVERIFY(log->hasFocus());
    // Undo holds what was cleared: its space stays taken.
    QVERIFY(diskBytesIn(folder) >= full);

    // Entries that came after the clear stay after its undo.
    m_ui.window->AddLog("after");
    const QByteArray after = log->text();
    QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(log->document().size(), size + after.size());
    QCOMPARE(log->document().mid(0, 4096), head);
    QCOMPARE(log->document().mid(size - 4096, 4096), tail);
    QCOMPARE(log->document().mid(size, after.size()), after);
    QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(log->text(), after);

    // The next clear lets the first one go: its pages return to the disk. What stays is the store's
    // current page, of 16 MiB at most.
    clear->trigger();
    QVERIFY(log->text().isEmpty());
    QTRY_VERIFY2(diskBytesIn(folder) <= LogStore::MaxPageSize + 1024 * 1024, qPrintable(QString::number(diskBytesIn(folder))));
    // Undo now reaches back to what the second clear took, and no further.
    QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(log->text(), after);
    QVERIFY(!log->isUndoAvailable());
    QVERIFY(m_ui.errors.isEmpty());
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
