/*
 * Checks saving a LogDocument as a pcapng capture. Session and fillMixed append timed entries and
 * hex dumps, SaveCaptureFile or WriteCapture turns them into packets, and tshark and capinfos read
 * the result back. Each test compares what those readers report (stream bytes, flags, addresses,
 * datagram lengths, comments, times) with what the entries imply, and the Clean filter must match
 * no packet. Other cases drive WriteCapture straight onto a QBuffer, a sequential device and a
 * device that fills up, or feed CaptureEntryReader pieces directly. The rest cover file naming and
 * how a save treats old files, links, FIFOs and read-only targets.
 */
#include "core/errors.h"
#include "core/logtext.h"
#include "log/captureentry.h"
#include "log/capturefile.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"
#include "log/pcapng.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <limits>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// A file that cannot be opened reads as a marker rather than as empty, so comparing it with an
// empty or another unreadable file still fails.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray pattern(int count, int seed = 0)
{
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char((i * 7 + seed) ^ (i >> 8));
    return b;
}

Endpoints ends(const QString &local, qint32 localPort, const QString &peer, qint32 peerPort)
{
    // Endpoints takes the local pair first, then the peer's.
    return Endpoints{local, localPort, peer, peerPort};
}

// Entries with timestamps a few milliseconds apart, as the program appends them.
class Session
{
public:
    LogDocument log;
    void entry(const QByteArray &text) { log.appendEntry(LogLine(stamp(), text)); }
    void send(const Endpoints &e, const QByteArray &bytes)
    {
        log.appendDumpEntry(LogLine(stamp(), SendEntryHead(e, qint32(bytes.size()))), bytes);
    }
    void recv(const Endpoints &e, const QByteArray &bytes)
    {
        log.appendDumpEntry(LogLine(stamp(), RecvEntryHead(e, qint32(bytes.size()))), bytes);
    }
    void connected(const Endpoints &e) { entry(ConnectedEntryText(e)); }

private:
    QByteArray stamp()
    {
        // Each stamp is 7 ms after the last, starting at 7, so the third entry reads seconds 00
        // and milliseconds 021.
        m_ms += 7;
        return "2026/12/13 10:00:" + QByteArray::number(m_ms / 1000).rightJustified(2, '0') + '.'
            + QByteArray::number(m_ms % 1000).rightJustified(3, '0');
    }
    int m_ms = 0;
};

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// tshark with every checksum checked.
Run tshark(const QString &file, const QStringList &arguments)
{
    QProcess p;
    // -n turns off name resolution so addresses print as numbers; the three -o settings make
    // tshark verify TCP, UDP and IP checksums, so a wrong checksum shows up as a warning.
    p.start(QStringLiteral("tshark"),
            QStringList{QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("tcp.check_checksum:TRUE"),
                        QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE"), QStringLiteral("-o"),
                        QStringLiteral("ip.check_checksum:TRUE"), QStringLiteral("-r"), file}
                + arguments);
    Run run;
    // On a timeout the run keeps exit code -1 and no output, so every comparison made on it fails.
    if (!p.waitForFinished(60000))
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    // Run as root (a container), tshark warns about that; it says nothing about the file.
    for (const QByteArray &line : p.readAllStandardError().split('\n')) {
        // Any other stderr line is kept, and every test expects none.
        if (!line.isEmpty() && !line.startsWith("Running as user"))
            run.err += line + '\n';
    }
    return run;
}

// Each direction's bytes of TCP stream `stream` as Follow TCP Stream gives them: node 0 is the side that
// sent the stream's first packet.
struct Streams {
    QByteArray fromFirst;
    QByteArray fromSecond;
};

Streams follow(const QByteArray &out)
{
    Streams s;
    bool inside = false;
    // Raw follow output gives each chunk as one hex line. Lines after the Node 1: header and
    // before a ==== line are data, and a leading tab marks the second node's chunks. Everything
    // else, headers and blank lines included, is skipped.
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("====")) {
            inside = false;
            continue;
        }
        if (line.startsWith("Node 1:")) {
            inside = true;
            continue;
        }
        if (!inside || line.trimmed().isEmpty())
            continue;
        (line.startsWith('\t') ? s.fromSecond : s.fromFirst) += QByteArray::fromHex(line.trimmed());
    }
    return s;
}

// A file that takes `room` bytes and refuses the rest, as a full disk does.
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room)
        : m_room(room)
    {
        // Opens itself write-only, so WriteCapture can write to it at once.
        open(QIODevice::WriteOnly);
    }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A write that would pass the room is refused whole, not cut short: with 1 MiB of room, a
        // first write larger than that leaves written at 0.
        if (written + length > m_room)
            return -1;
        written += length;
        return length;
    }

private:
    qint64 m_room;
};

// Takes bytes as a pipe would: a capture written here is made entry by entry on the writing thread.
class SequentialBuffer : public QIODevice
{
public:
    SequentialBuffer() { open(QIODevice::WriteOnly); }
    // Reporting sequential tells WriteCapture it cannot seek, which by the comment above makes it
    // build the capture entry by entry on the calling thread.
    bool isSequential() const override { return true; }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *bytes, qint64 length) override
    {
        data.append(bytes, length);
        return length;
    }
};

