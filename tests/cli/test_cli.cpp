/*
 * Runs the built program as a child process, with its display variables removed, and checks its
 * command-line behaviour end to end: the bytes a peer receives, the CR LF log entries on standard
 * output, the exit codes and the error text. Most cases start a Peer, a loopback server in this
 * thread, pass its port to the program, and spin the event loop with QTRY macros until the process
 * has ended; the Peer accepts and reads only while that loop spins. Other cases swap standard
 * input or output for pipes, files or /dev/full through child-process modifiers, or copy the
 * executable into a temporary folder beside a settings file written with SavedMessageValue. The
 * exit codes checked are 0 for success, 1 for a socket, TLS or I/O failure, 2 for a usage error, 3
 * for too few frames or a failed sequence, and 128 plus the signal number after SIGINT or SIGTERM.
 */
#include "core/composedraft.h"
#include "net/tlspeer.h"
#include "settings/savedmessages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A loopback server on a port of its own: keeps what clients send, and echoes it or answers with its script.
class Peer : public QObject
{
public:
    enum Mode { Echo, Silent };
    // Listens on port 0, so the system picks a free loopback port, which port() reads back. The
    // answer list is read when a connection arrives, so a test must fill it before the program
    // connects.
    explicit Peer(Mode mode = Echo)
        : m_mode(mode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection in one pass; received collects the bytes of all
            // connections in arrival order and is never cleared, and tests compare it whole.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                m_client = s;
                // Each read is appended to received and, in Echo mode, written straight back, so a
                // sent packet returns as one or more reads of the same bytes.
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray bytes = s->readAll();
                    received += bytes;
                    if (m_mode == Echo)
                        s->write(bytes);
                });
                // Each piece of the answer in a write of its own, a turn of the event loop apart.
                for (int i = 0; i < answer.size(); ++i)
                    QTimer::singleShot(30 * (i + 1), s, [s, piece = answer.at(i)] { s->write(piece); s->flush(); });
            }
        });
    }
    // The port chosen at listen time; portText is the form the program's command line takes.
    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }

    QByteArray received;
    QList<QByteArray> answer;

private:
    Mode m_mode;
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
};

// Copies the test's environment without the variables that choose a display or a platform plugin,
// so the program runs as it would in a terminal with no display server.
QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The environment is set before start because QProcess applies it when the child is launched;
// noDisplay runs afresh on each call unless the caller passes its own environment, as tls does to
// add SSL_CERT_FILE.
void start(QProcess &p, const QStringList &args, const QString &program = QStringLiteral(VELMORA_EXECUTABLE),
           QProcessEnvironment env = noDisplay())
{
    p.setProcessEnvironment(env);
    p.start(program, args);
}

// Starts the program with its standard output on `fd`, which is closed here once the program has it.
bool startWritingTo(QProcess &p, int fd, const QStringList &args)
{
    // The modifier runs in the child between fork and exec, after QProcess has set up its own
    // channels, so dup2 replaces the stdout pipe QProcess would read.
    p.setChildProcessModifier([fd] { ::dup2(fd, STDOUT_FILENO); });
    start(p, args);
    // The parent's copy is closed whether or not the start succeeded; from then on the child holds
    // the write end, so the reader sees end of file once the child exits.
    const bool started = p.waitForStarted(10000);
    ::close(fd);
    return started;
}

// Turns C string literals into a QStringList through fromUtf8, which keeps the argument lists in
// the data rows short.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Output that uses CR LF and nothing else as its line break.
bool onlyCrLf(QByteArray text)
{
    // The parameter is a copy, and && runs left to right, so the third test sees the text after
    // replace. Example: "a\r\nb\n" becomes "ab\n", which still contains '\n', so the result is
    // false; a bare CR left over fails the same way.
    return text.endsWith("\r\n") && !text.replace("\r\n", "").contains('\n') && !text.contains('\r');
}

} // namespace

