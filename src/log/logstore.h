#pragma once

#include <QtGlobal>

#include <memory>

namespace velmora {

// Append-only byte store in pages that grow to 16 MiB. A page is never moved or copied as the log
// grows; each allocation hands out a stable pointer plus a share of its page, so a page is freed once
// the last segment that lives in it is gone.
class LogStore
{
public:
    static constexpr qint64 FirstPageSize = 1024 * 1024;
    static constexpr qint64 MaxPageSize = 16 * 1024 * 1024;

    struct Block {
        std::shared_ptr<char[]> page;
        char *data = nullptr;
    };

    Block allocate(qint64 size);

private:
    std::shared_ptr<char[]> m_page;
    qint64 m_used = 0;
    qint64 m_size = 0;
};

} // namespace velmora
