#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

class QFileDialog;
class QProgressDialog;
class QTimer;
class QWidget;

namespace velmora {

class BackgroundDumpSave;
class LogDocument;

// File > Save Dump: the file dialog, the save on a worker from a snapshot of the log, its progress with
// Cancel once it takes a while, and the wait for it when the window closes.
class DumpSaver : public QObject
{
    Q_OBJECT

public:
    explicit DumpSaver(QWidget *window);
    ~DumpSaver() override;

    // Asks for the file, then starts the save; raises the error that refuses a second save while one runs.
    void save(const LogDocument &log);
    // True while the worker writes the file.
    bool isSaving() const;
    // Runs the event loop until a running save ends, showing its progress.
    void waitForSave();

private:
    void showProgress();
    void saveEnded(std::exception_ptr error);

    QWidget *m_window;
    QFileDialog *m_dialog = nullptr;
    std::unique_ptr<BackgroundDumpSave> m_save;
    QProgressDialog *m_progress = nullptr;
    QTimer *m_progressTimer = nullptr;
    QElapsedTimer m_clock;
    QString m_lastName;
};

} // namespace velmora