// "[YYYY/MM/DD hh:mm:ss.zzz] " for `ms` milliseconds after 10:59:00.
QByteArray stampAt(qint64 ms)
{
    // Counts seconds from 10:59:00, so ms = 61500 gives s = 3540 + 61 = 3601: hour 11, minute 00,
    // second 01, millisecond 500. This crossing of the hour is what fillMixed's long runs need.
    const qint64 s = 59 * 60 + ms / 1000;
    return "[2026/12/13 " + QByteArray::number(10 + s / 3600) + ':' + QByteArray::number(s / 60 % 60).rightJustified(2, '0')
        + ':' + QByteArray::number(s % 60).rightJustified(2, '0') + '.' + QByteArray::number(ms % 1000).rightJustified(3, '0') + "] ";
}

QString save(const LogDocument &log, const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    // Saves under the exact name given; callers read the file back through the returned path.
    SaveCaptureFile(log, path);
    return path;
}

// Packets that a reader warns about or cannot read; a reset is a warning of its own, and meant.
const QByteArray Clean = "(_ws.expert.severity >= 0x00600000 && !tcp.connection.rst) || _ws.malformed";

} // namespace

class TestCaptureFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void streamsReproduceEachDirection_data();
    void streamsReproduceEachDirection();
    void resetAndEnds();
    void ourAddress_data();
    void ourAddress();
    void udpDatagrams();
    void notesBecomeComments();
    void editedEntriesReadFromText();
    void dnsOverTcpFixture();
    void checksums();
    void largeLogAsEntryByEntry_data();
    void largeLogAsEntryByEntry();
    void stopsWhenToldOrRefused_data();
    void stopsWhenToldOrRefused();
    void repeatedHeadsReadAsNew_data();
    void repeatedHeadsReadAsNew();
    void fileName_data();
    void fileName();
    void saveRules();

private:
    QTemporaryDir m_dir;
};

void TestCaptureFile::initTestCase()
{
    // Every case writes its captures into this one temporary folder, reusing names across data
    // rows.
    QVERIFY(m_dir.isValid());
    // Without tshark every capture check would fail, so the whole case stops here with the reason.
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QFAIL("tshark is missing: scripts/install-deps.sh installs it");
}

void TestCaptureFile::streamsReproduceEachDirection_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("largest");
    QTest::newRow("IPv4, our connection") << "127.0.0.1" << "127.0.0.1" << false << 1000;
    QTest::newRow("IPv6, our connection") << "::1" << "::1" << false << 1000;
    QTest::newRow("IPv4, accepted client") << "127.0.0.1" << "127.0.0.1" << true << 1000;
    QTest::newRow("payloads split into segments") << "10.0.0.2" << "10.0.0.1" << false << 200000;
    QTest::newRow("IPv6 payloads split") << "fe80::1" << "fe80::2" << true << 65496;
}

void TestCaptureFile::streamsReproduceEachDirection()
{
    QFETCH(QString, local);
    QFETCH(QString, peer);
    QFETCH(bool, accepted);
    QFETCH(int, largest);
    Session s;
    // Two connections on distinct local ports, which tshark numbers as streams 0 and 1 in the
    // order of their first packets.
    const Endpoints first = ends(local, 40001, peer, 47000);
    const Endpoints second = ends(local, 40002, peer, 47001);
    // An accepted client is announced by the listener's text entries instead of a connected entry,
    // so the peer's side opens the stream.
    if (accepted) {
        s.entry("Listening on *:40001");
        s.entry("Client connected. RemoteIP: " + peer.toLatin1() + ", RemotePort: 47000, LocalPort: 40001");
    } else {
        s.connected(first);
    }
    QByteArray sent[2];
    QByteArray received[2];
    // The sizes include a 0-byte send and the largest payload. The answer for step i takes the
    // mirrored size plus one, so the received side is never empty and grows as the sent side
    // shrinks.
    const QList<int> sizes{1, 256, largest, 0, 17, largest / 3};
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray a = pattern(sizes[i], i);
        const QByteArray b = pattern(sizes[sizes.size() - 1 - i] + 1, 100 + i);
        s.send(first, a);
        s.recv(first, b);
        sent[0] += a;
        received[0] += b;
    }
    // A second connection after the first, its bytes interleaved with nothing.
    if (!accepted)
        s.connected(second);
    else
        s.entry("Client connected. RemoteIP: " + peer.toLatin1() + ", RemotePort: 47001, LocalPort: 40002");
    sent[1] = pattern(3000, 9);
    received[1] = pattern(5, 10);
    s.send(second, sent[1]);
    s.recv(second, received[1]);

    const QString file = save(s.log, m_dir.path(), QStringLiteral("streams.pcapng"));
    for (int stream = 0; stream < 2; ++stream) {
        // Raw follow gives each direction's bytes as hex, which follow() joins per side.
        const Run run = tshark(file, {QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("follow,tcp,raw,%1").arg(stream)});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        const Streams got = follow(run.out);
        // Our connection opens from our side, an accepted one from the peer's.
        QCOMPARE(accepted ? got.fromSecond : got.fromFirst, sent[stream]);
        QCOMPARE(accepted ? got.fromFirst : got.fromSecond, received[stream]);
    }
    // Nothing may match Clean: with checksums checked, this means no warnings beyond the intended
    // resets and no malformed packets.
    const Run clean = tshark(file, {QStringLiteral("-Y"), QString::fromLatin1(Clean)});
    QCOMPARE(clean.exitCode, 0);
    QCOMPARE(clean.err, QByteArray());
    QCOMPARE(clean.out, QByteArray());
    // Some packet must carry the entry's own local address as its source; the address family
    // decides which field is asked for.
    const Run ip = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                                 QString::fromLatin1(local.contains(QLatin1Char(':')) ? "ipv6.src" : "ip.src")});
    QVERIFY2(ip.out.split('\n').contains(local.toLatin1()), ip.out.left(200).constData());
}

