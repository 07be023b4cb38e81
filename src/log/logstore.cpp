#include "log/logstore.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace velmora {

namespace {

constexpr qint64 HugePage = 2 * 1024 * 1024;

// Pages are faulted in at once and, where the system allows, as huge pages: a fault per 4 KiB page
// as a flood is copied in costs far more than the copy itself.
std::shared_ptr<char[]> newPage(qint64 size)
{
    const qint64 rounded = (size + HugePage - 1) / HugePage * HugePage;
    char *p = static_cast<char *>(std::aligned_alloc(size_t(HugePage), size_t(rounded)));
    if (!p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, size_t(rounded), MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(p, size_t(rounded), MADV_POPULATE_WRITE);
#endif
    return std::shared_ptr<char[]>(p, [](char *q) { std::free(q); });
}

} // namespace

LogStore::~LogStore()
{
    if (m_next.valid())
        m_next.wait();
}

LogStore::Block LogStore::allocate(qint64 size)
{
    // A block bigger than half a page gets one of its own, so a page's unused tail stays small.
    if (size > MaxPageSize / 2) {
        std::shared_ptr<char[]> own = newPage(size);
        return {own, own.get()};
    }
    if (!m_page || m_used + size > m_size) {
        m_size = qMin(MaxPageSize, qMax(FirstPageSize, 2 * m_size));
        while (m_size < size)
            m_size *= 2;
        m_page = m_next.valid() && m_nextSize == m_size ? m_next.get() : newPage(m_size);
        m_used = 0;
        if (!m_next.valid()) {
            m_nextSize = qMin(MaxPageSize, 2 * m_size);
            m_next = std::async(std::launch::async, newPage, m_nextSize);
        }
    }
    char *data = m_page.get() + m_used;
    m_used += size;
    return {m_page, data};
}

void LogStore::shrinkLast(const Block &block, qint64 size, qint64 used)
{
    if (block.page == m_page && block.data + size == m_page.get() + m_used)
        m_used -= size - used;
}

} // namespace velmora
