/*
 * Tests the builders of log text: timestamps with date and time separators, the separators taken
 * from a locale, bracketed log lines, SEND and RECV dump entries, connection and error entries,
 * and the rule for appending an entry to a log that may have been edited. The timestamp is built
 * from explicit separator strings; `LocaleDateSeparator` and `LocaleTimeSeparator` supply those
 * strings from a locale. A dump entry combines a head from `SendEntryHead` or `RecvEntryHead` with
 * `HexDump` output and a 65-dash separator of the same width as a dump row.
 */
#include "core/hex.h"
#include "core/logtext.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTest>

using namespace velmora;

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void timestamp_data();
    void timestamp();
    void localeSeparators_data();
    void localeSeparators();
    void logLine();
    void separator();
    void dumpEntries_data();
    void dumpEntries();
    void connectedEntry_data();
    void connectedEntry();
    void errorEntry_data();
    void errorEntry();
    void appendRule_data();
    void appendRule();
};

void TestLogText::timestamp_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    QTest::addColumn<QByteArray>("timestamp");
    // The time carries 45 ms so that the millisecond field has to be padded to three digits.
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    const QString slash = QStringLiteral("/");
    const QString colon = QStringLiteral(":");

    // Every field is zero-padded to a fixed width: 4 digits for the year, 2 for the month, day,
    // hour, minute and second, and 3 for the milliseconds.
    QTest::newRow("default separators, zero-padded") << t << slash << colon << QByteArray("2024/03/05 07:08:09.045");
    // The dot before the milliseconds is fixed and does not come from either separator.
    QTest::newRow("\".\" date separator: the millisecond dot stays")
        << t << QStringLiteral(".") << colon << QByteArray("2024.03.05 07:08:09.045");
    QTest::newRow("\".\" time separator") << t << QStringLiteral("-") << QStringLiteral(".")
                                          << QByteArray("2024-03-05 07.08.09.045");
    // An empty separator is not replaced by a default; the fields are simply joined.
    QTest::newRow("empty date separator is left out") << t << QString() << colon
                                                      << QByteArray("20240305 07:08:09.045");
    QTest::newRow("empty time separator is left out") << t << slash << QString()
                                                      << QByteArray("2024/03/05 070809.045");
    QTest::newRow("both separators empty") << t << QString() << QString() << QByteArray("20240305 070809.045");
    QTest::newRow("midnight") << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 0)) << slash << colon
                              << QByteArray("2000/01/01 00:00:00.000");
    QTest::newRow("last millisecond of the year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << slash
                                                  << colon << QByteArray("1999/12/31 23:59:59.999");
    // A year below 1000 is padded on the left to four digits.
    QTest::newRow("year below 1000 padded to 4 digits") << QDateTime(QDate(987, 6, 15), QTime(12, 30, 0, 7)) << slash
                                                        << colon << QByteArray("0987/06/15 12:30:00.007");
}

void TestLogText::timestamp()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QFETCH(QByteArray, timestamp);
    QCOMPARE(LogTimestamp(time, dateSeparator, timeSeparator), timestamp);
}

void TestLogText::localeSeparators_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    // Blanks are not separators: a format without one falls back to "/" or ":".
    QTest::newRow("C: no date separator in \"d MMM yyyy\"") << QLocale::c() << QStringLiteral("/")
                                                             << QStringLiteral(":");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("/")
                           << QStringLiteral(":");
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral(".") << QStringLiteral(":");
    QTest::newRow("fi_FI: \".\" for both") << QLocale(QLocale::Finnish, QLocale::Finland) << QStringLiteral(".")
                                           << QStringLiteral(".");
    // The blank after the AM/PM part must not be taken as the time separator; ':' is expected.
    QTest::newRow("ko_KR: time format begins with AM/PM and a blank")
        << QLocale(QLocale::Korean, QLocale::SouthKorea) << QStringLiteral(".") << QStringLiteral(":");
}

void TestLogText::localeSeparators()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QCOMPARE(LocaleDateSeparator(locale), dateSeparator);
    QCOMPARE(LocaleTimeSeparator(locale), timeSeparator);
}