void TestCaptureFile::resetAndEnds()
{
    // Our connection reset by the server; an accepted client that leaves; one reset; one still open.
    Session s;
    // Port 7000 is the server on our own connection; a, b and c are three clients of the listener
    // on 8000.
    const Endpoints ours = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000);
    s.connected(ours);
    s.send(ours, "ping");
    s.entry(ErrorEntryText(104, QStringLiteral("Connection reset by peer"), QString(), 0));
    s.entry("Listening on *:8000");
    const Endpoints a = ends(QStringLiteral("127.0.0.1"), 8000, QStringLiteral("127.0.0.1"), 50001);
    const Endpoints b = ends(QStringLiteral("127.0.0.1"), 8000, QStringLiteral("127.0.0.1"), 50002);
    const Endpoints c = ends(QStringLiteral("127.0.0.1"), 8000, QStringLiteral("127.0.0.1"), 50003);
    for (const Endpoints &e : {a, b, c})
        s.entry("Client connected. RemoteIP: 127.0.0.1, RemotePort: " + QByteArray::number(e.peerPort) + ", LocalPort: 8000");
    s.recv(a, "hello");
    s.recv(b, "bye");
    s.entry("Client disconnected. RemoteIP: 127.0.0.1, RemotePort: 50002");
    s.entry(ErrorEntryText(104, QStringLiteral("Connection reset by peer"), QString(), 0));
    s.entry("Client disconnected. RemoteIP: 127.0.0.1, RemotePort: 50001");
    s.send(c, "still here");
    const QString file = save(s.log, m_dir.path(), QStringLiteral("ends.pcapng"));

    // Lists only packets with FIN or RST set, as stream number, source port and flag string.
    const Run run = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("tcp.stream"),
                                  QStringLiteral("-e"), QStringLiteral("tcp.srcport"), QStringLiteral("-e"),
                                  QStringLiteral("tcp.flags.str"), QStringLiteral("-Y"), QStringLiteral("tcp.flags.fin == 1 || tcp.flags.reset == 1")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // tshark prints unset flags as middle dots; turning them into full stops keeps the expected
    // strings ASCII.
    const QString flags = QString::fromUtf8(run.out).replace(QChar(0x00B7), QLatin1Char('.'));
    // Our connection: a RST from the server. Client b: its FIN first, then ours. Client a: reset. c: open.
    const QStringList expected{QStringLiteral("0\t7000\t.......A.R.."),
                               QStringLiteral("2\t50002\t.......A...F"),
                               QStringLiteral("2\t8000\t.......A...F"),
                               QStringLiteral("1\t50001\t.......A.R..")};
    // Streams are numbered by first packet, so ours is 0, a is 1 and b is 2. c has no line because
    // it stays open, and b's FIN comes from the client before the listener's.
    QCOMPARE(flags.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    const Run clean = tshark(file, {QStringLiteral("-Y"), QString::fromLatin1(Clean)});
    QCOMPARE(clean.out, QByteArray());
}

// A connected entry names only our port: our address comes from the connection's own entries wherever they
// are, else the peer's for a loopback peer, else the one our other connections had, else none.
void TestCaptureFile::ourAddress_data()
{
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<int>("between"); // entries of another connection before ours sends; -1: it never does
    QTest::addColumn<QByteArray>("elsewhere"); // our address on a later connection
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("its data at once") << QByteArray("10.0.0.5") << 0 << QByteArray() << QByteArray("192.168.1.2");
    QTest::newRow("its data 5,000 entries on") << QByteArray("10.0.0.5") << 5000 << QByteArray() << QByteArray("192.168.1.2");
    QTest::newRow("no data, loopback peer") << QByteArray("127.0.0.2") << -1 << QByteArray("192.168.1.9") << QByteArray("127.0.0.2");
    QTest::newRow("no data, ours elsewhere later") << QByteArray("10.0.0.5") << -1 << QByteArray("192.168.1.9") << QByteArray("192.168.1.9");
    QTest::newRow("no data anywhere") << QByteArray("10.0.0.5") << -1 << QByteArray() << QByteArray("0.0.0.0");
}

