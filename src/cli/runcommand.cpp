#include "cli/runcommand.h"

#include "cli/commandrequest.h"
#include "cli/commandsession.h"
#include "core/errors.h"
#include "settings/settingspath.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora {

namespace {

// Written by the signal handler, read on the event loop's thread.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t signalled = 0;

extern "C" void forwardSignal(int signal)
{
    // The second one ends the program here: the event loop may be held in a write to an output nobody reads.
    if (signalled) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    signalled = 1;
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM end the session cleanly (what was logged written out) with 128 + the signal's number.
// A second one while that runs ends the program at once. A signal ignored at start stays ignored.
void endOnSignals(CommandSession &session)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &session);
    QObject::connect(notifier, &QSocketNotifier::activated, &session, [&session] {
        char signal = 0;
        while (::read(signalPipe[0], &signal, 1) > 0) {
            ::signal(signal, SIG_DFL);
            session.finish(128 + signal);
        }
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

// An input that cannot be read (closed, a folder) is a file error: never taken for an empty message. One
// left non-blocking by whoever started the program is waited for, as a blocking one is.
QByteArray readStandardInput(bool open)
{
    if (!open)
        throw Error(QStringLiteral("standard input: ") + QString::fromLocal8Bit(std::strerror(EBADF)));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            ::poll(&input, 1, -1);
            continue;
        }
        if (n < 0)
            throw Error(QStringLiteral("standard input: ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "velmora: %s\nTry 'velmora --help' for more information.\n", qPrintable(message));
    return 2;
}

} // namespace

int RunCommand(int argc, char *argv[])
{
    // Asked before the program opens anything, which would take a closed input's number.
    const bool inputOpen = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const qsizetype optionsEnd = arguments.contains(QStringLiteral("--")) ? arguments.indexOf(QStringLiteral("--")) : arguments.size();
    if (arguments.mid(0, optionsEnd).contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(CommandHelpText()), stdout);
        return 0;
    }
    QString error;
    std::optional<CommandRequest> request;
    try {
        request = ParseCommand(arguments, {[inputOpen] { return readStandardInput(inputOpen); }, SettingsFilePath()}, error);
    } catch (const Error &e) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(e.message()));
        return 1;
    }
    if (!request)
        return usageError(error);

    [[maybe_unused]] const bool savesDump = !request->dumpFile.isEmpty(); // read only where the exit is cut short
    CommandSession session(std::move(*request), STDOUT_FILENO);
    SetErrorReporter([&session](const QString &message) { session.fail(message); });
    int code = 1;
    QObject::connect(&session, &CommandSession::finished, &session, [&code](int c) {
        code = c;
        QCoreApplication::exit(c);
    });
    endOnSignals(session);
    // Output nobody reads any more (`| head -c1`) fails its writes instead of ending the program: the
    // session ends as it would, with its dump and its code.
    ::signal(SIGPIPE, SIG_IGN);
    session.start();
    QCoreApplication::exec();
    SetErrorReporter({});
#ifndef __SANITIZE_ADDRESS__
    // All is written out by now. Taking the log's file pages (a hole punched in its file for each), the
    // application and the static objects apart only returns what the kernel takes back at exit anyway. Not
    // with --dump, whose writer removes a temporary file left by a failed save, nor in a sanitized build,
    // whose leak check runs at exit.
    if (!savesDump) {
        std::fflush(nullptr);
        ::_exit(code);
    }
#endif
    return code;
}

} // namespace velmora
