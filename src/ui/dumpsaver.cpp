/*
 * Saves the log to a file chosen in a save dialog, writing a snapshot of the log on a worker
 * object and reporting progress while it runs. save() builds the file dialog on first use, maps
 * the chosen name and filter to a path, creates the progress dialog and then starts the worker. A
 * 100 ms timer polls the worker's byte counts into a non-modal progress dialog. The worker's end
 * arrives through saveEnded, which stops the polling, hides the dialog and handles any error.
 * waitForSave runs a local event loop until the worker stops.
 */
#include "ui/dumpsaver.h"

#include "core/errors.h"
#include "log/dumpfile.h"
#include "log/logdocument.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>

namespace velmora {

namespace {

// No content function is set, so save() takes the second start() overload and writes the
// snapshot's own text; the name gives the objects sdSaveDump and pdSaveDump.
SaveKind dumpKind()
{
    SaveKind kind;
    kind.name = QStringLiteral("SaveDump");
    kind.dialogTitle = QStringLiteral("Save TCP Dump data to file");
    kind.filters = QStringList{QStringLiteral("Velmora Dump File (*.vm.dmp)"), QStringLiteral("Log file (.log) (*.log)")};
    kind.progressTitle = QStringLiteral("Save Dump");
    kind.progressText = QStringLiteral("Saving TCP Dump data: %1 of %2 bytes written");
    kind.busyText = QStringLiteral("A dump is still being saved. Wait until it is done, then save again.");
    kind.fileName = DumpFileName;
    return kind;
}

} // namespace

DumpSaver::DumpSaver(QWidget *window)
    : DumpSaver(window, dumpKind())
{
    setObjectName(QStringLiteral("dumpSaver"));
}

DumpSaver::DumpSaver(QWidget *window, SaveKind kind)
    : QObject(window)
    , m_kind(std::move(kind))
    , m_window(window)
    , m_save(std::make_unique<BackgroundDumpSave>())
{
    // Parented to the saver so it goes with it; it only runs from save() until saveEnded stops it.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { showProgress(); });
}

// A Qt file dialog loads its icons and reads the folder, some ten milliseconds: it is made when first
// asked for, not with the window.
QFileDialog *DumpSaver::fileDialog()
{
    if (m_dialog)
        return m_dialog;
    m_dialog = new QFileDialog(m_window, m_kind.dialogTitle);
    m_dialog->setObjectName(QStringLiteral("sd") + m_kind.name);
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    m_dialog->setNameFilters(m_kind.filters);
    return m_dialog;
}

QProgressDialog *DumpSaver::progressDialog()
{
    if (m_progress)
        return m_progress;
    m_progress = new QProgressDialog(m_window);
    m_progress->setObjectName(QStringLiteral("pd") + m_kind.name);
    m_progress->setWindowTitle(m_kind.progressTitle);
    m_progress->setWindowModality(Qt::NonModal);
    // Neither reset nor close happens on reaching the maximum, so the dialog stays until saveEnded
    // hides it.
    m_progress->setAutoReset(false);
    m_progress->setAutoClose(false);
    // Progress is shown in tenths of a percent: 300 of 1200 bytes written sets 250.
    m_progress->setRange(0, 1000);
    m_progress->setMinimumDuration(0);
    m_progress->reset();
    m_progress->hide();
    // Cancel only asks the worker to stop; showProgress then leaves the dialog closed while the
    // worker finishes.
    connect(m_progress, &QProgressDialog::canceled, this, [this] { m_save->cancel(); });
    return m_progress;
}

// The worker is joined here, before the dialogs it reports to are gone.
DumpSaver::~DumpSaver() = default;

void DumpSaver::save(const LogDocument &log)
{
    // A second save is refused with an Error rather than queued behind the running one.
    if (m_save->isRunning())
        throw Error(m_kind.busyText);
    QFileDialog *dialog = fileDialog();
    if (!m_lastName.isEmpty()) {
        const QFileInfo last(m_lastName);
        dialog->setDirectory(last.absolutePath());
        dialog->selectFile(last.fileName());
    }
    // A rejected dialog leaves the worker idle and the remembered name unchanged.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    m_lastName = dialog->selectedFiles().constFirst();
    // The selected filter's position in the list: 0 for the dump file, 1 for the log file, -1 if
    // not found.
    const int fileType = int(dialog->nameFilters().indexOf(dialog->selectedNameFilter()));
    const QString fileName = m_kind.fileName(m_lastName, fileType);
    // Made before the worker starts, because showProgress and saveEnded use m_progress without
    // checking it.
    progressDialog(); // the save reports to it
    const auto ended = [this](std::exception_ptr error) { saveEnded(error); };
    if (m_kind.content)
        m_save->start(m_kind.content(log.snapshot()), log.size(), fileName, this, ended);
    else
        m_save->start(log.snapshot(), fileName, this, ended);
    // The 500 ms delay in showProgress is measured from here.
    m_clock.start();
    m_progressTimer->start();
}

bool DumpSaver::isSaving() const
{
    return m_save->isRunning();
}

void DumpSaver::showProgress()
{
    // A cancelled save is only finishing: its dialog stays closed.
    if (!m_save->isRunning() || m_save->isCancelled())
        return;
    // A short save shows nothing; a long one its bytes written of the total, with Cancel.
    if (!m_progress->isVisible() && m_clock.elapsed() < 500)
        return;
    const qint64 total = m_save->total();
    const qint64 written = m_save->written();
    m_progress->setLabelText(m_kind.progressText.arg(QLocale().toString(written), QLocale().toString(total)));
    // A zero total shows 0 instead of dividing by zero.
    m_progress->setValue(total > 0 ? int(written * 1000 / total) : 0);
    if (!m_progress->isVisible())
        m_progress->show();
}

void DumpSaver::saveEnded(std::exception_ptr error)
{
    m_progressTimer->stop();
    m_progress->hide();
    // The worker's exception is rethrown inside RunGuarded, which deals with it here.
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
}

void DumpSaver::waitForSave()
{
    if (!m_save->isRunning())
        return;
    // A cancelled save keeps its dialog closed while it is waited for.
    if (!m_save->isCancelled())
        m_progress->show();
    // Fills in the label at once instead of waiting for the next timer tick.
    showProgress();
    QEventLoop wait;
    QTimer poll;
    // Checks every 20 ms and leaves the loop once the worker has stopped.
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!m_save->isRunning())
            wait.quit();
    });
    poll.start(20);
    wait.exec();
}

} // namespace velmora