void TestCaptureFile::ourAddress()
{
    QFETCH(QByteArray, peer);
    QFETCH(int, between);
    QFETCH(QByteArray, elsewhere);
    QFETCH(QByteArray, expected);
    Session s;
    s.entry("Listening on *:8000");
    s.entry("Client connected. RemoteIP: 10.1.1.1, RemotePort: 50001, LocalPort: 8000");
    // A Socket connected entry gives only the remote address and our port, so the address our SYN
    // carries must be found elsewhere.
    s.entry("Socket connected. RemoteIP: " + peer + ", RemotePort: 80, LocalPort: 5555");
    const Endpoints client = ends(QStringLiteral("10.9.9.9"), 8000, QStringLiteral("10.1.1.1"), 50001);
    // A run of RECV entries on another connection puts the SEND that names our address that many
    // entries later; 5000 checks that it is still found that far on.
    for (int i = 0; i < between; ++i)
        s.recv(client, "x");
    if (between >= 0)
        s.send(ends(QStringLiteral("192.168.1.2"), 5555, QString::fromLatin1(peer), 80), "GET");
    if (!elsewhere.isEmpty()) {
        const Endpoints later = ends(QString::fromLatin1(elsewhere), 5556, QStringLiteral("10.0.0.6"), 80);
        s.connected(later);
        s.send(later, "GET");
    }
    const QString file = save(s.log, m_dir.path(), QStringLiteral("address.pcapng"));
    // The SYN from port 5555 carries whatever local address was chosen for that connection, and
    // its source must be exactly the row's expected value.
    const Run run = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("ip.src"),
                                  QStringLiteral("-Y"), QStringLiteral("tcp.srcport == 5555 && tcp.flags.syn == 1")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, expected + '\n');
}

void TestCaptureFile::udpDatagrams()
{
    Session s;
    s.entry("UDP socket ready. RemoteIP: 127.0.0.1, RemotePort: 7000, LocalPort: 50123");
    const Endpoints e = ends(QStringLiteral("127.0.0.1"), 50123, QStringLiteral("127.0.0.1"), 7000);
    // A zero-length datagram is still a packet, with UDP length 8, the header alone.
    s.send(e, QByteArray());
    s.send(e, "abc");
    // 65507 is the largest IPv4 UDP payload (65535 less 20 for the IP header and 8 for UDP), and
    // it must arrive whole in one datagram.
    s.recv(e, pattern(65507));
    s.entry("Listening on *:9000 (UDP)");
    s.entry("Peer seen. RemoteIP: ::1, RemotePort: 6000");
    const Endpoints six = ends(QStringLiteral("::1"), 9000, QStringLiteral("::1"), 6000);
    s.recv(six, QByteArray());
    // Over IPv6, 65527 bytes plus the 8-byte header fill the 16-bit UDP length field to 65535.
    s.send(six, pattern(65527));
    // Our end as a socket bound to any address may name it, beside a peer of the other family.
    s.recv(ends(QStringLiteral("0.0.0.0"), 9000, QStringLiteral("::1"), 6001), "x");
    const QString file = save(s.log, m_dir.path(), QStringLiteral("udp.pcapng"));

    const Run run = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("udp.srcport"),
                                  QStringLiteral("-e"), QStringLiteral("udp.length"), QStringLiteral("-e"), QStringLiteral("udp.checksum.status")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // Each UDP length is the payload plus 8: empty gives 8, abc gives 11, 65507 gives 65515, the
    // IPv6 empty receive gives 8, 65527 gives 65535 and x gives 9. The checksum status must be the
    // same on every row.
    QCOMPARE(run.out, QByteArray("50123\t8\t1\n50123\t11\t1\n7000\t65515\t1\n6000\t8\t1\n9000\t65535\t1\n6001\t9\t1\n"));
    const Run data = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("data.data"),
                                   QStringLiteral("-Y"), QStringLiteral("udp.srcport == 7000")});
    // The payload comes back as one hex line; decoded, it must equal the full 65507 bytes.
    QCOMPARE(QByteArray::fromHex(data.out.trimmed()), pattern(65507));
}

void TestCaptureFile::notesBecomeComments()
{
    Session s;
    // Text typed at the very start, before any entry, becomes a note with no entry of its own.
    s.log.replace(0, 0, QByteArray("typed before anything\r\n"));
    const Endpoints e = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000);
    s.entry(ErrorEntryText(111, QStringLiteral("Connection refused"), QStringLiteral("127.0.0.1:7000"), 0));
    s.connected(e);
    s.send(e, "one");
    // Typed text in Latin-1: its 0xE9 must reach the comment as the UTF-8 pair C3 A9.
    s.log.replace(s.log.size(), 0, QByteArray("caf\xE9 typed"));
    // A SEND with empty addresses and port -1 names no connection, so it becomes a comment on the
    // next packet instead of a packet.
    s.send(ends(QString(), -1, QString(), 0), "lost");
    s.recv(e, "two");
    s.entry(ErrorEntryText(32, QStringLiteral("Broken pipe"), QString(), 3));
    const QString file = save(s.log, m_dir.path(), QStringLiteral("notes.pcapng"));

    const Run run = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number"),
                                  QStringLiteral("-e"), QStringLiteral("frame.comment"), QStringLiteral("-Y"), QStringLiteral("frame.comment")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // Only two frames carry comments. Frame 1 is the SYN, and frame 5 is the RECV after the three
    // handshake packets and the send of one.
    QCOMPARE(lines.size(), 2);
    // Everything before the handshake on its SYN; the typed line and the SEND that never went on the next
    // packet, the RECV, which is also the last and so takes the error after it.
    QVERIFY(lines[0].startsWith("1\ttyped before anything,[2026/12/13 10:00:00.007] Socket Error. ErrorCode=111 "
                                "(Connection refused; 127.0.0.1:7000),[2026/12/13 10:00:00.014] Socket connected."));
    // Notes on one packet are joined with commas, and each note keeps its entry's stamped text;
    // that is how the SEND that never went appears.
    QCOMPARE(lines[1], QByteArray("5\tcaf\xC3\xA9 typed,[2026/12/13 10:00:00.028] SEND From=(:-1) To=(:0) Length=4,"
                                  "[2026/12/13 10:00:00.042] Socket Error. ErrorCode=32 (Broken pipe; 3 bytes not sent)"));
}

