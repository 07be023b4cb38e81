#pragma once

#include <QFont>
#include <QString>

namespace velmora {

// The face of the log and of the send preview, whose columns depend on a fixed pitch: "Courier New" where
// installed, else the system's fixed-pitch font, each used only when it really is fixed-pitch; when
// neither is, the first installed family that is. The size is the system fixed font's.
QFont FixedPitchFont();
// The same choice from a given preferred family and system font.
QFont ChooseFixedPitchFont(const QString &preferred, const QFont &systemFixed);

} // namespace velmora
