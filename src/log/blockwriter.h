#pragma once

#include <QtGlobal>

#include <functional>

class QIODevice;

namespace velmora {

// Writes `total` bytes that `render` produces block by block (offset, length, out), in one pipeline:
// two helper threads take blocks in turn, and each renders its block into a buffer of its own.
// A file opened unbuffered gets its blocks taken at once (fallocate) and each block written by the helper
// that rendered it, at its place (pwrite); any other device gets the blocks in order from this thread,
// each helper rendering its next block into a second buffer while this thread writes the one it handed
// over. This thread also reports progress.
// docs/log-design.md has the figures.
//
// `render` is called from the helpers, concurrently for different blocks. `progress`, when given, is told
// the bytes written so far, from this thread; when it answers false the writing stops. False when the
// device refuses a write (errno set for a file) or the writing was stopped.
bool WriteRendered(QIODevice &device, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                   const std::function<bool(qint64)> &progress = {});

} // namespace velmora