void TestCaptureFile::editedEntriesReadFromText()
{
    Session s;
    const Endpoints e = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000);
    s.connected(e);
    s.send(e, pattern(40));
    s.recv(e, pattern(16, 3));
    s.send(e, pattern(20, 5));
    s.recv(e, "tail");
    const QString whole = save(s.log, m_dir.path(), QStringLiteral("raw.pcapng"));

    // The same text, all of it edited into plain text: the same capture, byte for byte.
    LogDocument edited;
    // The whole log pasted as one plain-text segment, with no dump segment at all.
    edited.replace(0, 0, s.log.text());
    QCOMPARE(edited.segmentIsDump(0), false);
    // The capture must match the one saved from the original entries byte for byte, so dumps are
    // read back from their text.
    QCOMPARE(readAll(save(edited, m_dir.path(), QStringLiteral("text.pcapng"))), readAll(whole));

    // A changed hex cell changes the byte; a dump without its closing separator and one with a row taken
    // out are left out and counted.
    QByteArray text = s.log.text();
    const qsizetype firstRow = text.indexOf("SEND From=") ;
    // Two line ends past the SEND head starts the dump's first row, whose first two characters are
    // the first byte's hex; they are replaced with AB.
    const qsizetype cell = text.indexOf("\r\n", text.indexOf("\r\n", firstRow) + 2) + 2;
    text.replace(cell, 2, "AB");
    const qsizetype recv16 = text.indexOf("RECV From=");
    // Skipping past the first separator after the RECV head finds its closing one; removing that
    // leaves the 16-byte dump unterminated.
    const qsizetype closing = text.indexOf(LogSeparator, text.indexOf(LogSeparator, recv16) + 65);
    text.remove(closing, 65);
    const qsizetype send20 = text.indexOf("SEND From=", recv16);
    // The same walk finds the first row of the 20-byte SEND dump, and one whole row is cut out of
    // it.
    const qsizetype row = text.indexOf("\r\n", text.indexOf("\r\n", send20) + 2) + 2;
    text.remove(row, 67);
    LogDocument changed;
    changed.replace(0, 0, text);
    const QString file = save(changed, m_dir.path(), QStringLiteral("edited.pcapng"));
    const Run run = tshark(file, {QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("follow,tcp,raw,0")});
    QCOMPARE(run.err, QByteArray());
    QByteArray sent = pattern(40);
    sent[0] = char(0xAB);
    // Only the first send survives, with 0xAB as its first byte. The peer's side holds just tail,
    // because the broken RECV dump and the cut SEND are left out.
    QCOMPARE(follow(run.out).fromFirst, sent);
    QCOMPARE(follow(run.out).fromSecond, QByteArray("tail"));
    QProcess capinfos;
    capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-k"), file});
    QVERIFY(capinfos.waitForFinished(30000));
    // capinfos -k prints the section comment, which counts the two entries left out.
    QVERIFY2(capinfos.readAllStandardOutput().contains("2 edited entries left out"), "section comment");
}

