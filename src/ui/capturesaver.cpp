/*
 * Sets up the dump saver for pcapng captures: captureKind gives the dialog and progress texts, the
 * file filter, the file name rule and the content writer, and CaptureSaver hands that description
 * to DumpSaver, which does the saving.
 */
#include "ui/capturesaver.h"

#include "log/capturefile.h"

namespace velmora {

namespace {

SaveKind captureKind()
{
    SaveKind kind;
    kind.name = QStringLiteral("SaveCapture");
    kind.dialogTitle = QStringLiteral("Save Capture");
    kind.filters = QStringList{QStringLiteral("pcapng capture (*.pcapng)")};
    kind.progressTitle = QStringLiteral("Save Capture");
    kind.progressText = QStringLiteral("Saving capture: %1 of %2 bytes of the log read");
    kind.busyText = QStringLiteral("A capture is still being saved. Wait until it is done, then save again.");
    kind.fileName = [](const QString &chosenName, int) { return CaptureFileName(chosenName); };
    kind.content = CaptureContent;
    return kind;
}

} // namespace

CaptureSaver::CaptureSaver(QWidget *window)
    : DumpSaver(window, captureKind())
{
    setObjectName(QStringLiteral("captureSaver"));
}

} // namespace velmora
