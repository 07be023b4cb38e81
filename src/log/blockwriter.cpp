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

// A block a helper writes itself: small enough to stay in the rendering core's cache until it is written.
constexpr qint64 OwnBlockSize = 512 * 1024;
// A block handed over to this thread: large, so the hand-over costs little beside the rendering.
constexpr qint64 HandedBlockSize = 4 * 1024 * 1024;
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

    const qint64 blockSize = fd >= 0 ? OwnBlockSize : HandedBlockSize;
    const qint64 count = (total + blockSize - 1) / blockSize;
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
        // A helper that hands its blocks over renders the next into a second buffer meanwhile.
        const size_t bufferSize = size_t(qMax<qint64>(1, qMin(blockSize, total)));
        std::array<std::unique_ptr<char[]>, 2> buffers;
        buffers[0] = std::make_unique_for_overwrite<char[]>(bufferSize);
        if (fd < 0)
            buffers[1] = std::make_unique_for_overwrite<char[]>(bufferSize);
        std::array<qint64, 2> handedEnd{}; // per buffer: where the block last handed over from it ends
        size_t k = 0;
        for (;;) {
            qint64 i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || written >= handedEnd[k]; });
                if (stop || next == count)
                    break;
                i = next++;
            }
            const qint64 offset = i * blockSize;
            const qint64 length = qMin(blockSize, total - offset);
            char *buffer = buffers[k].get();
            render(offset, length, buffer);
            std::unique_lock lock(mutex);
            if (fd >= 0) {
                lock.unlock();
                const qint64 done = WriteAllAt(fd, buffer, length, start + offset);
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
                handed = buffer;
                handedEnd[k] = offset + length;
                k ^= 1;
            }
            lock.unlock();
            changed.notify_all();
        }
        {
            std::unique_lock lock(mutex);
            // This thread gives every block back, written or, once stopped, not: the buffers live until then.
            changed.wait(lock, [&] { return handedOver < 0 || (handed != buffers[0].get() && handed != buffers[1].get()); });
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
            const qint64 length = qMin(blockSize, total - handedOver * blockSize);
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
