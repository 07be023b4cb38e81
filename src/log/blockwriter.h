#pragma once

#include <QtGlobal>

#include <functional>

class QIODevice;

namespace velmora {

// Writes `total` bytes that `render` produces block by block (offset, length, out). Helper threads
// render the next blocks while this one writes, so a save runs at the pace of the slower of the two
// rather than of both added up. `render` is called from the helpers, concurrently for different blocks.
// `progress`, when given, is told the bytes written after each block; when it answers false the writing
// stops. False when the device refuses a write or the writing was stopped.
bool WriteRendered(QIODevice &device, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                   const std::function<bool(qint64)> &progress = {});

} // namespace velmora
