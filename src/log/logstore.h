#pragma once

#include <QtGlobal>

#include <memory>

namespace velmora {

// Append-only byte store in pages of a few MiB. A page is never moved or copied as the log grows;
// each allocation hands out a stable pointer plus a share of its page, so a page is freed once the
// last segment that lives in it is gone.
class LogStore
{
public:
    static constexpr qint64 PageSize = 4 * 1024 * 1024;

    struct Block {
        std::shared_ptr<char[]> page;
        char *data = nullptr;
    };

    Block allocate(qint64 size);

private:
    std::shared_ptr<char[]> m_page;
    qint64 m_used = 0;
};

} // namespace velmora
