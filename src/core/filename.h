#pragma once

#include <QString>

namespace velmora {

// Replaces the part of the name from its last "." after the last "/" with extension, or appends
// extension when there is no such ".". Only the last "." counts: a.vm.dmp becomes a.vm.vm.dmp.
QString ChangeFileExt(const QString &fileName, const QString &extension);

} // namespace velmora
