#pragma once

#include <memory_resource>

namespace velmora {

// Memory for the log's bookkeeping (its segments and their positions), which grows by one segment for
// every entry: a flood of small frames adds hundreds of thousands a second. A standard pool whose pieces
// are huge pages where the system allows (docs/log-design.md); it must outlive every container that uses it.
class BookMemory : public std::pmr::unsynchronized_pool_resource
{
public:
    BookMemory();
};

// A container's allocator over a BookMemory.
template<typename T>
using BookAllocator = std::pmr::polymorphic_allocator<T>;

} // namespace velmora
