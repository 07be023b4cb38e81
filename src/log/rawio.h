#pragma once

#include <QtGlobal>

#include <cstddef>

namespace velmora {

// Memory in huge pages where the system allows (`bytes` a multiple of 2 MiB): a fault for every 4 KiB
// of fresh memory costs more on a virtual machine than what is written into it. Freed with std::free;
// throws std::bad_alloc.
void *AllocateHugePages(size_t bytes);

// Writes `count` bytes at `offset` of the file, going on after short writes and interruptions. Returns
// the bytes written; when fewer than `count`, errno says why.
qint64 WriteAllAt(int fd, const char *bytes, qint64 count, qint64 offset);

} // namespace velmora
