#pragma once

#include <QtGlobal>

#include <future>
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

    LogStore() = default;
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    Block allocate(qint64 size);
    // Returns the unused tail of the last block allocated (of `size` bytes) when only `used` were filled.
    void shrinkLast(const Block &block, qint64 size, qint64 used);

private:
    // The next page is prepared on a helper thread while this one fills: faulting in fresh memory is
    // the costliest part of taking in a flood, and it need not hold up the event loop.
    std::future<std::shared_ptr<char[]>> m_next;
    qint64 m_nextSize = 0;
    std::shared_ptr<char[]> m_page;
    qint64 m_used = 0;
    qint64 m_size = 0;
};

} // namespace velmora
