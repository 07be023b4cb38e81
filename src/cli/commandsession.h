#pragma once

#include "cli/commandrequest.h"
#include "log/logdocument.h"
#include "session/connectioncontroller.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace velmora {

class DumpFileWriter;
class SequenceRunner;

// One send, listen or run command: the connection and its entries as the window makes them, each appended
// range of the log written to standard output as it comes. finished() tells the exit code once the
// connection is closed and the dump, if asked for, is written.
class CommandSession : public QObject
{
    Q_OBJECT

public:
    // `output` is the file descriptor the entries go to.
    explicit CommandSession(CommandRequest request, int output, QObject *parent = nullptr);
    ~CommandSession() override;

    void start();
    // Ends the session now with this code (a signal's 128 + number); the first end decided wins.
    void finish(int code);
    // Where the code is not decided yet: a guarded handler reported an error.
    void fail(const QString &message);

signals:
    void finished(int code);

private:
    void writeAppended();
    void stateChanged();
    void received(const QByteArray &bytes);
    void waitEnded();
    void sent();
    void end(int code);

    CommandRequest m_request;
    int m_output;
    int m_outputError = 0; // the first failed write to m_output
    LogDocument m_document;
    ConnectionController m_connections;
    std::unique_ptr<DumpFileWriter> m_dump;
    std::unique_ptr<SequenceRunner> m_runner;
    QTimer m_wait;
    qint64 m_written = 0;
    int m_frames = 0;
    bool m_sent = false;
    bool m_failed = false;
    bool m_finishing = false;
};

} // namespace velmora
