#pragma once

#include "log/dumpfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class QFileDialog;
class QProgressDialog;
class QTimer;
class QWidget;

namespace velmora {

class LogDocument;
class LogSnapshot;

// What a save of the log asks for and writes: the dump's text, or another form of the log (a capture).
struct SaveKind {
    QString name;          // of the saver, its dialog and progress are named sd<name>, pd<name>
    QString dialogTitle;
    QStringList filters;
    QString progressTitle;
    QString progressText;  // with %1 of %2 bytes done
    QString busyText;      // why a second save is refused while one runs
    std::function<QString(const QString &chosenName, int filterIndex)> fileName;
    // What is written of the log; the log's text when empty.
    std::function<SaveContent(const LogSnapshot &)> content;
};

// File > Save Dump (and saves like it): the file dialog, the save on a worker from a snapshot of the log,
// its progress with Cancel once it takes a while, and the wait for it when the window closes.
class DumpSaver : public QObject
{
    Q_OBJECT

public:
    explicit DumpSaver(QWidget *window);
    DumpSaver(QWidget *window, SaveKind kind);
    ~DumpSaver() override;

    // Asks for the file, then starts the save; raises the error that refuses a second save while one runs.
    void save(const LogDocument &log);
    // True while the worker writes the file.
    bool isSaving() const;
    // Runs the event loop until a running save ends, showing its progress.
    void waitForSave();

private:
    QFileDialog *fileDialog();
    QProgressDialog *progressDialog();
    void showProgress();
    void saveEnded(std::exception_ptr error);

    SaveKind m_kind;
    QWidget *m_window;
    QFileDialog *m_dialog = nullptr;
    std::unique_ptr<BackgroundDumpSave> m_save;
    QProgressDialog *m_progress = nullptr;
    QTimer *m_progressTimer = nullptr;
    QElapsedTimer m_clock;
    QString m_lastName;
};

} // namespace velmora
