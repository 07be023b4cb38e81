/*
 * Tests `HostPortText`, which joins a host and a port with a colon. A host containing a colon is
 * expected to be wrapped in brackets, a host that already has a bracket at either end is passed
 * through as it is, and an empty host still gives the colon and the port.
 */
#include "core/hostport.h"

#include <QTest>

using namespace velmora;

class TestHostPort : public QObject
{
    Q_OBJECT

private slots:
    void hostPortText_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("shown");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1:40151");
        QTest::newRow("name") << QStringLiteral("host.example") << QStringLiteral("host.example:40151");
        QTest::newRow("IPv6") << QStringLiteral("::1") << QStringLiteral("[::1]:40151");
        // The zone after '%' stays inside the brackets.
        QTest::newRow("IPv6 with a zone") << QStringLiteral("fe80::1%lo") << QStringLiteral("[fe80::1%lo]:40151");
        QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]") << QStringLiteral("[::1]:40151");
        // Only one bracket is given, yet none is added: the text is kept exactly as typed.
        QTest::newRow("opening bracket only") << QStringLiteral("[::1") << QStringLiteral("[::1:40151");
        QTest::newRow("closing bracket only") << QStringLiteral("::1]") << QStringLiteral("::1]:40151");
        // A null host gives an empty host part, so only ":40151" remains.
        QTest::newRow("empty") << QString() << QStringLiteral(":40151");
    }
    void hostPortText()
    {
        QFETCH(QString, host);
        QFETCH(QString, shown);
        QCOMPARE(HostPortText(host, 40151), shown);
    }
};

QTEST_APPLESS_MAIN(TestHostPort)
#include "test_hostport.moc"
