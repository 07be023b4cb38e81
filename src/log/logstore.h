#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace velmora {

// Append-only byte store in pages that grow to 16 MiB. A page is never moved or copied as the log
// grows; each allocation hands out a stable pointer plus a share of its page, so a page is freed once
// the last segment that lives in it is gone.
//
// The pages are mapped from a temporary file private to the user (folder()), which no name leads to,
// so a log may outgrow memory. Where the file cannot be made, cannot grow or refuses a write, the store
// keeps what it is given in memory from then on and reports that once through the error box; nothing is
// lost. docs/log-design.md tells how the pages are filled and dropped, and what each step is measured to gain.
class LogStore
{
public:
    static constexpr qint64 FirstPageSize = 1024 * 1024;
    static constexpr qint64 MaxPageSize = 16 * 1024 * 1024;

    // A block of a file page also names where it lies in the file; `page` keeps the file open.
    struct Block {
        std::shared_ptr<char[]> page;
        char *data = nullptr;
        int file = -1;
        qint64 fileOffset = 0;
        qint64 pageSize = 0; // of the page that `page` starts
    };

    LogStore() = default;
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    Block allocate(qint64 size);
    // Returns the unused tail of the last block allocated (of `size` bytes) when only `used` were filled.
    void shrinkLast(const Block &block, qint64 size, qint64 used);
    // Copies `count` bytes to the block's data at `offset`: for a file page by a write to the file. After a
    // failed write the page leaves the file, and the bytes go to memory; nothing is written through the
    // file's mapping then.
    static void write(const Block &block, qint64 offset, const char *bytes, qint64 count);

    // True while new pages come from the file.
    bool isFileBacked() const;
    // Where the file is made: $XDG_CACHE_HOME/velmora, else ~/.cache/velmora, else the temporary folder.
    static QString folder();

    struct File;
    struct Page {
        std::shared_ptr<char[]> data;
        qint64 size = 0;
        bool inFile = false;
        int file = -1;
        qint64 offset = 0;
    };

private:
    Page newPage(qint64 size);
    Page filePage(qint64 size);
    // Drops filled file pages from the process; their bytes stay in the file.
    void release(const Page &page);
    void trimSome();

    Page m_page;
    qint64 m_used = 0;
    // A block with a page of its own, dropped from the process at the next allocation (it is filled by then).
    Page m_own;

    // Filled file pages, visited a few at a time to drop again what reading brought back in.
    struct Resident {
        std::weak_ptr<char[]> page;
        qint64 size = 0;
    };
    std::vector<Resident> m_filled;
    size_t m_trimAt = 0;

    std::shared_ptr<File> m_file;
    bool m_opened = false;
};

} // namespace velmora
