#include "log/blockwriter.h"

#include "log/rawio.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr qint64 BlockSize = 4 * 1024 * 1024;
constexpr int Blocks = 4;
constexpr int Renderers = 2;
// A block that a helper renders and writes itself: small enough to stay in the core's own cache between.
constexpr qint64 OwnBlockSize = 512 * 1024;

// Each helper renders a block into a buffer of its own and writes it at its place in the file: the bytes
// are still in that core's cache when the kernel copies them, where a block handed to another thread
// would cross between the cores first, which costs more than rendering it. The caller only reports progress.
bool writeRenderedAt(int fd, qint64 start, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                     const std::function<bool(qint64)> &progress)
{
    // The file's blocks are taken at once: a disk without room fails the save before any writing, and
    // the writes find their blocks there rather than reserving them 4 KiB at a time.
    // Where the file system cannot do this, the writes find out as before.
    if (::fallocate(fd, 0, off_t(start), off_t(total)) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false;
    const qint64 count = (total + OwnBlockSize - 1) / OwnBlockSize;
    std::mutex mutex;
    std::condition_variable changed;
    qint64 next = 0;    // the next block to take
    qint64 written = 0; // bytes of the blocks done
    int running = Renderers;
    int error = 0;
    bool stop = false;

    auto work = [&] {
        const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(OwnBlockSize));
        for (;;) {
            qint64 i = 0;
            {
                std::lock_guard lock(mutex);
                if (stop || next == count)
                    break;
                i = next++;
            }
            const qint64 offset = i * OwnBlockSize;
            const qint64 length = qMin(OwnBlockSize, total - offset);
            render(offset, length, buffer.get());
            const qint64 done = WriteAllAt(fd, buffer.get(), length, start + offset);
            const int failed = done < length ? errno : 0;
            {
                std::lock_guard lock(mutex);
                written += done;
                if (failed) {
                    error = failed;
                    stop = true;
                }
            }
            changed.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            --running;
        }
        changed.notify_all();
    };
    std::array<std::thread, Renderers> helpers;
    for (std::thread &t : helpers)
        t = std::thread(work);

    qint64 reported = 0;
    bool stopped = false;
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == 0 || written != reported; });
        const qint64 now = written;
        const bool over = running == 0;
        lock.unlock();
        if (now != reported && !stopped) {
            reported = now;
            if (progress && !progress(now)) {
                stopped = true;
                std::lock_guard stopLock(mutex);
                stop = true;
            }
        }
        if (over)
            break;
    }
    for (std::thread &t : helpers)
        t.join();
    if (error)
        errno = error;
    return !stopped && error == 0 && written == total;
}

} // namespace

bool WriteRendered(QIODevice &device, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                   const std::function<bool(qint64)> &progress)
{
    if (total <= BlockSize) {
        QByteArray block(total, Qt::Uninitialized);
        render(0, total, block.data());
        return device.write(block) == total && (!progress || progress(total));
    }
    // A file written straight by its descriptor: the helpers write what they render themselves.
    if (auto *file = qobject_cast<QFileDevice *>(&device);
        file && file->handle() >= 0 && (file->openMode() & QIODevice::Unbuffered)) {
        const off_t start = ::lseek(file->handle(), 0, SEEK_CUR);
        if (start >= 0) {
            const bool ok = writeRenderedAt(file->handle(), start, total, render, progress);
            ::lseek(file->handle(), start + total, SEEK_SET);
            file->seek(start + total);
            return ok;
        }
    }
    std::array<QByteArray, Blocks> buffers;
    for (QByteArray &b : buffers)
        b = QByteArray(BlockSize, Qt::Uninitialized);
    const qint64 count = (total + BlockSize - 1) / BlockSize;
    std::mutex mutex;
    std::condition_variable changed;
    std::array<qint64, Blocks> ready{}; // per buffer: 1 + the block rendered into it
    qint64 written = 0;                 // blocks written; their buffers are free again
    bool stop = false;

    // Two renderers take alternate blocks, so rendering keeps up with the writes.
    auto renderBlocks = [&](qint64 first) {
        for (qint64 i = first; i < count; i += Renderers) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || i - written < Blocks; });
                if (stop)
                    return;
            }
            const qint64 offset = i * BlockSize;
            render(offset, qMin(BlockSize, total - offset), buffers[size_t(i % Blocks)].data());
            {
                std::lock_guard lock(mutex);
                ready[size_t(i % Blocks)] = i + 1;
            }
            changed.notify_all();
        }
    };
    std::array<std::thread, Renderers> renderers;
    for (int k = 0; k < Renderers; ++k)
        renderers[size_t(k)] = std::thread(renderBlocks, qint64(k));

    bool ok = true;
    for (qint64 i = 0; i < count && ok; ++i) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready[size_t(i % Blocks)] == i + 1; });
        }
        const qint64 length = qMin(BlockSize, total - i * BlockSize);
        ok = device.write(buffers[size_t(i % Blocks)].constData(), length) == length
            && (!progress || progress(i * BlockSize + length));
        {
            std::lock_guard lock(mutex);
            written = i + 1;
            stop = !ok;
        }
        changed.notify_all();
    }
    for (std::thread &t : renderers)
        t.join();
    return ok;
}

} // namespace velmora