// Each private slot is a test; a slot ending in _data supplies rows, and QTest runs the slot of
// the same name once for each row.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // The packet on the wire is the window's: message type, header mode, per line, checksum, standard input.
    void packets_data()
    {
        // Each row gives the arguments after host and port, the bytes fed to standard input, and
        // the exact bytes the peer must receive.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("packet");
        QTest::newRow("hex") << strings({"4142"}) << QByteArray() << QByteArray("AB");
        QTest::newRow("hex, lower case") << strings({"0aff"}) << QByteArray() << QByteArray::fromHex("0aff");
        // With exclude, the two-byte big-endian prefix counts only the payload: 4142 decodes to
        // two bytes, so the prefix is 0002. With include it counts itself too, 2 + 2 = 4.
        QTest::newRow("hex, exclude") << strings({"--header", "exclude", "4142"}) << QByteArray() << QByteArray::fromHex("00024142");
        QTest::newRow("hex, include") << strings({"--header", "include", "4142"}) << QByteArray() << QByteArray::fromHex("00044142");
        QTest::newRow("hex, none") << strings({"--header", "none", "--hex", "4142"}) << QByteArray() << QByteArray("AB");
        QTest::newRow("text") << strings({"--text", "hi there"}) << QByteArray() << QByteArray("hi there");
        // Explicit lengths are given because the leading zero byte would end a C string: 2 header
        // bytes plus 2 text bytes make 4.
        QTest::newRow("text, exclude") << strings({"--text", "--header", "exclude", "ab"}) << QByteArray() << QByteArray("\x00\x02" "ab", 4);
        QTest::newRow("text, include") << strings({"--text", "--header", "include", "ab"}) << QByteArray() << QByteArray("\x00\x04" "ab", 4);
        // Each of the two characters goes out as a single byte, not as its UTF-8 sequence.
        QTest::newRow("text in the code page") << QStringList{QStringLiteral("--text"), QStringLiteral("\u00e9\u20ac")} << QByteArray()
                                               << QByteArray("\xE9\x80");
        // A lone LF typed in text goes out as CR LF.
        QTest::newRow("text, line break as CR LF") << strings({"--text", "a\nb"}) << QByteArray() << QByteArray("a\r\nb");
        // Per line, each line gets its own header and the break between lines is not sent: ab is 2
        // + 2 = 4, cde is 3 + 2 = 5, nine bytes in all.
        QTest::newRow("text, per line") << strings({"--text", "--header", "include", "--per-line", "ab\ncde"}) << QByteArray()
                                        << QByteArray("\x00\x04" "ab" "\x00\x05" "cde", 9);
        // Here the hex digits go out as their own characters, not decoded: 41 is two bytes and
        // 4243 is four, which gives the prefixes 0002 and 0004.
        QTest::newRow("hex, per line takes the lines as typed") << strings({"--header", "exclude", "--per-line", "41\n4243"})
                                                                << QByteArray() << QByteArray("\x00\x02" "41" "\x00\x04" "4243", 10);
        // The two checksum bytes follow the text directly, with nothing in between.
        QTest::newRow("checksum") << strings({"--text", "--checksum", "crc-16/modbus", "123456789"}) << QByteArray()
                                  << QByteArray("123456789\x37\x4B");
        // Hex read from standard input loses one trailing line break, while text keeps its breaks
        // and turns them into CR LF, as the next row shows.
        QTest::newRow("stdin hex, its last line break dropped") << strings({"-"}) << QByteArray("0102\n") << QByteArray::fromHex("0102");
        QTest::newRow("stdin text") << strings({"--text", "-"}) << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    }
    void packets()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, packet);
        // Silent, so nothing comes back, and --frames 0 asks for no reply; the command ends after
        // sending, with code 0.
        Peer peer(Peer::Silent);
        QProcess p;
        start(p, strings({"send", "--frames", "0"}) + QStringList{QStringLiteral("127.0.0.1"), peer.portText()} + args);
        QVERIFY(p.waitForStarted(10000));
        p.write(input);
        // Closing the write channel gives the program end of file, which ends a '-' message; rows
        // with empty input close it at once.
        p.closeWriteChannel();
        // QTRY spins the event loop, and only then can the Peer in this thread accept and read.
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        QCOMPARE(p.exitCode(), 0);
        // Compared with QTRY because bytes can still sit in the peer's socket after the process
        // has ended; they are read only while the loop runs.
        QTRY_COMPARE(peer.received, packet);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("] Socket connected. RemoteIP: 127.0.0.1, RemotePort: " + peer.portText().toLatin1()), out);
        // The Length in the entry equals the whole packet, including header and checksum.
        QVERIFY2(out.contains(" Length=" + QByteArray::number(packet.size()) + "\r\n"), out);
        QVERIFY2(onlyCrLf(out), out);
    }

    // out must be a substring of standard output and err a prefix of standard error; an empty
    // value means that stream must stay empty.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("peerMode"); // -1: no server on the port
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // --frames 1 against an Echo peer is met by the echoed byte, so the command ends with code
        // 0 after a RECV entry.
        QTest::newRow("echo") << strings({"--frames", "1", "41"}) << int(Peer::Echo) << 0 << QByteArray("] RECV From=") << QByteArray();
        QTest::newRow("the wait without frames") << strings({"--wait", "100", "41"}) << int(Peer::Silent) << 0
                                                 << QByteArray("] SEND From=") << QByteArray();
        // A connection failure is logged on standard output with the system's error text and ends
        // with code 1, while standard error stays empty.
        QTest::newRow("refused") << strings({"41"}) << -1 << 1 << QByteArray("] Socket Error. ErrorCode=111 (Connection refused")
                                 << QByteArray();
        // UDP has no handshake, so a refusal can only come back after a datagram has gone out; the
        // 5000 ms wait leaves time for it.
        QTest::newRow("UDP, refused") << strings({"--udp", "--wait", "5000", "41"}) << -1 << 1
                                      << QByteArray("] Socket Error. ErrorCode=111 (Connection refused") << QByteArray();
        // One frame is wanted and none arrives within 300 ms, so the code is 3, after the SEND
        // entry.
        QTest::newRow("never answers") << strings({"--frames", "1", "--wait", "300", "41"}) << int(Peer::Silent) << 3
                                       << QByteArray("] SEND From=") << QByteArray();
        // Usage errors give code 2 and nothing on standard output. Positions count from 1: in '41
        // 42' the pair ' 4' starts at 3, and the caret line indents by two spaces plus two more,
        // so ^^ falls under ' 4'.
        QTest::newRow("bad hex") << strings({"41 42"}) << int(Peer::Echo) << 2 << QByteArray()
                                 << QByteArray("velmora: bad hex: the pair at 3 is not two hex digits\n  41 42\n    ^^\n");
        // Only the faulty line is echoed, and the position is counted within that line.
        QTest::newRow("bad hex on the first line of two") << strings({"zz\n0102"}) << int(Peer::Echo) << 2 << QByteArray()
                                                          << QByteArray("velmora: bad hex: the pair at 1 is not two hex digits\n  zz\n  ^^\n");
        // With three digits the third has no partner, so a single caret stands under it.
        QTest::newRow("odd hex") << strings({"414"}) << int(Peer::Echo) << 2 << QByteArray()
                                 << QByteArray("velmora: bad hex: the last character, at 3, has no second digit\n  414\n    ^\n");
        QTest::newRow("unknown option") << strings({"--colour", "41"}) << int(Peer::Echo) << 2 << QByteArray()
                                        << QByteArray("velmora: Unknown option 'colour'.\n");
        QTest::newRow("split without a header") << strings({"--split", "41"}) << int(Peer::Echo) << 2 << QByteArray()
                                                << QByteArray("velmora: --split needs --header exclude or include\n");
        // Only a prefix is compared: the message goes on to list the supported names.
        QTest::newRow("unknown checksum") << strings({"--checksum", "md5", "41"}) << int(Peer::Echo) << 2 << QByteArray()
                                          << QByteArray("velmora: --checksum 'md5': use none or one of SUM8");
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, peerMode);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // A peer is always created, which gives the row a free port; for -1 it is destroyed at
        // once, so the port is closed and the refused rows get their refusal.
        auto peer = std::make_unique<Peer>(peerMode < 0 ? Peer::Silent : Peer::Mode(peerMode));
        const QString port = peer->portText();
        if (peerMode < 0)
            peer.reset();
        QProcess p;
        start(p, QStringList{QStringLiteral("send"), QStringLiteral("127.0.0.1"), port} + args);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray stdErr = p.readAllStandardError();
        const QByteArray stdOut = p.readAllStandardOutput();
        // A prefix match for err and a substring match for out; an empty expected value requires
        // that stream to be empty.
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), stdErr);
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.contains(out), stdOut);
        // NormalExit rules out a crash or an ending by signal, so the exit code alone tells the
        // outcome.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
    }

    // Every row fails before any connection is made, with code 2; only the start of standard error
    // is compared, because two of the messages go on with a file path.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        // The port must be a number from 0 to 65535, so a service name such as http fails, and so
        // does 65536.
        QTest::newRow("port not a number") << strings({"send", "localhost", "http", "41"})
                                           << QByteArray("velmora: port 'http' is not a number from 0 to 65535\n");
        QTest::newRow("port too large") << strings({"send", "localhost", "65536", "41"})
                                        << QByteArray("velmora: port '65536' is not a number from 0 to 65535\n");
        QTest::newRow("no message") << strings({"send", "localhost", "7"})
                                    << QByteArray("velmora: send: missing MESSAGE (or '-' for standard input)\n");
        QTest::newRow("no saved message") << strings({"send", "--message", "nope", "localhost", "7"})
                                          << QByteArray("velmora: no saved message named 'nope' in ");
        QTest::newRow("no saved sequence") << strings({"run", "check", "localhost", "7"})
                                           << QByteArray("velmora: no saved sequence named 'check' in ");
        QTest::newRow("udp with tls") << strings({"send", "--udp", "--tls", "localhost", "7", "41"})
                                      << QByteArray("velmora: --tls needs TCP: not with --udp\n");
        // Options belong to their command: --text is accepted by send but rejected by listen.
        QTest::newRow("listen option of send") << strings({"listen", "--text", "7"}) << QByteArray("velmora: Unknown option 'text'.\n");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        QProcess p;
        start(p, args);
        // waitForFinished is enough here, because no Peer needs the event loop.
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(p.readAllStandardError().startsWith(err), qPrintable(args.join(QLatin1Char(' '))));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(p.exitCode(), 2);
    }

    // Standard input left non-blocking by whoever started the program: the message is waited for, whole.
    void standardInputNonBlocking()
    {
        Peer peer(Peer::Silent);
        int in[2];
        // O_NONBLOCK sits on the shared open file, so the child's standard input is non-blocking
        // too; O_CLOEXEC drops the extra copies at exec, and dup2 gives the child a descriptor 0
        // without that flag.
        QCOMPARE(::pipe2(in, O_NONBLOCK | O_CLOEXEC), 0);
        QProcess p;
        p.setChildProcessModifier([r = in[0]] { ::dup2(r, STDIN_FILENO); });
        start(p, strings({"send", "--frames", "0", "127.0.0.1"}) + QStringList{peer.portText(), QStringLiteral("-")});
        QVERIFY(p.waitForStarted(10000));
        ::close(in[0]);
        QTest::qWait(200); // the program finds no input yet
        // A program that gave up already fails the write rather than ending the test with SIGPIPE.
        const auto previous = ::signal(SIGPIPE, SIG_IGN);
        const ssize_t written = ::write(in[1], "4142", 4);
        ::signal(SIGPIPE, previous);
        ::close(in[1]);
        QCOMPARE(written, ssize_t(4));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        QCOMPARE(p.exitCode(), 0);
        QTRY_COMPARE(peer.received, QByteArray("AB"));
    }

    // A server that takes nothing: when the wait ends, the bytes still queued are cancelled, and the command
    // fails as the entry that counts them says.
    void packetNotSentInTime()
    {
        // A listening socket whose client is never accepted, so nothing is read.
        const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(stalled >= 0);
        // Closes the raw socket on every return, including early returns from a failed QVERIFY.
        const auto closeStalled = qScopeGuard([stalled] { ::close(stalled); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // sin_port is 0, so bind picks a port, and getsockname writes the chosen one back into
        // address. With a backlog of 1 the kernel completes the program's handshake even though
        // accept is never called.
        QVERIFY(::bind(stalled, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(stalled, 1) == 0
                && ::getsockname(stalled, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.txt"));
        const QString output = dir.filePath(QStringLiteral("out.txt"));
        QFile in(input);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(QByteArray(8 * 1024 * 1024, 'a')); // more than the system's buffers hold
        in.close();
        QProcess p;
        // Standard input comes from the file, so the test never has to write the 8 MiB itself.
        p.setStandardInputFile(input);
        p.setStandardOutputFile(output);
        // --wait 300 limits how long the queued bytes get to drain; ntohs turns the port back into
        // host order for the command line.
        start(p, strings({"send", "--text", "--wait", "300", "127.0.0.1"}) + QStringList{QString::number(ntohs(address.sin_port)), QStringLiteral("-")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray out = file.readAll();
        // On failure only the last 300 bytes of the output are shown.
        QVERIFY2(out.contains(" bytes not sent)\r\n"), out.right(300).constData());
        QCOMPARE(p.exitCode(), 1);
    }

    // Standard input that cannot be read is an error, never an empty message sent.
    void standardInputUnreadable_data()
    {
        QTest::addColumn<bool>("closed"); // else a folder
        QTest::newRow("a folder") << false;
        QTest::newRow("closed") << true;
    }
    void standardInputUnreadable()
    {
        QFETCH(bool, closed);
        Peer peer(Peer::Silent);
        QTemporaryDir dir;
        QProcess p;
        if (closed)
            p.setChildProcessModifier([] { ::close(STDIN_FILENO); });
        else
            p.setStandardInputFile(dir.path());
        start(p, strings({"send", "--frames", "0", "127.0.0.1"}) + QStringList{peer.portText(), QStringLiteral("-")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.startsWith("velmora: standard input: "), err);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(p.exitCode(), 1);
    }

    // Frames that arrive in pieces, and two in one read, are logged whole; the one cut short is not counted.
    void framesAcrossReads()
    {
        Peer peer(Peer::Silent);
        // With exclude, the header 0003 announces abc, which is spread over three pieces; its
        // entry says Length=5, header included. The third piece also holds 0001 z (Length=3) and
        // the header 0005, and the last piece gives one payload byte, so only 2 + 1 = 3 of 7 bytes
        // arrive.
        peer.answer = {QByteArray("\x00", 1), QByteArray("\x03" "ab"), QByteArray("c\x00\x01z\x00\x05", 6), QByteArray("\x02")};
        QProcess p;
        // --frames 3 with only two whole frames ends with code 3 after the 1000 ms wait; the
        // cut-short frame still gets a RECV entry, three in all.
        start(p, strings({"send", "--split", "--header", "exclude", "--frames", "3", "--wait", "1000", "127.0.0.1"})
                     + QStringList{peer.portText(), QStringLiteral("41")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(out.count("] RECV From="), 3);
        QVERIFY2(out.contains("Length=5\r\n"), out);
        QVERIFY2(out.contains("Length=3\r\n"), out);
        QVERIFY2(out.contains("] Incomplete frame: 3 of 7 bytes\r\n"), out);
    }

    void dumpEqualsOutput()
    {
        Peer peer;
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("session.txt"));
        QProcess p;
        start(p, strings({"send", "--text", "--frames", "1", "--dump"})
                     + QStringList{dump, QStringLiteral("127.0.0.1"), peer.portText(), QStringLiteral("hello")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The dump file must match standard output byte for byte.
        QCOMPARE(file.readAll(), out);
        // The separator line, with CR LF on both sides, appears four times in this session.
        QCOMPARE(out.count("\r\n-----------------------------------------------------------------\r\n"), 4);
        QVERIFY2(onlyCrLf(out), out);
    }

    // The settings file beside a copy of the program: its saved message goes out with its own settings,
    // and the file is left as it was.
    void savedMessage()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("velmora"));
        // The copy finds velmora.INI in its own folder, so the test's settings stay inside the
        // temporary directory.
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_EXECUTABLE), program));
        velmora::SavedMessage message;
        message.name = "greeting";
        message.draft.text = "hi\r\nyou";
        message.draft.msgType = 1;
        message.draft.headerMode = 1;
        message.draft.headerPerLine = true;
        // The section and key under which the message is stored, with the value encoded by
        // SavedMessageValue.
        const QByteArray settings = "[TfrmVelmoraMain.Messages]\nMessage1=" + velmora::SavedMessageValue(message) + "\n";
        QFile ini(dir.filePath(QStringLiteral("velmora.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();

        Peer peer(Peer::Silent);
        QProcess p;
        start(p, strings({"send", "--frames", "0", "--message", "greeting", "127.0.0.1"}) + QStringList{peer.portText()}, program);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        QCOMPARE(p.exitCode(), 0);
        // Each line of "hi\r\nyou" goes with a two-byte prefix that counts only its own bytes, 2
        // and 3; the CR LF between them is not sent.
        QTRY_COMPARE(peer.received, QByteArray("\x00\x02" "hi" "\x00\x03" "you", 9));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), settings);
        // Two files, the program and velmora.INI, so the run created nothing else beside them.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // A sequence from standard input, its steps sending a saved message: passed is 0, failed 3, a step
    // that cannot be read a usage error.
    void runSequence_data()
    {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("passes") << QByteArray("send \"ping\"\nexpect start \"41 42\" within 2000\n") << 0
                                << QByteArray("] Sequence \"check\" passed (2 steps, ");
        QTest::newRow("fails") << QByteArray("send \"ping\"\nexpect start \"FF\" within 100\n") << 3
                               << QByteArray("] Sequence \"check\" failed at step 2\r\n");
        QTest::newRow("unknown message") << QByteArray("send \"pong\"\n") << 2 << QByteArray();
    }
    void runSequence()
    {
        QFETCH(QByteArray, steps);
        QFETCH(int, code);
        QFETCH(QByteArray, entry);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_EXECUTABLE), program));
        velmora::SavedMessage message;
        message.name = "ping";
        // Other fields keep their SavedMessage defaults; the passing row expects an Echo peer to
        // return 41 42, so these digits have to go out as two bytes.
        message.draft.text = "4142";
        QFile ini(dir.filePath(QStringLiteral("velmora.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[TfrmVelmoraMain.Messages]\nMessage1=" + velmora::SavedMessageValue(message) + "\n");
        ini.close();
        Peer peer;
        QProcess p;
        // --steps - reads the steps from standard input, and check is the name the sequence
        // entries carry.
        start(p, strings({"run", "--steps", "-", "check", "127.0.0.1"}) + QStringList{peer.portText()}, program);
        QVERIFY(p.waitForStarted(10000));
        p.write(steps);
        p.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray out = p.readAllStandardOutput();
        // The unknown-message row expects empty standard output, because the error is a usage
        // error.
        QVERIFY2(entry.isEmpty() ? out.isEmpty() : out.contains(entry), out);
        QCOMPARE(p.exitCode(), code);
    }

    void listen()
    {
        QProcess p;
        // Port 0 lets the system choose; the chosen port is read back from the first entry.
        start(p, strings({"listen", "--address", "127.0.0.1", "--split", "--header", "include", "--frames", "1", "--wait", "5000", "0"}));
        QByteArray out;
        // The condition appends on every try, so output piles up until the first whole line has
        // arrived.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("\r\n"), 10000);
        const QByteArray head = "] Listening on 127.0.0.1:";
        QVERIFY2(out.contains(head), out);
        // The text after head to the end of the output, trimmed, is parsed as the port number.
        const quint16 port = quint16(out.mid(out.indexOf(head) + head.size()).trimmed().toUInt());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        // The include header 0004 counts its own two bytes plus hi, one whole frame, which meets
        // --frames 1 and ends the command with code 0.
        client.write(QByteArray("\x00\x04hi", 4));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains("Length=4\r\n"), out);
        // The stop entry must be the last thing written.
        QVERIFY2(out.endsWith("] Stopped listening on 127.0.0.1:" + QByteArray::number(port) + "\r\n"), out);
    }

    // Over UDP each line is a datagram of its own, and each datagram that comes back one RECV entry.
    void udp()
    {
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        // Echoes each datagram back to its sender, one for one.
        connect(&peer, &QUdpSocket::readyRead, &peer, [&peer] {
            while (peer.hasPendingDatagrams()) {
                const QNetworkDatagram d = peer.receiveDatagram();
                peer.writeDatagram(d.data(), d.senderAddress(), quint16(d.senderPort()));
            }
        });
        QProcess p;
        start(p, QStringList{QStringLiteral("send"), QStringLiteral("--udp"), QStringLiteral("--text"), QStringLiteral("--header"),
                             QStringLiteral("exclude"), QStringLiteral("--per-line"), QStringLiteral("--frames"), QStringLiteral("2"),
                             QStringLiteral("127.0.0.1"), QString::number(peer.localPort()), QStringLiteral("ab\ncde")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains("] UDP socket ready. RemoteIP: 127.0.0.1, RemotePort: " + QByteArray::number(peer.localPort())), out);
        QCOMPARE(out.count("] SEND From="), 2);
        // Each RECV entry names the sender's address and port.
        QCOMPARE(out.count("] RECV From=(127.0.0.1:" + QByteArray::number(peer.localPort()) + ")"), 2);
        QVERIFY2(out.contains("Length=4\r\n") && out.contains("Length=5\r\n"), out);
    }

    // A line too long for a datagram is not sent, after the line before it went: the command fails.
    void udpDatagramTooLong()
    {
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        QProcess p;
        start(p, QStringList{QStringLiteral("send"), QStringLiteral("--udp"), QStringLiteral("--text"), QStringLiteral("--header"),
                             QStringLiteral("exclude"), QStringLiteral("--per-line"), QStringLiteral("--wait"), QStringLiteral("200"),
                             QStringLiteral("127.0.0.1"), QString::number(peer.localPort()),
                             QStringLiteral("a\n") + QString(65510, QLatin1Char('b'))});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray out = p.readAllStandardOutput();
        // Only the first line's SEND entry appears.
        QCOMPARE(out.count("] SEND From="), 1);
        QVERIFY2(out.contains("] Socket Error. ErrorCode=90 (Message too long; 65512 bytes not sent)\r\n"), out.right(300).constData());
        QCOMPARE(p.exitCode(), 1);
    }

    // Never a dialog: a certificate that fails verification is the error entry and code 1, unless --trust
    // names it; --trust also pins a certificate the system's store would take.
    void tls_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("trust"); // the certificate whose fingerprint --trust gives; empty: none
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("signed by the store's CA") << "good" << "" << 0 << QByteArray("] TLS established. Protocol: TLSv1.3");
        QTest::newRow("self-signed") << "self" << "" << 1
                                     << QByteArray("] Socket Error. ErrorCode=71 (TLS: certificate verify failed: self-signed certificate;");
        QTest::newRow("self-signed, trusted") << "self" << "self" << 0 << QByteArray("] TLS established. Protocol: TLSv1.3");
        // Pinning a different self-signed certificate does not make this one pass.
        QTest::newRow("self-signed, another trusted") << "self" << "self2" << 1 << QByteArray("certificate verify failed");
        // The pin takes the place of the store: good would pass the store, but --trust names self,
        // so it is refused.
        QTest::newRow("signed, another trusted") << "good" << "self" << 1 << QByteArray("(TLS: certificate not trusted;");
    }
    void tls()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, trust);
        QFETCH(int, code);
        QFETCH(QByteArray, entry);
        // Static, so the certificates are made once for all rows; make returns an error text,
        // which is empty on success.
        static velmora::TlsFiles files;
        static const QString made = files.make();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        velmora::TlsServer server;
        const QByteArray name = certificate.toLatin1();
        // The server presents the certificate and key named by the row.
        QVERIFY(server.start({QStringLiteral("-cert"), files.cert(name.constData()), QStringLiteral("-key"), files.key(name.constData())}));
        QStringList args = strings({"send", "--tls", "--frames", "0", "--wait", "5000"});
        if (!trust.isEmpty())
            args << QStringLiteral("--trust") << files.fingerprint(trust.toLatin1().constData());
        args << QStringLiteral("127.0.0.1") << QString::number(server.port()) << QStringLiteral("41");
        QProcessEnvironment env = noDisplay();
        // SSL_CERT_FILE points the default certificate store at the test CA, so the good row
        // verifies with no --trust.
        env.insert(QStringLiteral("SSL_CERT_FILE"), files.cert("ca"));
        QProcess p;
        start(p, args, QStringLiteral(VELMORA_EXECUTABLE), env);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains(entry), out);
        QCOMPARE(p.exitCode(), code);
    }

    // Standard output whose reader has gone (`| head -c1`): the writes fail, and the session still ends as it
    // would, its dump written and its exit code told.
    void outputReaderGone()
    {
        Peer peer;
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("d.txt"));
        int out[2];
        QCOMPARE(::pipe(out), 0);
        ::close(out[0]);
        QProcess p;
        QVERIFY(startWritingTo(p, out[1],
                               strings({"send", "--frames", "1", "--wait", "5000", "--dump"})
                                   + QStringList{dump, QStringLiteral("127.0.0.1"), peer.portText(), QStringLiteral("41")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The dump still holds the reply, although standard output took none of it.
        QVERIFY(file.readAll().contains("] RECV From="));
    }

    // Output that cannot be written (a full disk) lost the entries: the command fails with the reason.
    void outputWriteFails()
    {
        Peer peer;
        QProcess p;
        // /dev/full fails every write with ENOSPC.
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        start(p, strings({"send", "--frames", "1", "--wait", "5000"}) + QStringList{QStringLiteral("127.0.0.1"), peer.portText(), QStringLiteral("41")});
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000); // the peer answers meanwhile
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        // The reason is reported on standard error, the one stream still writable.
        QVERIFY2(p.readAllStandardError().contains("velmora: standard output: No space left on device"), "no reason given");
    }

    // Standard output left non-blocking by whoever started the program: the entries wait for room in it,
    // none dropped.
    void nonBlockingOutput()
    {
        Peer peer(Peer::Silent);
        // A 300000-byte reply, logged in one entry, is more than a Linux pipe holds by default, so
        // the program meets a full non-blocking pipe.
        peer.answer = {QByteArray(300000, 'y')};
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("d.txt"));
        int out[2];
        // Both ends are non-blocking: the child's standard output inherits the flag, and the
        // test's reads return at once on an empty pipe.
        QCOMPARE(::pipe2(out, O_NONBLOCK), 0);
        QProcess p;
        QVERIFY(startWritingTo(p, out[1],
                               strings({"send", "--frames", "1", "--wait", "5000", "--dump"})
                                   + QStringList{dump, QStringLiteral("127.0.0.1"), peer.portText(), QStringLiteral("41")}));
        QByteArray written;
        const auto drain = [&] {
            char buffer[65536];
            // Reads until the pipe is empty (-1 with EAGAIN) or at end of file (0).
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                written.append(buffer, n);
        };
        // The comma runs drain before each check, so the pipe keeps emptying while the program
        // runs; the last drain takes whatever was left at exit.
        QTRY_VERIFY_WITH_TIMEOUT((drain(), p.state() == QProcess::NotRunning), 10000);
        drain();
        ::close(out[0]);
        QCOMPARE(p.exitCode(), 0);
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.size() > 100000);
        QCOMPARE(written.size(), saved.size());
        // Byte equality with the dump shows that no entry was dropped or cut short on the pipe.
        QVERIFY(written == saved);
    }

    // Output nobody reads while the reader stays: the entries wait on it, and a second signal still ends
    // the program at once.
    void secondSignalWhileOutputStalls()
    {
        Peer peer(Peer::Silent);
        // A 1 MiB reply, far more than the pipe holds, so the program waits while writing its
        // entry.
        peer.answer = {QByteArray(1 << 20, 'x')};
        int out[2];
        QCOMPARE(::pipe(out), 0);
        QProcess p;
        QVERIFY(startWritingTo(p, out[1],
                               strings({"send", "--wait", "20000", "127.0.0.1"}) + QStringList{peer.portText(), QStringLiteral("41")}));
        // The answer's entry fills the pipe.
        int queued = 0;
        // FIONREAD counts the unread bytes in the pipe; 60000 or more is close to a default Linux
        // pipe's 65536, so the program is stuck writing.
        QTRY_VERIFY_WITH_TIMEOUT(::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= 60000, 10000);
        // Two SIGTERMs, 100 ms apart: the first cannot finish an orderly end while output is
        // stuck, and the second must end the process at once.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
            QTest::qWait(100);
        }
        const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 5000);
        ::close(out[0]);
        // A process still alive is killed before the check, so no child outlives a failed test.
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        QVERIFY(ended);
        // CrashExit: the process was ended by the second signal itself, not by a call to exit.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    }

    // SIGINT and SIGTERM end the wait at once, with what was logged written out.
    void signalsEndCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("code");
        // The codes are 128 plus the signal number, as shells report them: SIGINT is 2, which
        // gives 130, and SIGTERM is 15, which gives 143.
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
    }
    void signalsEndCleanly()
    {
        QFETCH(int, signal);
        QFETCH(int, code);
        Peer peer(Peer::Silent);
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("d.txt"));
        QProcess p;
        start(p, strings({"send", "--frames", "1", "--wait", "20000", "--dump"})
                     + QStringList{dump, QStringLiteral("127.0.0.1"), peer.portText(), QStringLiteral("41")});
        // Waits until the peer has the byte 41, shown as A, so the program is inside its 20000 ms
        // wait when the signal comes.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("A"), 10000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        // Well under the 20000 ms wait, so the signal cut the wait short.
        QVERIFY(clock.elapsed() < 5000);
        // NormalExit: the program caught the signal and exited by itself with the matching code.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("] SEND From="), out);
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The dump file matches standard output, so the entries logged before the signal were all
        // written out.
        QCOMPARE(file.readAll(), out);
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop the Peers need without any
// display.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
