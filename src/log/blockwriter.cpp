#include "log/blockwriter.h"

#include "log/rawio.h"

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

// Small enough to stay in the rendering core's cache until it is written.
constexpr qint64 BlockSize = 512 * 1024;
constexpr int Helpers = 2;

} // namespace

bool WriteRendered(QIODevice &device, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                   const std::function<bool(qint64)> &progress)
{
    int fd = -1;
    qint64 start = 0;
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (file && file->handle() >= 0 && (file->openMode() & QIODevice::Unbuffered)) {
        start = ::lseek(file->handle(), 0, SEEK_CUR);
        fd = start >= 0 ? file->handle() : -1;
    }
    // A disk without room fails here, before any writing; where the file system cannot take the blocks
    // at once, the writes find out as before.
    if (fd >= 0 && total > 0 && ::fallocate(fd, 0, off_t(start), off_t(total)) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false;

    const qint64 count = (total + BlockSize - 1) / BlockSize;
    std::mutex mutex;
    std::condition_variable changed;
    qint64 next = 0;        // the next block a helper takes
    qint64 written = 0;     // bytes written, in order for a device other than a file
    qint64 handedOver = -1; // a block a helper handed over for this thread to write
    const char *handed = nullptr;
    int running = Helpers;
    int error = 0;        // of a failed write to the file
    bool refused = false; // the device refused a write
    bool stop = false;

    auto work = [&] {
        const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(BlockSize));
        for (;;) {
            qint64 i = 0;
            {
                std::lock_guard lock(mutex);
                if (stop || next == count)
                    break;
                i = next++;
            }
            const qint64 offset = i * BlockSize;
            const qint64 length = qMin(BlockSize, total - offset);
            render(offset, length, buffer.get());
            std::unique_lock lock(mutex);
            if (fd >= 0) {
                lock.unlock();
                const qint64 done = WriteAllAt(fd, buffer.get(), length, start + offset);
                const int failed = done < length ? errno : 0;
                lock.lock();
                written += done;
                if (failed) {
                    error = failed;
                    stop = true;
                }
            } else {
                changed.wait(lock, [&] { return stop || (handedOver < 0 && written == offset); });
                if (stop)
                    break;
                handedOver = i;
                handed = buffer.get();
                changed.notify_all();
                // This thread always gives the block back, written or, once stopped, not.
                changed.wait(lock, [&] { return handedOver != i; });
            }
            lock.unlock();
            changed.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            --running;
        }
        changed.notify_all();
    };
    std::array<std::thread, Helpers> helpers;
    for (std::thread &t : helpers)
        t = std::thread(work);

    qint64 reported = 0;
    bool stopped = false;
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == 0 || written != reported || handedOver >= 0; });
        if (handedOver >= 0) {
            const qint64 length = qMin(BlockSize, total - handedOver * BlockSize);
            const char *bytes = handed;
            const bool write = !stop;
            lock.unlock();
            const bool ok = !write || device.write(bytes, length) == length;
            lock.lock();
            handedOver = -1;
            if (write && ok)
                written += length;
            if (!ok)
                refused = stop = true;
            changed.notify_all();
        }
        const qint64 now = written;
        const bool over = running == 0;
        lock.unlock();
        if (now != reported) {
            reported = now;
            if (!stopped && progress && !progress(now)) {
                stopped = true;
                std::lock_guard stopLock(mutex);
                stop = true;
                changed.notify_all();
            }
        }
        if (over)
            break;
    }
    for (std::thread &t : helpers)
        t.join();
    if (fd >= 0) {
        ::lseek(fd, off_t(start + total), SEEK_SET);
        file->seek(start + total);
    }
    if (error)
        errno = error;
    return !stopped && !refused && error == 0 && written == total;
}

} // namespace velmora
