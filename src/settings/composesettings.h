#pragma once

#include <QByteArray>

namespace velmora {

class TIniFile;

// The main window's compose settings, as plain values.
struct ComposeSettings {
    int msgType = 0;          // selected index of the message-type list, -1 for none
    int headerLength = 0;     // selected index of the header list, -1 for none
    QByteArray message;       // the message box's text (CR LF line breaks)
    bool headerSettings = false;
    bool previewFirst = false;
    bool splitReceived = false; // received data split into frames by the length header
};

// Reads the keys of section TfrmVelmoraMain; `current` supplies the defaults. The message comes back through
// HexToStr, cut at its first zero byte, with lone CR or LF turned into CR LF.
ComposeSettings LoadComposeSettings(const TIniFile &ini, const ComposeSettings &current);
// Writes the keys in order; a refused write raises EIniFileException and the later keys are not written.
void SaveComposeSettings(TIniFile &ini, const ComposeSettings &settings);

} // namespace velmora
