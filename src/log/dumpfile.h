#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

class QIODevice;

namespace velmora {

class LogDocument;
class LogSnapshot;

// What a save writes: its content put into `device`, with `progress` as for WriteRendered (told the
// bytes done so far; false stops). False when the device refused a write or the writing was stopped.
using SaveContent = std::function<bool(QIODevice &device, const std::function<bool(qint64)> &progress)>;

// Index of the save dialog's first file type, "Velmora Dump File".
inline constexpr int DumpFileTypeIndex = 0;

// The name the log is saved under: with the first file type the extension becomes ".vm.dmp" (a name that
// already ends in ".vm.dmp", in any letter case, is kept); with any other type the chosen name as it is.
QString DumpFileName(const QString &chosenName, int fileTypeIndex);

// Writes the log's text byte for byte, atomically (a new file renamed over the old): a failed save leaves
// an existing file untouched and no temporary file behind, and a save that dies leaves none either where
// the file system has unnamed files (elsewhere the next save into the folder removes it). A symbolic link
// is followed and the file it names is replaced; a device or FIFO is written into, never replaced; a file
// without write permission (for root: without any write bit) is refused.
// Raises EFCreateError ("Cannot create file "<path>". <reason>") or EWriteError ("Stream write error").
void SaveDumpFile(const LogDocument &log, const QString &fileName);

// The same save in two steps, so that the writing can run on a worker. The constructor checks the target
// and creates the temporary file (raising EFCreateError); write, on any thread, writes the text and renames
// the file over the target (raising EWriteError or EFCreateError). When `progress`, told the bytes written
// so far, answers false, write stops and returns false. Unless write succeeded, the temporary file goes
// with the writer. A device or FIFO target is opened by the constructor (one without a reader is refused)
// and written straight; what reached it before a stop or failure stays there.
class DumpFileWriter
{
public:
    explicit DumpFileWriter(const QString &fileName);
    ~DumpFileWriter();
    DumpFileWriter(const DumpFileWriter &) = delete;
    DumpFileWriter &operator=(const DumpFileWriter &) = delete;
    bool write(const LogSnapshot &log, const std::function<bool(qint64)> &progress = {});
    // The same for any content (a capture of the log).
    bool write(const SaveContent &content, const std::function<bool(qint64)> &progress = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// One save at a time on a worker thread, so the window goes on taking data and input. start raises at once
// when a save still runs or the target cannot be created; otherwise `done` is later called on `context`'s
// thread with the error the worker met (null when saved or cancelled). The object must outlive the save:
// its destructor waits for the worker.
class BackgroundDumpSave
{
public:
    BackgroundDumpSave() = default;
    ~BackgroundDumpSave();
    BackgroundDumpSave(const BackgroundDumpSave &) = delete;
    BackgroundDumpSave &operator=(const BackgroundDumpSave &) = delete;

    void start(const LogSnapshot &log, const QString &fileName, QObject *context,
               std::function<void(std::exception_ptr)> done);
    // The same for any content, whose progress counts towards `total`.
    void start(SaveContent content, qint64 total, const QString &fileName, QObject *context,
               std::function<void(std::exception_ptr)> done);
    // Raises the error that refuses a second save while one runs.
    void checkIdle() const;
    // True from start until `done` has been called.
    bool isRunning() const { return m_running; }
    qint64 written() const { return m_written; }
    qint64 total() const { return m_total; }
    bool isCancelled() const { return m_cancel; }
    // Stops the writing soon; the old file stays and the temporary file is removed.
    void cancel();

private:
    std::thread m_worker;
    std::atomic<qint64> m_written = 0;
    qint64 m_total = 0;
    std::atomic<bool> m_cancel = false;
    bool m_running = false;
};

} // namespace velmora
