/*
 * Drives AutoReplies end to end. A Side bundles a log, a ConnectionController listening on a free
 * loopback port, and the AutoReplies bound to that controller, whose lookup finds saved drafts in
 * the Side's messages by name. Each test sets rules, connects plain QTcpSocket clients (or a
 * second Side) and checks three things: the bytes a client gets back, each rule's hit count and
 * the log's entries. init and cleanup wrap every test and collect anything sent to the error
 * reporter in m_reported, which must stay empty. Every outcome checked here must therefore appear
 * in the log.
 */
#include "core/errors.h"
#include "core/send.h"
#include "log/logdocument.h"
#include "session/autoreplies.h"
#include "session/connectioncontroller.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {

// The entries of a log, their timestamps left out.
QStringList entries(const LogDocument &log)
{
    QStringList out;
    // MultilineOption lets ^ and $ match at each line, so every line starting with a bracketed
    // stamp is one entry; lines not starting with "[" are skipped.
    static const QRegularExpression entry(QStringLiteral("^\\[[^\\]]*\\] (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(QString::fromLatin1(log.text())); it.hasNext();)
        out << it.next().captured(1).trimmed();
    return out;
}

// Builds a saved message sent as its text's bytes; headerMode defaults to NoHeader, which every
// caller here keeps.
ComposeDraft asciiMessage(const QByteArray &text, int headerMode = NoHeader)
{
    ComposeDraft d;
    d.text = text;
    d.msgType = AsciiString;
    d.headerMode = headerMode;
    return d;
}

// reply names an entry of Side::messages, and the lookup happens only when the rule fires: a rule
// naming an unknown message is accepted silently by setRules.
AutoReplyRule rule(const QByteArray &name, PatternKind kind, const QByteArray &pattern, const QByteArray &reply,
                   int delayMs = 0, bool on = true)
{
    AutoReplyRule r;
    r.on = on;
    r.kind = kind;
    r.delayMs = delayMs;
    r.name = name;
    r.pattern = pattern;
    r.reply = reply;
    return r;
}

// Velmora listening, its rules answering the test's clients, and the saved messages the rules name.
struct Side {
    // Members are built in declaration order: log before the controller that writes to it,
    // messages before the lookup that reads them through this.
    Side()
        : connections(log)
        , replies(connections, [this](const QByteArray &name) -> std::optional<ComposeDraft> {
            // An unknown name yields nullopt, which AutoReplies logs as a reply not sent (see
            // peerGoneBeforeTheDelayGetsNothing).
            if (!messages.contains(name))
                return std::nullopt;
            return messages.value(name);
        })
    {
    }
    LogDocument log;
    ConnectionController connections;
    QMap<QByteArray, ComposeDraft> messages;
    AutoReplies replies;
};

} // namespace

class TestAutoReplies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frameSplitOverReadsGetsOneReply();
    void firstRuleOnWinsAndOnlyTheSenderHearsIt();
    void regexCapturesFillTheReply();
    void delayHoldsTheReply();
    void peerGoneBeforeTheDelayGetsNothing();
    void twoProgramsAnsweringEachOtherAreStopped();

private:
    // Rebuilt by init for every test, so rules, hit counts and log entries never carry over.
    std::unique_ptr<Side> m_side;
    QStringList m_reported;
};

void TestAutoReplies::init()
{
    m_reported.clear();
    SetErrorReporter([this](const QString &message) { m_reported << message; });
    m_side = std::make_unique<Side>();
    m_side->messages.insert("Ack", asciiMessage("ACK"));
    // Port 0 lets the system pick a free port; tests read it back through listenPort.
    QVERIFY(m_side->connections.listen(QStringLiteral("127.0.0.1"), 0));
}

void TestAutoReplies::cleanup()
{
    // The Side is destroyed before the check, so anything reported while it shuts down still fails
    // the test.
    m_side.reset();
    QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(QLatin1Char('\n'))));
    SetErrorReporter({});
}

