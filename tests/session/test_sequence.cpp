/*
 * Drives the sequence parser and runner against loopback peers and checks what they log. Each test
 * gets a fresh LogDocument, a ConnectionController over it and a SequenceRunner over that. These
 * are built in init and torn down in reverse order in cleanup. The runner looks saved messages up
 * in m_messages through a lambda, so a test may add one after init. connectToEcho links the
 * controller to m_server and, if asked, makes the accepted socket write back what it reads. Log
 * text is read back through entries and sequenceEntries, and any message sent to the error
 * reporter fails the test in cleanup.
 */
#include "core/errors.h"
#include "log/logdocument.h"
#include "session/connectioncontroller.h"
#include "session/sequencerunner.h"
#include "session/sequencescript.h"

#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace velmora;

// Registers SequenceLineError with the meta-type system so parseErrors_data can use it as a column
// type.
Q_DECLARE_METATYPE(velmora::SequenceLineError)

namespace {

// Returns the text after each line's leading bracketed part and space, trimmed, in log order;
// lines that do not start that way are skipped. The log is read as Latin-1, so every byte maps to
// one character whatever the dumped data holds.
QStringList entries(const LogDocument &log)
{
    QStringList out;
    // MultilineOption makes ^ and $ match at each line break, so one globalMatch walks every line;
    // being static, the expression is compiled once for all calls.
    static const QRegularExpression entry(QStringLiteral("^\\[[^\\]]*\\] (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(QString::fromLatin1(log.text())); it.hasNext();)
        out << it.next().captured(1).trimmed();
    return out;
}

// The sequence's own entries, in order.
QStringList sequenceEntries(const LogDocument &log)
{
    // Keeps only lines beginning with "Sequence ", which drops the SEND, RECV and connection
    // entries around them.
    return entries(log).filter(QRegularExpression(QStringLiteral("^Sequence ")));
}

// Name check handed to ParseSequence: it admits just the two names init puts in m_messages, so any
// other name is a parse error, as in the "unknown message" row.
bool known(const QByteArray &name)
{
    return name == "Login" || name == "Ping";
}

} // namespace

// QTest calls init before and cleanup after each slot, so the members below start fresh every time
// except m_server, which cleanup closes so the next test can listen again.
class TestSequence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parseErrors_data();
    void parseErrors();
    void parsesTheSteps();
    void passesAgainstAnEchoServer();
    void failures_data();
    void failures();
    void disconnectInTheMiddleFails();
    void chosenClientLeavingFails();
    void stopEndsItAndOnlyOneRuns();
    void sendsInARowGoOutInOrder();
    void slowPeerHoldsTheSendsBack();

private:
    void connectToEcho(bool echo);

    std::unique_ptr<LogDocument> m_log;
    std::unique_ptr<ConnectionController> m_connections;
    std::unique_ptr<SequenceRunner> m_runner;
    // Saved messages by name. The runner's lookup reads this map when a step runs, so a name
    // missing here at that point fails the send even if the script parsed.
    QMap<QByteArray, ComposeDraft> m_messages;
    QTcpServer m_server;
    // Server side of the controller's connection, set by connectToEcho; tests that never call it
    // must not touch it.
    QTcpSocket *m_peer = nullptr;
    // Messages sent to the error reporter during one test; cleanup fails the test if any arrived.
    QStringList m_reported;
};

void TestSequence::init()
{
    m_reported.clear();
    // Installed before the controller and runner are built, so anything they report from the start
    // is caught.
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_log = std::make_unique<LogDocument>();
    m_connections = std::make_unique<ConnectionController>(*m_log);
    // One message as ASCII text and one as hex; sendsInARowGoOutInOrder tells their SEND entries
    // apart by Length=5 and Length=4.
    m_messages = {{"Login", ComposeDraft{"LOGIN", AsciiString, NoHeader, false, {}}},
                  {"Ping", ComposeDraft{"0002AA01", HexString, NoHeader, false, {}}}};
    // contains is checked first because value() alone would hand back a default-built draft for a
    // missing name instead of nullopt.
    m_runner = std::make_unique<SequenceRunner>(*m_connections, [this](const QByteArray &name) -> std::optional<ComposeDraft> {
        if (!m_messages.contains(name))
            return std::nullopt;
        return m_messages.value(name);
    });
}

void TestSequence::cleanup()
{
    // Destroyed in the reverse of construction, as each was built from a reference to the next.
    m_runner.reset();
    m_connections.reset();
    m_log.reset();
    m_server.close();
    m_peer = nullptr;
    // Checked after teardown so that errors reported while the objects are destroyed fail the test
    // as well.
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

// Listens on a free loopback port, has the controller connect, and waits until both ends see the
// link. A failed QVERIFY here only returns from this helper, hence the currentTestFailed checks in
// the callers.
void TestSequence::connectToEcho(bool echo)
{
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    m_connections->connectTo(QStringLiteral("127.0.0.1"), m_server.serverPort());
    QTRY_VERIFY(m_server.hasPendingConnections());
    m_peer = m_server.nextPendingConnection();
    QTRY_VERIFY(m_connections->isConnected());
    if (echo) {
        QTcpSocket *peer = m_peer;
        // The socket is also the connection's context, so the echo goes away with it.
        connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
    }
}

void TestSequence::parseErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<SequenceLineError>("error");
    QTest::newRow("unknown message") << QByteArray("wait 1\nsend \"Logn\"") << SequenceLineError{2, "unknown message \"Logn\""};
    QTest::newRow("bad hex pair") << QByteArray("expect start \"00 0G\" within 10") << SequenceLineError{1, "bad hex pair \"0G\""};
    QTest::newRow("bad regex") << QByteArray("expect regex \"(\" within 10")
                               << SequenceLineError{1, "bad regular expression: missing closing parenthesis at character 2"};
    QTest::newRow("unknown step") << QByteArray("# c\n\nsleep 10") << SequenceLineError{3, "unknown step \"sleep\""};
    QTest::newRow("missing quote") << QByteArray("send \"Login") << SequenceLineError{1, "missing closing quote"};
    QTest::newRow("name not quoted") << QByteArray("send Login") << SequenceLineError{1, "expected: send \"<saved message>\""};
    QTest::newRow("negative wait") << QByteArray("wait -1") << SequenceLineError{1, "expected: wait <0 to 3600000 ms>"};
    QTest::newRow("expect without within") << QByteArray("expect equal \"00\" 10")
                                           << SequenceLineError{1, "expected: expect equal|start|contain|regex \"<pattern>\" within <ms>"};
    // The repeat is step 2 itself, so going back to step 2 is refused: the target must come before
    // the repeat.
    QTest::newRow("repeat forward") << QByteArray("wait 1\nrepeat 2 3")
                                    << SequenceLineError{2, "repeat goes back to a step before it, not step 2"};
}

void TestSequence::parseErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(SequenceLineError, error);
    // Any parse error makes the script not runnable, and start refuses it, returning false.
    const SequenceScript script = ParseSequence(text, known);
    QCOMPARE(script.errors, QList<SequenceLineError>{error});
    QVERIFY(!script.runnable());
    QVERIFY(!m_runner->start("x", script));
}

