#include "log/bookmemory.h"

#include "log/rawio.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace velmora {

namespace {

constexpr size_t SmallPageSize = 4096;

// The pool's pieces: in huge pages of their own from half a huge page up, from the allocator below that.
class HugePageResource : public std::pmr::memory_resource
{
    static size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

    void *do_allocate(size_t bytes, size_t alignment) override
    {
        // The pool asks for chunks a little over a power of two (blocks and their bitmap): rounded to whole
        // huge pages, a quarter of an 8 MiB chunk would be touched for nothing.
        if (bytes >= HugePageSize / 2 && alignment <= HugePageSize)
            return AllocateHugePages(roundUp(bytes, SmallPageSize));
        alignment = std::max(alignment, alignof(std::max_align_t));
        void *p = std::aligned_alloc(alignment, roundUp(std::max<size_t>(bytes, 1), alignment));
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void do_deallocate(void *p, size_t, size_t) override { std::free(p); }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
};

std::pmr::memory_resource *hugePages()
{
    static HugePageResource resource;
    return &resource;
}

} // namespace

BookMemory::BookMemory()
    : std::pmr::unsynchronized_pool_resource(hugePages())
{
}

} // namespace velmora