void TestLogText::logLine()
{
    QCOMPARE(LogLine("2024/03/05 07:08:09.045", "Socket Error. ErrorCode=111"),
             QByteArray("[2024/03/05 07:08:09.045] Socket Error. ErrorCode=111"));
    // An empty message still gives the bracketed stamp followed by one blank.
    QCOMPARE(LogLine("ts", QByteArray()), QByteArray("[ts] "));
}

void TestLogText::separator()
{
    QCOMPARE(LogSeparator, QByteArray(65, '-'));
    // The separator is as wide as one dump row, so it lines up with the dump below it.
    QCOMPARE(LogSeparator.size(), qsizetype(HexDumpRowWidth));
}

void TestLogText::dumpEntries_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("headText");
    QTest::addColumn<QByteArray>("packet");
    const QByteArray sep(65, '-');

    // `Endpoints` is built as local host, local port, peer host, peer port; a SEND head puts the
    // local end in From.
    QTest::newRow("SEND names the local end first")
        << SendEntryHead({u"192.0.2.1"_qs, 49152, u"192.0.2.7"_qs, 8080}, 4)
        << QByteArray("SEND From=(192.0.2.1:49152) To=(192.0.2.7:8080) Length=4") << QByteArray::fromHex("00024142");
    // A default-built `Endpoints` shows an empty host for both ends, with local port -1 and peer
    // port 0.
    QTest::newRow("SEND without a connection")
        << SendEntryHead(Endpoints(), 0) << QByteArray("SEND From=(:-1) To=(:0) Length=0")
        << QByteArray();
    // The same endpoints as in the SEND row, with the ends swapped: the peer is named in From.
    QTest::newRow("RECV names the peer first")
        << RecvEntryHead({u"192.0.2.1"_qs, 49152, u"192.0.2.7"_qs, 8080}, 16)
        << QByteArray("RECV From=(192.0.2.7:8080) To=(192.0.2.1:49152) Length=16") << QByteArray(16, 'A');
    // Hosts are formatted the way `HostPortText` formats them, so IPv6 addresses are put in
    // brackets.
    QTest::newRow("SEND over IPv6: addresses in brackets")
        << SendEntryHead({u"::1"_qs, 40312, u"::1"_qs, 9000}, 1)
        << QByteArray("SEND From=([::1]:40312) To=([::1]:9000) Length=1") << QByteArray("A");
    QTest::newRow("RECV over IPv6 with a zone")
        << RecvEntryHead({u"fe80::2%eth0"_qs, 40312, u"fe80::1%eth0"_qs, 9000}, 2)
        << QByteArray("RECV From=([fe80::1%eth0]:9000) To=([fe80::2%eth0]:40312) Length=2") << QByteArray("AB");
}

void TestLogText::dumpEntries()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, headText);
    QFETCH(QByteArray, packet);
    QCOMPARE(head, headText);
    const QByteArray sep(65, '-');
    const QByteArray dump = HexDump(packet);
    // An entry is the head, CR LF, separator, CR LF, dump, CR LF and separator, with no break
    // after the final separator.
    QCOMPARE(DumpEntryText(head, dump), headText + "\r\n" + sep + "\r\n" + dump + "\r\n" + sep);
}

void TestLogText::connectedEntry_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << 8080 << 40000
                              << QByteArray("Socket connected. RemoteIP: 127.0.0.1, RemotePort: 8080, LocalPort: 40000");
    QTest::newRow("no values") << QString() << 0 << -1
                               << QByteArray("Socket connected. RemoteIP: , RemotePort: 0, LocalPort: -1");
    QTest::newRow("IPv6: the address alone") << QStringLiteral("::1") << 9000 << 40312
                               << QByteArray("Socket connected. RemoteIP: ::1, RemotePort: 9000, LocalPort: 40312");
}

void TestLogText::connectedEntry()
{
    QFETCH(QString, address);
    QFETCH(int, peerPort);
    QFETCH(int, localPort);
    QFETCH(QByteArray, text);
    // Only the local port is taken from the local end, and the peer address is printed without
    // brackets.
    QCOMPARE(ConnectedEntryText({QString(), localPort, address, peerPort}), text);
}