void TestSequence::parsesTheSteps()
{
    const SequenceScript script = ParseSequence("send \"Login\"   # a saved message\r\n"
                                                "WAIT 500\n"
                                                "\n"
                                                "expect start \"00 02 ?? 01\" within 2000\n"
                                                "expect regex \"OK \\\"[0-9]+\" within 1000\n"
                                                "repeat 2 10 # back to step 2\n", known);
    QVERIFY(script.errors.isEmpty());
    QCOMPARE(script.steps.size(), 5);
    QCOMPARE(script.steps.at(0).message, QByteArray("Login"));
    QCOMPARE(script.steps.at(1).ms, 500);
    QCOMPARE(script.steps.at(2).line, 4);
    QVERIFY(script.steps.at(2).pattern.matches(QByteArray::fromHex("0002FF01")));
    // The escaped quote in the script is a literal quote inside the expression.
    QVERIFY(script.steps.at(3).pattern.matches("OK \"12"));
    // target counts steps from 1, here the WAIT; times is how many more passes it makes, as the
    // echo test's "repeat 3 2" giving three passes shows.
    QCOMPARE(script.steps.at(4).target, 2);
    QCOMPARE(script.steps.at(4).times, 10);
}

// The repeat goes back to step 3, so steps 3 to 5 run three times while steps 1 and 2 run once.
// The pass entry still says six steps, the script's length rather than the count executed.
void TestSequence::passesAgainstAnEchoServer()
{
    connectToEcho(true);
    if (QTest::currentTestFailed())
        return;
    const SequenceScript script = ParseSequence("send \"Login\"\n"
                                                "expect equal \"4C 4F 47 49 4E\" within 2000\n"
                                                "send \"Ping\"\n"
                                                "expect start \"00 02 ?? 01\" within 2000\n"
                                                "wait 1\n"
                                                "repeat 3 2\n", known);
    QVERIFY(script.runnable());
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("Login", script));
    QTRY_COMPARE(finished.size(), 1);
    // The first argument of finished is whether the sequence passed; on failure the message shows
    // the runner's entries.
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(sequenceEntries(*m_log).join(QLatin1Char('\n'))));
    QStringList got = sequenceEntries(*m_log);
    QVERIFY(!got.isEmpty());
    const QString last = got.takeLast();
    // The elapsed time varies, so only its form, seconds with two decimals, is checked.
    QVERIFY2(QRegularExpression(QStringLiteral("^Sequence \"Login\" passed \\(6 steps, \\d+\\.\\d\\d s\\)$")).match(last).hasMatch(),
             qPrintable(last));
    // Step 2 is met once (the echo of the login); step 4 three times, once more for each repeat.
    QCOMPARE(got, (QStringList{QStringLiteral("Sequence \"Login\" started"),
                               QStringLiteral("Sequence \"Login\" step 2: received"),
                               QStringLiteral("Sequence \"Login\" step 4: received"),
                               QStringLiteral("Sequence \"Login\" step 4: received"),
                               QStringLiteral("Sequence \"Login\" step 4: received")}));
    QVERIFY(!m_runner->isRunning());
}

