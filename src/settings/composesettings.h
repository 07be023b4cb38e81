#pragma once

#include "core/packet.h"

#include <QByteArray>

namespace velmora {

class TIniFile;

// What the main window keeps in section TfrmVelmoraMain. options.HeaderPerLine holds the check box as the user left
// it, whether or not the message type lets it act.
struct MainWindowSettings {
    ComposeOptions options;
    QByteArray message;         // the message box's text (CR LF line breaks)
    bool splitReceived = false; // received data split into frames by the length header
};

// Reads the keys of section TfrmVelmoraMain; `current` supplies the defaults. The message comes back as HexToStr
// gives it; the message box cuts it at a zero byte and turns lone CR or LF into CR LF when it takes it.
MainWindowSettings LoadComposeSettings(const TIniFile &ini, const MainWindowSettings &current);
// Writes the keys in order; a refused write raises EIniFileException and the later keys are not written.
void SaveComposeSettings(TIniFile &ini, const MainWindowSettings &settings);

} // namespace velmora
