#pragma once

#include "ui/dumpsaver.h"

namespace velmora {

// File > Save Capture...: the log as a pcapng capture, saved as a dump is (dialog, worker, progress with
// Cancel, the old file kept on any failure).
class CaptureSaver : public DumpSaver
{
    Q_OBJECT

public:
    explicit CaptureSaver(QWidget *window);
};

} // namespace velmora