// Every row fails at a known step. The script is parsed with an accept-all name check, so "Gone"
// passes parsing but is missing from m_messages when its step runs.
void TestSequence::failures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("expect times out") << QByteArray("send \"Login\"\nexpect contain \"00\" within 50") << true
                                      << QStringList{QStringLiteral("Sequence \"S\" started"), QStringLiteral("Sequence \"S\" step 2: nothing matched within 50 ms"),
                                                     QStringLiteral("Sequence \"S\" failed at step 2")};
    QTest::newRow("saved message gone") << QByteArray("wait 0\nsend \"Gone\"") << true
                                        << QStringList{QStringLiteral("Sequence \"S\" started"), QStringLiteral("Sequence \"S\" failed at step 2")};
    QTest::newRow("saved message gone after sends") << QByteArray("send \"Login\"\nsend \"Ping\"\nsend \"Gone\"") << true
                                                    << QStringList{QStringLiteral("Sequence \"S\" started"), QStringLiteral("Sequence \"S\" failed at step 3")};
    // With no connection the first send fails, yet the started entry is still logged before the
    // failure.
    QTest::newRow("not connected") << QByteArray("send \"Login\"") << false
                                   << QStringList{QStringLiteral("Sequence \"S\" started"), QStringLiteral("Sequence \"S\" failed at step 1")};
}

void TestSequence::failures()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, connected);
    QFETCH(QStringList, expected);
    if (connected) {
        connectToEcho(false);
        if (QTest::currentTestFailed())
            return;
    }
    // Parsed while the message was there.
    const SequenceScript script = ParseSequence(text, [](const QByteArray &) { return true; });
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("S", script));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(sequenceEntries(*m_log), expected);
    // The sends before a failing step went out and were logged before its entry.
    const QStringList all = entries(*m_log);
    const qsizetype failedAt = all.indexOf(expected.last());
    // Counts the script's Login and Ping sends, each at most once per row here; the SEND entries
    // before the failure must match it when connected, and none appear otherwise.
    const qsizetype sends = text.count("send \"Login\"") + text.count("send \"Ping\"");
    QCOMPARE(all.mid(0, failedAt).filter(QStringLiteral("SEND From=")).size(), connected ? sends : 0);
}

void TestSequence::disconnectInTheMiddleFails()
{
    connectToEcho(false);
    if (QTest::currentTestFailed())
        return;
    // An empty contain pattern is met by any data, so one byte from the peer moves the run on to
    // the ten-second wait; closing the peer during it must end the run at step 3 long before the
    // wait would.
    const SequenceScript script = ParseSequence("send \"Login\"\nexpect contain \"\" within 10000\nwait 10000", known);
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("S", script));
    // Five bytes is the Login message, so the send has reached the peer before it answers.
    QTRY_VERIFY(m_peer->bytesAvailable() >= 5);
    m_peer->write("x"); // meets the expect; the wait follows
    // Two runner entries: started, and step 2's received.
    QTRY_COMPARE(sequenceEntries(*m_log).size(), 2);
    m_peer->close();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(sequenceEntries(*m_log).last(), QStringLiteral("Sequence \"S\" failed at step 3"));
}

// Run against the client chosen in "Send to", the sequence fails when that client leaves, and its later
// sends go to none of the others.
void TestSequence::chosenClientLeavingFails()
{
    // The controller listens this time, and the test's two sockets are its clients. Each connect
    // is awaited by client count, so their order, and so the index of chosen, is known.
    QVERIFY(m_connections->listen(QStringLiteral("127.0.0.1"), 0));
    QTcpSocket other, chosen;
    other.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QTRY_COMPARE(m_connections->clientCount(), 1);
    chosen.connectToHost(QHostAddress::LocalHost, m_connections->listenPort());
    QTRY_COMPARE(m_connections->clientCount(), 2);
    m_connections->setSendTarget(1);
    const SequenceScript script = ParseSequence("send \"Login\"\nexpect contain \"\" within 10000\nsend \"Ping\"", known);
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("S", script));
    QTRY_VERIFY(chosen.bytesAvailable() >= 5);
    // abort drops the connection at once instead of closing it gracefully.
    chosen.abort();
    QTRY_COMPARE(m_connections->clientCount(), 1);
    other.write("x"); // would meet the expect
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY2(sequenceEntries(*m_log).last().startsWith(QStringLiteral("Sequence \"S\" failed at step ")),
             qPrintable(sequenceEntries(*m_log).last()));
    // Only the Login to chosen was logged; the Ping after the expect reached neither client.
    QCOMPARE(entries(*m_log).filter(QStringLiteral("SEND From=")).size(), 1);
}