void TestLogText::errorEntry_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("unsent");
    QTest::addColumn<QByteArray>("text");
    // With no reason, no target and nothing unsent, the text ends right after the code, with no
    // parentheses.
    QTest::newRow("no reason known") << 0 << QString() << QString() << qint64(0) << QByteArray("Socket Error. ErrorCode=0");
    QTest::newRow("connection refused") << 111 << QStringLiteral("Connection refused") << QStringLiteral("127.0.0.1:7009")
                                        << qint64(0) << QByteArray("Socket Error. ErrorCode=111 (Connection refused; 127.0.0.1:7009)");
    QTest::newRow("failed lookup") << -2 << QStringLiteral("Name or service not known") << QStringLiteral("nohost.invalid:80")
                                   << qint64(0)
                                   << QByteArray("Socket Error. ErrorCode=-2 (Name or service not known; nohost.invalid:80)");
    QTest::newRow("no host") << 1110 << QStringLiteral("No host given") << QString() << qint64(0)
                             << QByteArray("Socket Error. ErrorCode=1110 (No host given)");
    QTest::newRow("not connected") << 107 << QStringLiteral("Transport endpoint is not connected") << QString() << qint64(0)
                                   << QByteArray("Socket Error. ErrorCode=107 (Transport endpoint is not connected)");
    // A non-zero unsent count is added as "N bytes not sent" after the reason.
    QTest::newRow("disconnect with bytes queued") << 125 << QStringLiteral("Operation canceled") << QString()
                                                  << qint64(28418093)
                                                  << QByteArray("Socket Error. ErrorCode=125 (Operation canceled; 28418093 bytes not sent)");
    // The count is a qint64, so values above the 32-bit range print in full.
    QTest::newRow("reset with bytes queued") << 104 << QStringLiteral("Connection reset by peer") << QString()
                                             << qint64(5000000000)
                                             << QByteArray("Socket Error. ErrorCode=104 (Connection reset by peer; 5000000000 bytes not sent)");
    QTest::newRow("IPv6 target") << 111 << QStringLiteral("Connection refused") << QStringLiteral("[::1]:7009") << qint64(0)
                                 << QByteArray("Socket Error. ErrorCode=111 (Connection refused; [::1]:7009)");
}

void TestLogText::errorEntry()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, target);
    QFETCH(qint64, unsent);
    QFETCH(QByteArray, text);
    QCOMPARE(ErrorEntryText(code, reason, target, unsent), text);
    // The one-argument form gives the plain "Socket Error. ErrorCode=N" text, which every longer
    // form must start with.
    QVERIFY(text.startsWith(ErrorEntryText(code)));   // readers of the defined beginning keep working
}

void TestLogText::appendRule_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("after");
    // `AppendedText` is given whether the log ends cleanly: if it does, the line is followed by CR
    // LF; if not, CR LF comes first and the line has none after it.
    QTest::newRow("empty log: line then CR LF") << QByteArray() << QByteArray("[t] x\r\n");
    QTest::newRow("log ending in CR LF") << QByteArray("[t] a\r\n") << QByteArray("[t] a\r\n[t] x\r\n");
    QTest::newRow("user typed after the last break") << QByteArray("[t] a\r\nhi")
                                                     << QByteArray("[t] a\r\nhi\r\n[t] x");
    QTest::newRow("user deleted the last break") << QByteArray("[t] a") << QByteArray("[t] a\r\n[t] x");
    // A lone LF or a lone CR does not count as a clean ending, so a full CR LF is still put in
    // front of the line.
    QTest::newRow("log ending in a lone LF") << QByteArray("[t] a\n") << QByteArray("[t] a\n\r\n[t] x");
    QTest::newRow("log ending in a lone CR") << QByteArray("[t] a\r") << QByteArray("[t] a\r\r\n[t] x");
}

void TestLogText::appendRule()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, after);
    // A log counts as clean only when it is empty or ends in CR LF.
    const bool endsClean = log.isEmpty() || log.endsWith("\r\n");
    QCOMPARE(log + AppendedText(endsClean, "[t] x"), after);

    // The entry after a typed line starts on a line of its own again, and the log stays without a final CR LF.
    const QByteArray next = after + AppendedText(after.endsWith("\r\n"), "[t] y");
    QVERIFY(next.endsWith("\r\n[t] y") || next.endsWith("[t] y\r\n"));
    // Whether the log ends in CR LF stays the same after the next entry is appended.
    QCOMPARE(next.endsWith("\r\n"), after.endsWith("\r\n"));
}

QTEST_APPLESS_MAIN(TestLogText)
#include "test_logtext.moc"
