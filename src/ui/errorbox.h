#pragma once

#include <QString>

namespace velmora {

// The modal error box: caption "Velmora", an error icon, the message with the "." rule applied.
void ShowErrorBox(const QString &message);

} // namespace velmora
