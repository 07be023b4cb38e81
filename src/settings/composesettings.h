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
// Key Checksum is written once a checksum has been used: a file that never had one keeps its keys.
void SaveComposeSettings(TIniFile &ini, const MainWindowSettings &settings);

// A checksum choice as settings text: "kind:order" and, with the custom parameters,
// ":width:poly:init:refin:refout:xorout" (hex poly, init and xorout), e.g. "12:1:16:8005:FFFF:1:1:0".
QByteArray ChecksumSettingText(const ChecksumChoice &choice, bool withCustom);
// Reads that text; a missing or bad part takes its value from `defaults`, a kind out of the list reads as
// no checksum, and a missing order is the kind's usual one.
ChecksumChoice ReadChecksumSetting(const QByteArray &text, const ChecksumChoice &defaults);

} // namespace velmora