void TestCaptureFile::dnsOverTcpFixture()
{
    LogDocument log;
    log.replace(0, 0, readAll(QFINDTESTDATA("fixtures/dns-over-tcp.vm.dmp")));
    const QString file = save(log, m_dir.path(), QStringLiteral("dns.pcapng"));
    const Run run = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("dns.qry.name"),
                                  QStringLiteral("-e"), QStringLiteral("dns.a"), QStringLiteral("-e"), QStringLiteral("dns.flags.response"),
                                  QStringLiteral("-Y"), QStringLiteral("dns")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // One query with an empty answer field and flag 0, then the response with its A record and
    // flag 1.
    QCOMPARE(run.out, QByteArray("example.com\t\t0\nexample.com\t93.184.216.34\t1\n"));
    // Times as the entries give them: the answer 35 ms after the handshake.
    const Run times = tshark(file, {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.time_relative")});
    // The fifth listed packet must sit 0.035 s after the first packet in the file.
    QCOMPARE(times.out.split('\n').at(4).toDouble(), 0.035);
}

void TestCaptureFile::checksums()
{
    // Against a plain 16-bit ones' complement sum, for every alignment of the tail.
    for (int length = 0; length < 40; ++length) {
        // The extra zero byte lets the reference read b[i+1] when length is odd, padding the last
        // word with zero; for length 3 it adds b0b1 and then b2 00.
        const QByteArray b = pattern(length, length) + QByteArray(1, '\0');
        quint32 sum = 0;
        for (int i = 0; i < length; i += 2)
            sum += quint32(quint8(b[i]) << 8 | quint8(b[i + 1]));
        // Carries fold back into the low 16 bits until none remain.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const quint16 field = FoldChecksum(ChecksumAdd(0, b.constData(), length));
        const quint8 *bytes = reinterpret_cast<const quint8 *>(&field);
        // Reads the field in memory order and assembles it high byte first. The test thus expects
        // FoldChecksum's stored bytes to be in network order already, equal to the complement of
        // the sum.
        QCOMPARE(quint16(bytes[0] << 8 | bytes[1]), quint16(~sum));
    }
}

// Entries of `count` connections' traffic across an hour, about `size` bytes each, with typed lines, a
// reset, UDP, three entries edited (read back from their text) and one broken (left out).
static void fillMixed(LogDocument &log, int count, int size)
{
    const Endpoints a = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 47000);
    const Endpoints b = ends(QStringLiteral("::1"), 40002, QStringLiteral("::1"), 47001);
    const Endpoints u = ends(QStringLiteral("127.0.0.1"), 50123, QStringLiteral("127.0.0.1"), 47002);
    qint64 ms = 0;
    // A plain entry sits 3 ms after whatever came before; ms is shared with the dumps, so stamps
    // only go forward.
    const auto entry = [&](const QByteArray &text) { log.appendEntry(stampAt(ms += 3) + text); };
    entry(ConnectedEntryText(a));
    entry(ConnectedEntryText(b));
    for (int i = 0; i < count; ++i) {
        // The UDP block is i from 3/4 up to 31/40 of count: for 40000, that is 30000 to 30999, a
        // thousand datagrams.
        const bool udp = i >= count * 3 / 4 && i < count * 31 / 40;
        // Outside that block, runs of four entries alternate between the IPv4 connection a and the
        // IPv6 connection b.
        const Endpoints &e = udp ? u : (i / 4) % 2 ? b : a;
        // One entry in count/8 is 70000 bytes (for 40000, every 5000th); the rest range from
        // size/2 to size/2 + size - 1.
        const QByteArray bytes = i % (count / 8) == count / 8 - 1 ? pattern(70000, i) : pattern(size / 2 + i % size, i);
        // Every fourth entry is a SEND, the others RECV.
        const QByteArray head = i % 4 == 3 ? SendEntryHead(e, qint32(bytes.size())) : RecvEntryHead(e, qint32(bytes.size()));
        // With more than 10000 entries, dumps step 7 ms apart, otherwise 100 ms; for 3000 entries
        // that spans 300 s.
        log.appendDumpEntry(stampAt(ms += count > 10000 ? 7 : 100) + head, bytes);
        if (i % 997 == 0)
            entry("typed " + QByteArray::number(i));
        if (i == count * 3 / 10)
            entry(ErrorEntryText(104, QStringLiteral("Connection reset by peer"), QString(), 0));
        if (i == count * 3 / 4 - 1)
            entry("UDP socket ready. RemoteIP: 127.0.0.1, RemotePort: 47002, LocalPort: 50123");
        if (i == count * 31 / 40 - 1) {
            // After the UDP block, both TCP connections are announced again.
            entry(ConnectedEntryText(a));
            entry(ConnectedEntryText(b));
        }
    }
    // Three entries in a row edited (read back from their text), one broken (left out).
    const QByteArray text = log.text();
    // Cutting ten characters at the first separator past the middle breaks that entry's dump,
    // which is the one entry left out.
    log.replace(text.indexOf(LogSeparator, text.size() / 2), 10, QByteArray());
    qsizetype head = text.size() / 50;
    // Starting 2% into the text, the next three heads get their first dump cell changed to AB.
    // These cells lie before the middle cut, and each replacement keeps its length, so offsets
    // taken from the unedited text still hold.
    for (int k = 0; k < 3; ++k) {
        head = text.indexOf("From=", head + 1);
        const qsizetype cell = text.indexOf("\r\n", text.indexOf(LogSeparator, head) + 1) + 2;
        log.replace(cell, 2, "AB");
    }
}

// A file's capture is made on threads of its own, a pipe's on the save's thread alone: the same bytes, for
// a log of every kind of entry over many of the batches the threads hand on, across an hour, with edits, a
// reset and UDP; of small entries (made apart from their reading) and of large ones.
void TestCaptureFile::largeLogAsEntryByEntry_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size"); // bytes of an entry, give or take
    QTest::newRow("small entries") << 40000 << 20;
    QTest::newRow("large entries") << 3000 << 3000;
}

