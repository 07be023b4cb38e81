/*
 * Tests UdpSocket against plain QUdpSocket peers on loopback. The tests cover a batched send that
 * stops at an oversized datagram, and drops counted either in each datagram's droppedBefore or
 * through takeUntoldDrops, but never in both. They also check that a socket bound to all addresses
 * receives both IPv4 and IPv6, and which error code a port already taken gives.
 */
#include "net/udpsocket.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <vector>

using namespace velmora;

// The socket below the session: batches out, both families on all addresses, and drops told once.
class TestUdpSocket : public QObject
{
    Q_OBJECT

private slots:
    void manyDatagramsGoInOneCall();
    void dropsAreToldOnce();
    void listeningOnAllAddressesSeesBothFamilies();
    void portInUseIsReported();
};

void TestUdpSocket::manyDatagramsGoInOneCall()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    UdpSocket socket;
    bool opened = false;
    socket.OnOpen = [&] { opened = true; };
    socket.open(QStringLiteral("127.0.0.1"), peer.localPort());
    // open completes later in the event loop and signals through OnOpen.
    QTRY_VERIFY(opened);
    // At least 1 MiB (1 << 20) of receive buffer.
    QVERIFY(socket.receiveBufferSize() >= 1 << 20);
    // Empty datagrams are datagrams too; one too large stops the batch there.
    const QByteArray big(70000, 'b');
    const std::vector<QByteArrayView> datagrams {"a", "", "ccc", big, "never"};
    int code = 0;
    // Returns 3, the count sent before the 70000-byte datagram, and sets code to EMSGSIZE; "never"
    // after it is not sent.
    QCOMPARE(socket.sendDatagrams(datagrams, nullptr, code), qsizetype(3));
    QCOMPARE(code, EMSGSIZE);
    QList<QByteArray> got;
    // Takes one datagram per try until three have arrived; the comma expression keeps the receive
    // inside the condition that QTRY retries.
    QTRY_VERIFY((peer.hasPendingDatagrams() && (got << peer.receiveDatagram().data(), true), got.size() == 3));
    QCOMPARE(got, (QList<QByteArray>{"a", "", "ccc"}));
}

void TestUdpSocket::dropsAreToldOnce()
{
    UdpSocket socket;
    QCOMPARE(socket.bind(QStringLiteral("127.0.0.1"), 0).code, 0);
    quint64 toldInline = 0;
    qint64 read = 0;
    socket.OnDatagrams = [&](std::span<const Datagram> batch) {
        for (const Datagram &d : batch) {
            toldInline += d.droppedBefore;
            ++read;
        }
    };
    // 30000 datagrams of 1 KiB are sent without the socket reading in between, and the test
    // requires at least one to be dropped.
    constexpr int Count = 30000;
    QUdpSocket sender;
    const QByteArray datagram(1024, 'd');
    for (int i = 0; i < Count; ++i)
        sender.writeDatagram(datagram, QHostAddress::LocalHost, socket.localPort());
    quint64 polled = 0;
    // Each datagram is either read or counted as a drop, told inline or polled; the total must
    // equal Count exactly, so a drop told both ways would overshoot.
    QTRY_VERIFY_WITH_TIMEOUT((polled += socket.takeUntoldDrops(), read + qint64(toldInline + polled) == Count), 20000);
    QVERIFY(toldInline + polled > 0);
    // Polling again yields 0, because every drop has already been told.
    QCOMPARE(socket.takeUntoldDrops(), 0u);
}

void TestUdpSocket::listeningOnAllAddressesSeesBothFamilies()
{
    UdpSocket socket;
    // An empty host binds all addresses, which endpointText shows as "*:port".
    QCOMPARE(socket.bind(QString(), 0).code, 0);
    QCOMPARE(socket.endpointText(), QStringLiteral("*:%1").arg(socket.localPort()));
    QStringList seen;
    socket.OnDatagrams = [&](std::span<const Datagram> batch) {
        for (const Datagram &d : batch)
            seen << AddressText(*d.source) + QLatin1Char('>') + AddressText(*d.destination);
    };
    QUdpSocket v4;
    v4.writeDatagram("4", QHostAddress::LocalHost, socket.localPort());
    QTRY_COMPARE(seen, QStringList{QStringLiteral("127.0.0.1>127.0.0.1")});
    QUdpSocket v6;
    if (!v6.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback");
    v6.writeDatagram("6", QHostAddress::LocalHostIPv6, socket.localPort());
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), QStringLiteral("::1>::1"));
}

void TestUdpSocket::portInUseIsReported()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    UdpSocket socket;
    const ListenFailure failure = socket.bind(QStringLiteral("127.0.0.1"), holder.localPort());
    QCOMPARE(failure.code, EADDRINUSE);
    QVERIFY(!socket.isListening());
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "test_udpsocket.moc"
