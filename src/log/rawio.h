#pragma once

#include <QtGlobal>

#include <cstddef>

namespace velmora {

inline constexpr size_t HugePageSize = 2 * 1024 * 1024;

// Memory aligned to a huge page and in huge pages where the system allows, apart from a tail short of a whole
// one, for the log's pages and bookkeeping (docs/log-design.md). Freed with std::free; throws std::bad_alloc.
void *AllocateHugePages(size_t bytes);

// Writes `count` bytes at `offset` of the file, going on after short writes and interruptions. Returns
// the bytes written; when fewer than `count`, errno says why.
qint64 WriteAllAt(int fd, const char *bytes, qint64 count, qint64 offset);

} // namespace velmora
