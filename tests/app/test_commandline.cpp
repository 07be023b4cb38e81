/*
 * Runs the built program as a child process and checks its command line and its shutdown.
 * Table-driven cases compare the exact stdout, stderr and exit code for --version, an unknown
 * option and a stray argument. The help case is run with no display variables set. The termination
 * case copies the program into a fresh directory and reads /proc until the signal handler is in
 * place. It then sends SIGTERM or SIGINT and expects a normal exit with code 0 and a settings file
 * written beside the copy.
 */
#include "testversion.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// True once the process has a handler for `signal` (its SigCgt mask in /proc).
bool catchesSignal(qint64 pid, int signal)
{
    // Reads the Linux per-process status file. If the process has gone and the file cannot be
    // opened, the answer is false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    // False when there is no SigCgt line.
    return false;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                                   << QStringLiteral("velmora %1\n").arg(QLatin1String(DottedVersionText)) << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << 2 << QString()
                                        << QStringLiteral("velmora: Unknown option 'verbose'.\n"
                                                          "Try 'velmora --help' for more information.\n");
        // The whole command line must be rejected, even though a valid --version comes first.
        QTest::newRow("option with a bad one") << QStringList{QStringLiteral("--version"), QStringLiteral("-x")} << 2
                                               << QString() << QStringLiteral("velmora: Unknown option 'x'.\n"
                                                                              "Try 'velmora --help' for more information.\n");
        // A positional argument is refused with the same exit code 2 as a bad option.
        QTest::newRow("argument") << QStringList{QStringLiteral("host:8080")} << 2 << QString()
                                  << QStringLiteral("velmora: unexpected argument 'host:8080'\n"
                                                    "Try 'velmora --help' for more information.\n");
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        p.start(QStringLiteral(VELMORA_EXECUTABLE), args);
        QVERIFY(p.waitForFinished(30000));
        // A normal exit rules out a crash before the output and exit code are compared.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), err);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), out);
        QCOMPARE(p.exitCode(), exitCode);
    }

    // Help lists both options and names the settings file the program would use; no display is needed.
    void helpNamesOptionsAndSettingsFile()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, the help text must be produced without any window
        // system.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELMORA_EXECUTABLE), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(help.contains(QStringLiteral("--help")) && help.contains(QStringLiteral("--version")), qPrintable(help));
        // The expected settings path is the executable's own path with "velmora" swapped for
        // "velmora.INI", so dir/velmora expects dir/velmora.INI.
        const QString settings = QStringLiteral(VELMORA_EXECUTABLE).chopped(QStringLiteral("velmora").size())
                                 + QStringLiteral("velmora.INI");
        // The settings line must come last in the help text.
        QVERIFY2(help.endsWith(QStringLiteral("Settings file: ") + settings + QLatin1Char('\n')), qPrintable(help));
    }

    // SIGTERM and SIGINT end the program as closing its window does: exit code 0 and the settings saved.
    // A copy of the program in a folder of its own keeps its settings file beside it, fresh.
    void terminationClosesWindow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminationClosesWindow()
    {
        QFETCH(int, signal);
        // The copy in a new temporary directory starts with no settings file, so a file found
        // later must have been written by this run.
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_EXECUTABLE), program));
        const QString settings = dir.filePath(QStringLiteral("velmora.INI"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window open without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(program, {});
        QVERIFY(p.waitForStarted(30000));
        // A signal sent before the handler is installed would end the process by default and skip
        // the save. The wait also stops early if the process has already ended.
        QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(p.processId(), signal) || p.state() == QProcess::NotRunning, 10000);
        // Confirms nothing was saved at startup, so the file checked later shows the save happened
        // on exit.
        QVERIFY(!QFile::exists(settings));
        // A program that already ended has no process id, and kill(0, ...) would signal the whole group.
        const pid_t pid = pid_t(p.processId());
        // If the process ended early, its stderr is shown as the failure message.
        QVERIFY2(pid > 0, p.readAllStandardError().constData());
        QCOMPARE(::kill(pid, signal), 0);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Exit code 0 is what closing the window gives, as the test's header comment states.
        QCOMPARE(p.exitCode(), 0);
        QFile written(settings);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(written.readAll().contains("ComposeDataType="), qPrintable(settings));
    }
};

// The test needs no GUI of its own; only the child process opens a window.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
