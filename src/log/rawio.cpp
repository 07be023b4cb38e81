#include "log/rawio.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora {

void *AllocateHugePages(size_t bytes)
{
    // posix_memalign, not aligned_alloc: the size is rounded to small pages only, and aligned_alloc
    // requires a multiple of the alignment.
    void *p = nullptr;
    if (::posix_memalign(&p, HugePageSize, bytes) != 0)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only the whole huge pages: a tail advised too would be faulted in as a huge page of its own.
    if (const size_t whole = bytes / HugePageSize * HugePageSize)
        ::madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

qint64 WriteAllAt(int fd, const char *bytes, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

} // namespace velmora
