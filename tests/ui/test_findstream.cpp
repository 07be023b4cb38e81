#include "log/findbar.h"
#include "log/logview.h"
#include "ui/UMain.h"

#include "mainwindowfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace velmora;

namespace {

// Where each RECV entry's head stands in the log.
QList<qint64> heads(const QByteArray &log)
{
    QList<qint64> at;
    for (qsizetype i = log.indexOf("RECV From"); i >= 0; i = log.indexOf("RECV From", i + 1))
        at.append(i);
    return at;
}

} // namespace

// Find in the main window's log while a loopback server streams data into it: every append moves the caret
// to the end and drops the selection, and Find Next must still go on from the match it found.
class TestFindStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stepsThroughEveryMatchWhileStreaming();

private:
    MainWindowFixture m_ui;
    QTcpServer m_server;
};

void TestFindStream::init()
{
    m_ui.open();
}

void TestFindStream::cleanup()
{
    m_server.close();
    m_ui.close();
    QVERIFY2(m_ui.errors.isEmpty(), qPrintable(m_ui.errors.join(u'\n')));
}

void TestFindStream::stepsThroughEveryMatchWhileStreaming()
{
    m_ui.connectTo(m_server);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<QTcpSocket> peer(m_server.nextPendingConnection());
    qint64 sent = 0;
    QTimer stream;
    connect(&stream, &QTimer::timeout, peer.get(), [&] { sent += peer->write(QByteArray(24, 'x')); });
    stream.start(3);

    LogView *log = m_ui.window->log();
    QTRY_VERIFY(heads(log->text()).size() >= 3);
    log->showFind();
    QLineEdit *what = log->findBar()->findChild<QLineEdit *>();
    const auto *status = log->findBar()->findChild<QLabel *>(QStringLiteral("findStatus"));
    QTest::keyClicks(what, QStringLiteral("RECV From"));

    // Each step waits for entries to land after the last find, so the caret is back at the end with no
    // selection. The first find starts there and wraps to the first entry; after that none may wrap.
    constexpr int StreamedSteps = 20;
    qint64 shownRow = -1;
    LogSearch::Match previous;
    int k = 0;
    for (; k < StreamedSteps; ++k) {
        const qint64 size = log->document().size();
        QTRY_VERIFY(log->document().size() > size && heads(log->text()).size() > k + 1);
        QCOMPARE(log->caretPosition(), log->document().size());
        QCOMPARE(log->selectionStart(), log->selectionEnd());
        if (k > 0) {
            // Entries arrived while the match was shown: it is still held, and the view stayed on it.
            QCOMPARE(log->findMatch().position, previous.position);
            QCOMPARE(log->firstVisibleRow(), shownRow);
            QVERIFY(!log->cellRect(previous.position).isNull());
        }
        QTest::keyClick(what, Qt::Key_F3);
        QTRY_VERIFY(!log->isSearching());
        previous = log->findMatch();
        QCOMPARE(previous.position, heads(log->text()).at(k));
        QCOMPARE(previous.length, qint64(9));
        QCOMPARE(status->text(), k == 0 ? QStringLiteral("Wrapped around") : QString());
        shownRow = log->firstVisibleRow();
    }

    // The stream ends; the steps go on through the rest, and only the one past the last wraps around.
    stream.stop();
    QTRY_COMPARE(log->document().dumpByteCount(), sent);
    const QList<qint64> all = heads(log->text());
    QVERIFY(all.size() > k);
    for (; k < all.size(); ++k) {
        QTest::keyClick(what, Qt::Key_F3);
        QTRY_VERIFY(!log->isSearching());
        QCOMPARE(log->findMatch().position, all.at(k));
        QCOMPARE(status->text(), QString());
    }
    QTest::keyClick(what, Qt::Key_F3);
    QTRY_VERIFY(!log->isSearching());
    QCOMPARE(log->findMatch().position, all.first());
    QCOMPARE(status->text(), QStringLiteral("Wrapped around"));
}

QTEST_MAIN(TestFindStream)
#include "test_findstream.moc"