void TestCaptureFile::largeLogAsEntryByEntry()
{
    QFETCH(int, count);
    QFETCH(int, size);
    LogDocument log;
    fillMixed(log, count, size);
    QVERIFY(log.segmentCount() > count);

    // One snapshot feeds both writes, so both see identical input.
    const LogSnapshot snapshot = log.snapshot();
    QBuffer threaded;
    threaded.open(QIODevice::WriteOnly);
    // A QBuffer is random access, so this capture takes the threaded path.
    QVERIFY(WriteCapture(snapshot, threaded));
    SequentialBuffer serial;
    QVERIFY(WriteCapture(snapshot, serial));
    // Over 4 MiB, enough to span many of the batches the threads hand on.
    QVERIFY(threaded.data().size() > 4 * 1024 * 1024);
    QVERIFY2(threaded.data() == serial.data, "the threads' capture differs from the one made entry by entry");

    QFile file(m_dir.filePath(QStringLiteral("large.pcapng")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(threaded.data());
    file.close();
    const Run clean = tshark(file.fileName(), {QStringLiteral("-Y"), QString::fromLatin1(Clean)});
    QCOMPARE(clean.err, QByteArray());
    QCOMPARE(clean.out, QByteArray());
    QProcess capinfos;
    capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-k"), QStringLiteral("-c"), file.fileName()});
    QVERIFY(capinfos.waitForFinished(30000));
    const QByteArray info = capinfos.readAllStandardOutput();
    // Only the broken dump is left out; the three edited cells are read from their text and kept.
    QVERIFY2(info.contains("1 edited entries left out"), info.constData());
}

// Stopped from the progress report (Cancel) or refused by the device, a capture ends at once with false,
// whichever threads make and write it.
void TestCaptureFile::stopsWhenToldOrRefused_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("small entries, cancelled") << 40000 << 20 << false;
    QTest::newRow("small entries, disk full") << 40000 << 20 << true;
    QTest::newRow("large entries, cancelled") << 3000 << 3000 << false;
    QTest::newRow("large entries, disk full") << 3000 << 3000 << true;
}

void TestCaptureFile::stopsWhenToldOrRefused()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(bool, refused);
    LogDocument log;
    fillMixed(log, count, size);
    const LogSnapshot snapshot = log.snapshot();
    // Refused runs get 1 MiB of room; cancelled runs get room that is never reached.
    FullDevice device(refused ? 1024 * 1024 : std::numeric_limits<qint64>::max());
    int reports = 0;
    qint64 last = 0;
    QElapsedTimer clock;
    clock.start();
    const bool written = WriteCapture(snapshot, device, [&](qint64 done) {
        last = done;
        // When refused, the report always says go on, so only the device can stop the write;
        // otherwise the fourth report answers false.
        return refused || ++reports < 4;
    });
    QVERIFY(!written);
    // Stopping must be prompt: under ten seconds even for the large logs.
    QVERIFY(clock.elapsed() < 10000);
    if (refused) {
        QCOMPARE(device.written, qint64(0)); // the first stretch is larger than the room
    } else {
        // Exactly four reports, so none came after the one that answered false.
        QCOMPARE(reports, 4);
        // The last progress value is under half the snapshot's size, so the cancel took effect
        // well before the end.
        QVERIFY(last < snapshot.size() / 2);
    }
}

// A head that repeats an earlier one but for its time is read from what that one gave: the entry is the
// one a reader that never saw the earlier head reads.
void TestCaptureFile::repeatedHeadsReadAsNew_data()
{
    QTest::addColumn<QByteArrayList>("heads");
    const Endpoints e = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000);
    const Endpoints six = ends(QStringLiteral("::1"), 40001, QStringLiteral("::1"), 7000);
    const QByteArray recv = RecvEntryHead(e, 5);
    QTest::newRow("later in the hour")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + recv, "[2026/12/13 10:59:59.999] " + recv, "[2026/12/13 10:07:60.001] " + recv};
    QTest::newRow("next hour, next day")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + recv, "[2026/12/13 11:00:00.000] " + recv, "[2026/12/14 11:00:00.000] " + recv};
    QTest::newRow("digits out of range")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + recv, "[2026/12/13 10:60:00.000] " + recv, "[2026/12/13 10:00:61.000] " + recv,
                          "[2026/12/13 10:0x:00.000] " + recv, "[2026/12/13 10:00:00.00x] " + recv};
    QTest::newRow("other ends, kind or length")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + recv, "[2026/12/13 10:00:01.000] " + RecvEntryHead(six, 5),
                          "[2026/12/13 10:00:02.000] " + SendEntryHead(e, 5), "[2026/12/13 10:00:03.000] " + RecvEntryHead(e, 6),
                          "[2026/12/13 10:00:04.000] " + recv};
    QTest::newRow("other separators")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + recv, "[2026-12-13 10.00.01.000] " + recv, "[2026/12/13 10.00:02.000] " + recv,
                          "[20261213 100003.000] " + recv, "[2026/12/13 10:00:04.000]  " + recv};
    // Six heads of one connection, with lengths 1 to 5 and then 1 again, so the repeat comes after
    // five other heads.
    QTest::newRow("five kept, one forgotten")
        << QByteArrayList{"[2026/12/13 10:00:00.000] " + RecvEntryHead(e, 1), "[2026/12/13 10:00:00.001] " + RecvEntryHead(e, 2),
                          "[2026/12/13 10:00:00.002] " + RecvEntryHead(e, 3), "[2026/12/13 10:00:00.003] " + RecvEntryHead(e, 4),
                          "[2026/12/13 10:00:00.004] " + RecvEntryHead(e, 5), "[2026/12/13 10:00:00.005] " + RecvEntryHead(e, 1)};
}