void TestAutoReplies::frameSplitOverReadsGetsOneReply()
{
    // With ExcludeHeader the two leading bytes count what follows them, so 00 04 makes a six-byte
    // frame.
    m_side->connections.setSplitMode(ExcludeHeader);
    m_side->replies.setRules({rule("Ack", PatternKind::Equal, "00 04 ?? 02 03 04", "Ack")});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(m_side->connections.clientCount(), 1);

    // One frame in three writes, the pause letting each become a read of its own; then a frame that only
    // starts like it.
    const QByteArray frame = QByteArray::fromHex("000401020304");
    // Pieces of 1, 3 and 2 bytes: 00 | 04 01 02 | 03 04, the cut falling inside the header and
    // inside the payload.
    for (const QByteArray &piece : {frame.left(1), frame.mid(1, 3), frame.mid(4)}) {
        client.write(piece);
        QVERIFY(client.waitForBytesWritten(5000));
        QTest::qWait(20);
    }
    client.write(QByteArray::fromHex("00050102030405"));
    // Exactly three bytes: one ACK, none for the second frame.
    QTRY_COMPARE(client.bytesAvailable(), qint64(3));
    QCOMPARE(client.readAll(), QByteArray("ACK"));
    // 6 received + 7 received + 3 sent = 16; waiting for this also ensures the second frame has
    // been logged.
    QTRY_COMPARE(m_side->log.dumpByteCount(), qint64(frame.size() + 7 + 3));
    // One hit for the reassembled frame, not one per read.
    QCOMPARE(m_side->replies.hits(0), qint64(1));
    const QStringList got = entries(m_side->log);
    // The two entries before the frame are the listener's start and the client's arrival, as in
    // test_listening.
    QCOMPARE(got.size(), 6);
    QVERIFY(got.at(2).startsWith(QLatin1String("RECV ")));
    QVERIFY(got.at(2).endsWith(QLatin1String("Length=6")));
    // The reply's entry sits between the frame that fired it and the SEND that carries it.
    QCOMPARE(got.at(3), QStringLiteral("Auto reply \"Ack\""));
    QVERIFY(got.at(4).startsWith(QLatin1String("SEND ")));
    QVERIFY(got.at(5).endsWith(QLatin1String("Length=7")));
}

void TestAutoReplies::firstRuleOnWinsAndOnlyTheSenderHearsIt()
{
    m_side->messages.insert("Second", asciiMessage("2"));
    m_side->messages.insert("Third", asciiMessage("3"));
    // "AB" would match Off, but Off is switched off; "AB" also contains 42, so Second answers only
    // because it comes before Third.
    m_side->replies.setRules({rule("Off", PatternKind::Contain, "41", "Ack", 0, false),
                              rule("Second", PatternKind::Start, "41 ??", "Second"),
                              rule("Third", PatternKind::Contain, "42", "Third")});
    QTcpSocket a;
    QTcpSocket b;
    a.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    b.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    QVERIFY(a.waitForConnected(5000));
    QVERIFY(b.waitForConnected(5000));
    QTRY_COMPARE(m_side->connections.clientCount(), 2);

    b.write("AB");
    QTRY_VERIFY(b.bytesAvailable() >= QByteArray("2").size());
    QCOMPARE(b.readAll(), QByteArray("2"));
    // "xB" fails Second's Start on 41, so Third, the next rule on, answers it.
    b.write("xB");
    QTRY_VERIFY(b.bytesAvailable() >= QByteArray("3").size());
    QCOMPARE(b.readAll(), QByteArray("3"));
    // A switched-off rule counts no hits even when its pattern would match.
    QCOMPARE(m_side->replies.hits(0), qint64(0));
    QCOMPARE(m_side->replies.hits(1), qint64(1));
    QCOMPARE(m_side->replies.hits(2), qint64(1));
    // Nothing matches: no reply, no entry.
    b.write("zz");
    // AB, its reply, xB, its reply, zz: 2+1+2+1+2 = 8, so zz added its own two bytes and no reply.
    QTRY_COMPARE(m_side->log.dumpByteCount(), qint64(2 + 1 + 2 + 1 + 2));
    // a never hears anything: a reply goes only to the client whose message fired it.
    QVERIFY(!a.waitForReadyRead(50));
    QCOMPARE(a.bytesAvailable(), qint64(0));
    QCOMPARE(entries(m_side->log).filter(QStringLiteral("Auto reply")).size(), 2);
}

void TestAutoReplies::regexCapturesFillTheReply()
{
    // The captures go in as the captured bytes, not read as hex: the reply is 06 FF followed by
    // the characters 4 and 2.
    m_side->messages.insert("Hex", ComposeDraft{"06{2}{1}", HexString, NoHeader, false, {}});
    m_side->messages.insert("Text", asciiMessage("OK {1}"));
    m_side->replies.setRules({rule("Hex", PatternKind::Regex, "^ID=(\\d+);(.)", "Hex"),
                              rule("Text", PatternKind::Regex, "LOGIN ([a-z]+)", "Text")});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(m_side->connections.clientCount(), 1);
    // (.) captures the single 0xFF byte as one character.
    client.write("ID=42;\xFF");
    QTRY_VERIFY(client.bytesAvailable() >= QByteArray("\x06\xFF" "42").size());
    QCOMPARE(client.readAll(), QByteArray("\x06\xFF" "42"));
    // The leading \r\n defeats Hex's ^, while Text's unanchored pattern finds "LOGIN bob" inside
    // the message.
    client.write("\r\nLOGIN bob\r\n");
    QTRY_VERIFY(client.bytesAvailable() >= QByteArray("OK bob").size());
    QCOMPARE(client.readAll(), QByteArray("OK bob"));
}

