#include "log/blockwriter.h"

#include <QByteArray>
#include <QIODevice>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

constexpr qint64 BlockSize = 4 * 1024 * 1024;
constexpr int Blocks = 4;
constexpr int Renderers = 2;

} // namespace

bool WriteRendered(QIODevice &device, qint64 total, const std::function<void(qint64, qint64, char *)> &render,
                   const std::function<bool(qint64)> &progress)
{
    if (total <= BlockSize) {
        QByteArray block(total, Qt::Uninitialized);
        render(0, total, block.data());
        return device.write(block) == total && (!progress || progress(total));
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