void TestCaptureFile::repeatedHeadsReadAsNew()
{
    QFETCH(QByteArrayList, heads);
    const QByteArray bytes = "12345";
    const auto pieceOf = [&](const QByteArray &head) {
        LogSnapshot::Piece piece;
        piece.isDump = true;
        piece.text = head;
        piece.bytes = bytes;
        return piece;
    };
    QList<CaptureEntry> read;
    // One reader gets every head in turn, so it can reuse what earlier heads gave.
    CaptureEntryReader reader([&](const CaptureEntry &e) { read.append(e); });
    for (const QByteArray &head : heads)
        reader.read(pieceOf(head));
    QCOMPARE(read.size(), heads.size());
    for (qsizetype i = 0; i < heads.size(); ++i) {
        CaptureEntry fresh;
        // A reader that has seen only this head is the reference for what the shared reader must
        // produce.
        CaptureEntryReader([&](const CaptureEntry &e) { fresh = e; }).read(pieceOf(heads[i]));
        const CaptureEntry &e = read[i];
        // The entry's line and bytes are compared as views onto the piece's own text and bytes.
        QCOMPARE(e.line, QByteArrayView(heads[i]));
        QCOMPARE(e.bytes, QByteArrayView(bytes));
        QCOMPARE(int(e.kind), int(fresh.kind));
        QCOMPARE(e.timed, fresh.timed);
        QCOMPARE(e.timeUs, fresh.timeUs);
        QCOMPARE(e.endpointsValid, fresh.endpointsValid);
        QVERIFY(e.from.address == fresh.from.address && e.from.port == fresh.from.port);
        QVERIFY(e.to.address == fresh.to.address && e.to.port == fresh.to.port);
    }
}

void TestCaptureFile::fileName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "trace" << "trace.pcapng";
    QTest::newRow("its own") << "trace.pcapng" << "trace.pcapng";
    QTest::newRow("another kept") << "trace.cap" << "trace.cap";
    // A dot in a folder name is not an extension, so the suffix is still added.
    QTest::newRow("dot in the folder") << "logs.old/trace" << "logs.old/trace.pcapng";
}

void TestCaptureFile::fileName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, saved);
    QCOMPARE(CaptureFileName(chosen), saved);
}

void TestCaptureFile::saveRules()
{
    // The dump's rules: a read-only file refused and kept, a stopped save leaves the old file, a link followed.
    Session s;
    const Endpoints e = ends(QStringLiteral("127.0.0.1"), 40001, QStringLiteral("127.0.0.1"), 7000);
    s.connected(e);
    s.send(e, pattern(5000));
    const QString path = m_dir.path() + QStringLiteral("/rules.pcapng");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    {
        DumpFileWriter writer(path);
        // The progress callback answers false at once, so the write stops and returns false.
        QCOMPARE(writer.write(CaptureContent(s.log.snapshot()), [](qint64) { return false; }), false);
    }
    QCOMPARE(readAll(path), QByteArray("old"));
    // No hidden file with .velmora in its name may be left in the folder after the stopped save.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".velmora")), QStringList());

    const QString link = m_dir.path() + QStringLiteral("/link.pcapng");
    QVERIFY(QFile::link(path, link));
    // Saving to a link writes through it: the link stays a link and its target gets the capture.
    SaveCaptureFile(s.log, link);
    QVERIFY(QFileInfo(link).isSymLink());
    // The target now starts with the capture's opening bytes instead of old.
    QVERIFY(readAll(path).startsWith("\x0A\x0D\x0D\x0A"));

    // A FIFO is written into as it is, from the writing thread, byte for byte what a file gets.
    const QByteArray saved = readAll(path);
    const QByteArray fifo = QFile::encodeName(m_dir.path() + QStringLiteral("/fifo"));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // The reader opens non-blocking and first, because a non-blocking write-only open of a FIFO
    // fails while no reader has it open.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // A writer of our own until the save is done, so the reader sees no end before the save begins.
    const int holder = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QByteArray drained;
    // The drain thread switches the reader to blocking mode and reads until end of file. That
    // comes only once every writer has closed, both the save and holder; EINTR and EAGAIN are
    // retried.
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                drained.append(buffer, n);
            else if (errno != EINTR && errno != EAGAIN)
                break;
        }
    });
    // The save writes into the FIFO as it is rather than replacing it with a file.
    SaveCaptureFile(s.log, QFile::decodeName(fifo));
    ::close(holder);
    // Closing holder has just let the drain reach end of file, so the join returns.
    drain.join();
    ::close(reader);
    // The FIFO got exactly the bytes the regular file got.
    QCOMPARE(drained, saved);

    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    // A read-only target makes the save throw EFCreateError, and the earlier capture stays as it
    // was.
    QVERIFY_THROWS_EXCEPTION(EFCreateError, SaveCaptureFile(s.log, path));
    QCOMPARE(readAll(path), saved);
}

QTEST_GUILESS_MAIN(TestCaptureFile)
#include "test_capturefile.moc"
