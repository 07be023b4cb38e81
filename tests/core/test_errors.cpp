/*
 * Checks how error messages are finished for display, that the error classes carry their message
 * through what(), and how reports are delivered. RunGuarded catches exceptions and hands their
 * text to the reporter set with SetErrorReporter. cleanup clears that reporter after every test
 * function.
 */
#include "core/errors.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <stdexcept>

using namespace velmora;

class TestErrors : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void errorBoxText_data();
    void errorBoxText();
    void errorClasses();
    void runGuarded_data();
    void runGuarded();
    void reportWithoutReporter();
};

// QtTest calls this after each test function. The reporter installed in runGuarded captures a
// local list by reference, and clearing it keeps later reports from writing into that list after
// it is gone.
void TestErrors::cleanup()
{
    SetErrorReporter({});
}

// The rows show that a full stop is appended when the last character's code is above '.' (2E). It
// is kept off when the code is 2E or below. '/' is 2F and so appended; '-' is 2D and so kept. The
// empty string is left as it is.
void TestErrors::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("letter last: \".\" appended") << QStringLiteral("abc") << QStringLiteral("abc.");
    QTest::newRow("digit last: \".\" appended") << QStringLiteral("error 5") << QStringLiteral("error 5.");
    QTest::newRow("slash, just above \".\": appended") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("question mark: appended") << QStringLiteral("why?") << QStringLiteral("why?.");
    QTest::newRow("double quote, below \".\": kept") << QStringLiteral("Cannot create file \"/x/y\"")
                                                  << QStringLiteral("Cannot create file \"/x/y\"");
    QTest::newRow("non-ASCII last: appended") << QStringLiteral("\u00e9t\u00e9") << QStringLiteral("\u00e9t\u00e9.");
    QTest::newRow("full stop last: kept") << QStringLiteral("abc.") << QStringLiteral("abc.");
    QTest::newRow("ellipsis: kept") << QStringLiteral("...") << QStringLiteral("...");
    QTest::newRow("hyphen, just below \".\": kept") << QStringLiteral("a-") << QStringLiteral("a-");
    QTest::newRow("comma: kept") << QStringLiteral("a,") << QStringLiteral("a,");
    QTest::newRow("exclamation mark: kept") << QStringLiteral("a!") << QStringLiteral("a!");
    QTest::newRow("closing parenthesis: kept") << QStringLiteral("(a)") << QStringLiteral("(a)");
    QTest::newRow("blank: kept") << QStringLiteral("a ") << QStringLiteral("a ");
    QTest::newRow("empty: kept") << QString() << QString();
}

void TestErrors::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorBoxText(message), text);
}

void TestErrors::errorClasses()
{
    const QString message = QStringLiteral("Unable to write to /tmp/\u00e9.INI");
    // The message includes a non-ASCII letter, so the check covers what() returning UTF-8.
    try {
        throw EIniFileException(message);
    } catch (const Error &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // The error classes can be caught as Error, and EWriteError also as std::exception.
    QVERIFY_THROWS_EXCEPTION(Error, throw ESocketError(QStringLiteral("s")));
    QVERIFY_THROWS_EXCEPTION(Error, throw EFCreateError(QStringLiteral("c")));
    QVERIFY_THROWS_EXCEPTION(std::exception, throw EWriteError(QStringLiteral("Stream write error")));
}

void TestErrors::runGuarded_data()
{
    // kind 0 throws nothing, kind 1 throws an Error subclass, and kind 2 throws a standard
    // exception.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("no error: nothing reported") << 0 << QStringList();
    QTest::newRow("our error: its message") << 1 << QStringList{QStringLiteral("Stream write error")};
    QTest::newRow("standard exception: its what()") << 2 << QStringList{QStringLiteral("bad thing")};
}

void TestErrors::runGuarded()
{
    QFETCH(int, kind);
    QFETCH(QStringList, reported);
    QStringList got;
    SetErrorReporter([&got](const QString &message) { got << message; });
    // RunGuarded must not let the exception escape, or the comparison below would never run.
    RunGuarded([kind] {
        if (kind == 1)
            throw EWriteError(QStringLiteral("Stream write error"));
        if (kind == 2)
            throw std::runtime_error("bad thing");
    });
    QCOMPARE(got, reported);
}

void TestErrors::reportWithoutReporter()
{
    // ignoreMessage also fails the test if the warning never appears. The expected text has the
    // full stop that ErrorBoxText adds.
    QTest::ignoreMessage(QtWarningMsg, "Stream write error.");
    ReportError(QStringLiteral("Stream write error"));
}

QTEST_APPLESS_MAIN(TestErrors)
#include "test_errors.moc"
