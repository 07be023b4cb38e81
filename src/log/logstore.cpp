#include "log/logstore.h"

namespace velmora {

LogStore::Block LogStore::allocate(qint64 size)
{
    // Large blocks get a page of their own, so a page's unused tail stays small.
    if (size > PageSize / 4) {
        std::shared_ptr<char[]> own(new char[size_t(size)]);
        return {own, own.get()};
    }
    if (!m_page || m_used + size > PageSize) {
        m_page.reset(new char[size_t(PageSize)]);
        m_used = 0;
    }
    char *data = m_page.get() + m_used;
    m_used += size;
    return {m_page, data};
}

} // namespace velmora