void TestAutoReplies::delayHoldsTheReply()
{
    constexpr int Delay = 150;
    // An empty Contain pattern matches every message.
    m_side->replies.setRules({rule("Ack", PatternKind::Contain, "", "Ack", Delay)});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(m_side->connections.clientCount(), 1);
    QElapsedTimer clock;
    clock.start();
    client.write("x");
    // The hit is counted when the rule matches, before the delay, so the client has nothing yet.
    QTRY_COMPARE(m_side->replies.hits(0), qint64(1));
    QCOMPARE(client.bytesAvailable(), qint64(0));
    QTRY_COMPARE(client.bytesAvailable(), qint64(3));
    // The clock started before the write, so transit only adds to elapsed; the 2 ms slack allows
    // for the timer firing slightly early.
    QVERIFY2(clock.elapsed() >= Delay - 2, qPrintable(QString::number(clock.elapsed())));
}

void TestAutoReplies::peerGoneBeforeTheDelayGetsNothing()
{
    // Both rules match "x"; the first rule on wins, so Missing fires only once Ack is off.
    m_side->replies.setRules({rule("Ack", PatternKind::Contain, "", "Ack", 100),
                              rule("Missing", PatternKind::Contain, "", "Nowhere")});
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(m_side->connections.clientCount(), 1);
        client.write("x");
        QTRY_COMPARE(m_side->replies.hits(0), qint64(1));
    }
    // Leaving the block destroyed the client, well before the 100 ms delay ran out.
    QTRY_COMPARE(m_side->connections.clientCount(), 0);
    QTest::qWait(150); // the delay running out with no one to answer
    // A reply dropped because its client left leaves no entry at all.
    QVERIFY(entries(m_side->log).filter(QStringLiteral("Auto reply")).isEmpty());

    // A reply whose saved message is gone says so.
    m_side->replies.setRule(0, rule("Ack", PatternKind::Contain, "", "Ack", 0, false));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_side->connections.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(m_side->connections.clientCount(), 1);
    client.write("x");
    // The missing message shows as a log entry; cleanup requires that nothing went to the error
    // reporter.
    QTRY_COMPARE(entries(m_side->log).filter(QStringLiteral("Auto reply")),
                 QStringList{QStringLiteral("Auto reply \"Missing\" not sent: no saved message \"Nowhere\"")});
}

void TestAutoReplies::twoProgramsAnsweringEachOtherAreStopped()
{
    // A second program as the client, each side answering the other's every message.
    Side peer;
    peer.messages.insert("Ping", asciiMessage("PING"));
    peer.replies.setRules({rule("Ping", PatternKind::Contain, "50 4F 4E 47", "Ping")});
    m_side->messages.insert("Pong", asciiMessage("PONG"));
    // The two rules use different kinds, Contain on hex bytes and Regex on text, so each side's
    // matching takes part in the loop.
    m_side->replies.setRules({rule("Pong", PatternKind::Regex, "PING", "Pong")});
    // The spies exist before the first send, so neither switch-off can be missed.
    QSignalSpy switchedOff(&m_side->replies, &AutoReplies::ruleSwitchedOff);
    QSignalSpy peerSwitchedOff(&peer.replies, &AutoReplies::ruleSwitchedOff);

    peer.connections.connectTo(QStringLiteral("127.0.0.1"), m_side->connections.listenPort());
    QTRY_VERIFY(peer.connections.isConnected());
    QTRY_COMPARE(m_side->connections.clientCount(), 1);
    class NoPreview : public PreviewSink
    {
    public:
        int Execute(const QByteArray &) override { return 2; }
    } none;
    // This single send starts the exchange; from here on each reply fires the other side's rule.
    QVERIFY(peer.connections.send("PING", ComposeOptions{AsciiString, NoHeader, false, false, {}}, none));

    // Whichever side sees it first switches its rule off, and the exchange ends there.
    QTRY_VERIFY_WITH_TIMEOUT(switchedOff.size() + peerSwitchedOff.size() == 1, 30000);
    // Whichever spy fired tells which Side stopped and whose log holds the entry.
    AutoReplies &stopped = switchedOff.size() ? m_side->replies : peer.replies;
    LogDocument &stoppedLog = switchedOff.size() ? m_side->log : peer.log;
    const QByteArray name = stopped.rule(0).name;
    QVERIFY(!stopped.rule(0).on);
    // A rule is switched off only after at least RunawayLimit hits.
    QVERIFY(stopped.hits(0) >= AutoReplies::RunawayLimit);
    const QString off = QStringLiteral("Auto reply \"%1\" switched off: more than 1000 replies a second")
                            .arg(QString::fromLatin1(name));
    QTRY_COMPARE(entries(stoppedLog).filter(QStringLiteral("switched off")), QStringList{off});
    // Total logged bytes taken, then checked unchanged after 50 ms: no more traffic flows.
    const qint64 quiet = m_side->log.dumpByteCount() + peer.log.dumpByteCount();
    QTest::qWait(50);
    QCOMPARE(m_side->log.dumpByteCount() + peer.log.dumpByteCount(), quiet);
    // Only one side was switched off; the other's rule stays on, so the runaway check acts per
    // side.
    QCOMPARE(m_side->replies.rule(0).on || peer.replies.rule(0).on, true);
}

QTEST_GUILESS_MAIN(TestAutoReplies)
#include "test_autoreplies.moc"
