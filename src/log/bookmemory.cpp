#include "log/bookmemory.h"

#include "log/rawio.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace velmora {

namespace {

constexpr size_t HugePage = 2 * 1024 * 1024;
// The first piece is small, so a short log costs little; they double up to a huge page.
constexpr size_t FirstPieceSize = 64 * 1024;
// Blocks up to this size are cut from shared pieces; larger ones come from the allocator, and from a
// huge page of their own at LargeLimit or more (a long vector of positions).
constexpr size_t SmallLimit = 4096;
constexpr size_t LargeLimit = HugePage / 2;
constexpr size_t Alignment = 16;

// `bytes` a multiple of Alignment; huge pages for a multiple of their size.
void *newPiece(size_t bytes)
{
    if (bytes % HugePage == 0)
        return AllocateHugePages(bytes);
    void *p = std::aligned_alloc(Alignment, bytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}

size_t roundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

BookMemory::~BookMemory()
{
    for (const Piece &piece : m_pieces) {
        ASAN_UNPOISON_MEMORY_REGION(piece.data, piece.size);
        std::free(piece.data);
    }
}

void *BookMemory::take(size_t bytes)
{
    bytes = roundUp(std::max<size_t>(bytes, 1), Alignment);
    if (bytes > SmallLimit)
        return newPiece(bytes >= LargeLimit ? roundUp(bytes, HugePage) : bytes);
    for (FreeList &list : m_freeLists) {
        if (list.size == bytes && !list.blocks.empty()) {
            void *p = list.blocks.back();
            list.blocks.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(p, bytes);
            return p;
        }
    }
    if (size_t(m_end - m_free) < bytes) {
        const size_t size = m_pieces.empty() ? FirstPieceSize : std::min(HugePage, 2 * m_pieces.back().size);
        m_pieces.reserve(m_pieces.size() + 1);
        char *piece = static_cast<char *>(newPiece(size));
        m_pieces.push_back({piece, size});
        m_free = piece;
        m_end = piece + size;
        // Under the address sanitizer, a block is open to use only while it is taken.
        ASAN_POISON_MEMORY_REGION(piece, size);
    }
    void *p = m_free;
    m_free += bytes;
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void BookMemory::give(void *block, size_t bytes)
{
    if (!block)
        return;
    bytes = roundUp(std::max<size_t>(bytes, 1), Alignment);
    if (bytes > SmallLimit) {
        std::free(block);
        return;
    }
    // Called from destructors: where the list cannot grow, the block waits for the BookMemory to go.
    try {
        auto list = std::find_if(m_freeLists.begin(), m_freeLists.end(),
                                 [bytes](const FreeList &l) { return l.size == bytes; });
        if (list == m_freeLists.end()) {
            m_freeLists.push_back({bytes, {}});
            list = m_freeLists.end() - 1;
        }
        list->blocks.push_back(block);
        ASAN_POISON_MEMORY_REGION(block, bytes);
    } catch (const std::bad_alloc &) {
    }
}

} // namespace velmora
