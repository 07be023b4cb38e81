#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// Memory for the log's bookkeeping (its segments and their positions), which grows by one segment for
// every entry: a flood of small frames adds hundreds of thousands a second. Small blocks are cut from
// pieces of up to 2 MiB and reused once freed; large ones are pieces of their own. Pieces of 2 MiB are
// backed by huge pages where the system allows: on a virtual machine a fault for every 4 KiB of fresh
// memory costs more than the entries written into it. The small pieces go back with the BookMemory.
class BookMemory
{
public:
    BookMemory() = default;
    ~BookMemory();
    BookMemory(const BookMemory &) = delete;
    BookMemory &operator=(const BookMemory &) = delete;

    void *take(size_t bytes);
    void give(void *block, size_t bytes);

private:
    struct FreeList {
        size_t size = 0;
        std::vector<void *> blocks;
    };
    struct Piece {
        char *data = nullptr;
        size_t size = 0;
    };
    std::vector<Piece> m_pieces;
    char *m_free = nullptr; // the unused part of the last piece
    char *m_end = nullptr;
    std::vector<FreeList> m_freeLists; // by block size; a container uses only a few sizes
};

// A standard allocator over a BookMemory, which must outlive every container that uses it.
template<typename T>
class BookAllocator
{
public:
    using value_type = T;

    explicit BookAllocator(BookMemory *memory) : m_memory(memory) {}
    template<typename U>
    BookAllocator(const BookAllocator<U> &other) : m_memory(other.memory()) {}

    T *allocate(size_t n) { return static_cast<T *>(m_memory->take(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { m_memory->give(p, n * sizeof(T)); }
    BookMemory *memory() const { return m_memory; }

    template<typename U>
    bool operator==(const BookAllocator<U> &other) const { return m_memory == other.memory(); }

private:
    BookMemory *m_memory;
};

} // namespace velmora
