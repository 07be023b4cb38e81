/*
 * Tests the File menu's Save Capture... item through a MainWindowFixture that init opens and
 * cleanup closes around each case, so every case starts with a fresh window. One case drives the
 * menu by keyboard or by mouse, fills the file dialog from a handler that whenModal runs once the
 * dialog is up, and reads the saved file back with tshark. The other starts a long save, triggers
 * the item again to get the busy message, and closes the window while a timer presses Cancel on
 * the progress dialog.
 */
#include "log/logview.h"
#include "ui/UMain.h"

#include "mainwindowfixture.h"
#include "modal.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace velmora;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, so the later comparison with the old
    // content fails instead of the helper failing on its own.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the server sent, as tshark's Follow TCP Stream shows the second node's bytes.
QByteArray serverBytes(const QString &file)
{
    QProcess p;
    // The follow,tcp,raw,0 statistic prints the first TCP stream's bytes as hex, and the run is
    // given up to a minute to finish.
    p.start(QStringLiteral("tshark"), {QStringLiteral("-r"), file, QStringLiteral("-q"), QStringLiteral("-z"),
                                       QStringLiteral("follow,tcp,raw,0")});
    // A failed or hung run returns a marker text, so the comparison shows that tshark failed
    // rather than an empty stream.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "<tshark failed>";
    QByteArray bytes;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        // Lines without the leading tab are skipped; each tab line's trimmed hex is decoded and
        // appended in the order printed.
        if (line.startsWith('\t'))
            bytes += QByteArray::fromHex(line.trimmed());
    }
    return bytes;
}

} // namespace

class TestSaveCapture : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_ui.open(); }
    void cleanup() { m_ui.close(); }
    void menuItem_data();
    void menuItem();
    void cancelledWhileClosing();

private:
    MainWindowFixture m_ui;
};

void TestSaveCapture::menuItem_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("keyboard") << true;
    QTest::newRow("mouse") << false;
}

// File > Save Capture... after Save Dump, by its access key or by clicks; the name gets ".pcapng" and the
// file holds what the server sent.
void TestSaveCapture::menuItem()
{
    QFETCH(bool, keyboard);
    QTcpServer server;
    m_ui.connectTo(server);
    // A failed check inside connectTo only returns from that helper, so the case stops here
    // itself.
    if (QTest::currentTestFailed())
        return;
    QTcpSocket *peer = server.nextPendingConnection();
    peer->write("answer from the server");
    // 22 is the length of "answer from the server"; its log entry shows the bytes arrived before
    // anything is saved.
    QTRY_VERIFY(m_ui.window->log()->text().contains("Length=22"));

    auto *file = m_ui.window->findChild<QMenu *>(QStringLiteral("menuFile"));
    auto *item = m_ui.window->findChild<QAction *>(QStringLiteral("menuSaveCapture"));
    QVERIFY(file && item);
    // Save Capture must sit directly after Save Dump in the File menu.
    QCOMPARE(file->actions().indexOf(item), file->actions().indexOf(m_ui.window->findChild<QAction *>(QStringLiteral("menuSaveDump"))) + 1);
    QCOMPARE(item->text(), QStringLiteral("Save &Capture..."));

    QTemporaryDir dir;
    QString title;
    QStringList filters;
    // The handler records the title and filters for checks after the dialog is gone, types a name
    // without extension so the added ".pcapng" can be checked, and accepts by Return or by the
    // Save button.
    whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->setDirectory(dir.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name->clear();
        QTest::keyClicks(name, QStringLiteral("session"));
        if (keyboard) {
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QPushButton *save = buttons->button(QDialogButtonBox::Save);
            QTest::mouseClick(save, Qt::LeftButton);
        }
    });
    if (keyboard) {
        // Focus goes to the log first so that Alt+F reaches the main window's menu bar; C is the
        // access key in "Save &Capture...".
        m_ui.window->log()->setFocus();
        QTest::keyClick(m_ui.window->log(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        QTest::keyClick(file, Qt::Key_C);
    } else {
        QMenuBar *bar = m_ui.window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        QTRY_VERIFY(file->isVisible());
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(item).center());
    }
    const QString saved = dir.filePath(QStringLiteral("session.pcapng"));
    // Both the file's existence and the end of saving are awaited before the file is read.
    QTRY_VERIFY(QFile::exists(saved) && !m_ui.window->isSavingDump());
    QCOMPARE(title, QStringLiteral("Save Capture"));
    QCOMPARE(filters, QStringList(QStringLiteral("pcapng capture (*.pcapng)")));
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(QLatin1Char('\n'))));
    QCOMPARE(serverBytes(saved), QByteArray("answer from the server"));
}

// Closing the window waits for the capture; Cancel there keeps the old file and leaves nothing behind.
void TestSaveCapture::cancelledWhileClosing()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.pcapng"));
    {
        // Content that a cancelled save must leave as it was.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old capture");
    }
    // 64 dumps of 4 MiB, 256 MiB in all, keep the save running while the steps below happen.
    const QByteArray bytes(4 * 1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        m_ui.window->AddLogDump("RECV From=(1.2.3.4:5) To=(6.7.8.9:10) Length=4194304", bytes);
    whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(target);
        static_cast<QDialog *>(dialog)->accept();
    });
    m_ui.window->findChild<QAction *>(QStringLiteral("menuSaveCapture"))->trigger();
    // The save is still running after the trigger returns, so a second trigger gets the busy
    // message.
    QVERIFY(m_ui.window->isSavingDump());
    m_ui.window->findChild<QAction *>(QStringLiteral("menuSaveCapture"))->trigger();
    QCOMPARE(m_ui.errors, QStringList(QStringLiteral("A capture is still being saved. Wait until it is done, then save again.")));

    auto *progress = m_ui.window->findChild<QProgressDialog *>(QStringLiteral("pdSaveCapture"));
    QVERIFY(progress);
    bool shownWhileClosing = false;
    // Closing waits for the capture, so the check and the Cancel click run from a zero-delay timer
    // while close is waiting; shownWhileClosing records that the progress dialog was up mid-save.
    QTimer::singleShot(0, progress, [&] {
        shownWhileClosing = progress->isVisible() && m_ui.window->isSavingDump();
        progress->findChild<QPushButton *>()->click();
    });
    m_ui.window->close();
    QVERIFY(shownWhileClosing);
    QVERIFY(!m_ui.window->isSavingDump());
    QCOMPARE(fileBytes(target), QByteArray("old capture"));
    // Only the target is left in the folder, hidden files included, so no partial file remains.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("big.pcapng")));
}

QTEST_MAIN(TestSaveCapture)
#include "test_savecapture.moc"