void TestSequence::stopEndsItAndOnlyOneRuns()
{
    connectToEcho(true);
    if (QTest::currentTestFailed())
        return;
    const SequenceScript script = ParseSequence("send \"Login\"\nwait 10000", known);
    QVERIFY(m_runner->start("S", script));
    QVERIFY(m_runner->isRunning());
    // start refuses a second script while one runs.
    QVERIFY(!m_runner->start("T", script));
    // Data that arrives while it runs is logged as ever.
    QTRY_COMPARE(m_log->dumpByteCount(), qint64(10));
    m_runner->stop();
    // stop ends the run at once, with a stopped entry for the step it was in.
    QVERIFY(!m_runner->isRunning());
    QCOMPARE(sequenceEntries(*m_log),
             (QStringList{QStringLiteral("Sequence \"S\" started"), QStringLiteral("Sequence \"S\" stopped at step 2")}));
}

// Sends in a row, many of them through a repeat, go out together yet each with its SEND entry, in order.
void TestSequence::sendsInARowGoOutInOrder()
{
    connectToEcho(false);
    if (QTest::currentTestFailed())
        return;
    // repeat 2 9999 goes back to the Ping 9999 more times: 10000 Pings between the two Logins,
    // 10002 sends with no wait or expect between them.
    const SequenceScript script = ParseSequence("send \"Login\"\nsend \"Ping\"\nrepeat 2 9999\nsend \"Login\"", known);
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("S", script));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    const QByteArray expected = "LOGIN" + QByteArray::fromHex("0002AA01").repeated(10000) + "LOGIN";
    QByteArray got;
    // Appended on each retry, as the bytes may arrive over several reads.
    QTRY_VERIFY((got += m_peer->readAll()).size() >= expected.size());
    QVERIFY(got == expected);
    const QStringList all = entries(*m_log);
    const QStringList sends = all.filter(QStringLiteral("SEND From="));
    QCOMPARE(sends.size(), 10002);
    QVERIFY(sends.first().endsWith(QStringLiteral("Length=5")));
    QCOMPARE(sends.filter(QStringLiteral("Length=4")).size(), 10000);
    QVERIFY(sends.last().endsWith(QStringLiteral("Length=5")));
    // The last Login's SEND entry comes just before the pass entry, so every send is logged before
    // success is reported.
    QCOMPARE(all.at(all.size() - 2), sends.last());
    QVERIFY(all.last().startsWith(QStringLiteral("Sequence \"S\" passed")));
}

// Two thousand 16384-byte sends, about 32 MB, outrun what the loopback buffers hold while the peer
// reads nothing; the runner has to wait for the controller's queue to drain instead of queuing
// them all.
void TestSequence::slowPeerHoldsTheSendsBack()
{
    connectToEcho(false);
    if (QTest::currentTestFailed())
        return;
    // A peer that takes nothing for now: once the system's buffers are full, the sends wait for it.
    m_peer->setReadBufferSize(1);
    const QByteArray big(16384, 'B');
    m_messages.insert("Big", ComposeDraft{big, AsciiString, NoHeader, false, {}});
    const SequenceScript script = ParseSequence("send \"Big\"\nrepeat 1 1999", [](const QByteArray &) { return true; });
    QSignalSpy finished(m_runner.get(), &SequenceRunner::finished);
    QVERIFY(m_runner->start("S", script));
    QTRY_VERIFY(m_connections->queuedCount() > 0);
    // The queue stays bounded: no more than twice BacklogLimit plus one message.
    QVERIFY2(m_connections->queuedCount() <= 2 * SequenceRunner::BacklogLimit + big.size(),
             qPrintable(QString::number(m_connections->queuedCount())));
    QVERIFY(finished.isEmpty());

    // Read at last, every send arrives and the sequence passes.
    m_peer->setReadBufferSize(0);
    QByteArray got;
    // The longer timeout allows 32 MB to cross loopback.
    QTRY_VERIFY_WITH_TIMEOUT((got += m_peer->readAll()).size() >= 2000 * big.size(), 20000);
    QVERIFY(got == big.repeated(2000));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    QVERIFY(sequenceEntries(*m_log).last().startsWith(QStringLiteral("Sequence \"S\" passed")));
}

QTEST_GUILESS_MAIN(TestSequence)
#include "test_sequence.moc"
