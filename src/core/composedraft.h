#pragma once

#include "core/checksum.h"

#include <QByteArray>

namespace velmora {

// A message as the compose controls hold it: the text and the settings that shape its packet.
// headerPerLine is the check box's own state, kept even while the message type disables it.
struct ComposeDraft {
    QByteArray text;
    int msgType = 0;
    int headerMode = 0;
    bool headerPerLine = false;
    // The custom parameters count only for "Custom CRC"; other kinds hold the defaults.
    ChecksumChoice checksum{};

    friend bool operator==(const ComposeDraft &, const ComposeDraft &) = default;
};

} // namespace velmora
