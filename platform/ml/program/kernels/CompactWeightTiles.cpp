#include "platform/ml/program/kernels/CompactWeightTiles.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"

namespace platform::ml::program {

namespace {

std::vector<float>& tileBuffer(int64_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < static_cast<size_t>(floats)) buffer.resize(static_cast<size_t>(floats));
    return buffer;
}

/// The dequantisation of the next tile, run by a pool worker while sgemm works on the
/// current one. Whoever claims it first does it: the caller takes it back when no worker
/// has started it, so nothing waits for a job that is still queued.
struct PendingTile {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
};

}  // namespace

int64_t compactTileRows(int64_t rowLength) {
    return std::max<int64_t>(1, kCompactTileFloats / std::max<int64_t>(1, rowLength));
}

void forEachWeightTile(const QuantizedWeight& weight, const WeightMatrix& matrix,
                       const std::function<void(int64_t, int64_t, const float*)>& multiply) {
    const int64_t total = matrix.rows, length = matrix.rowLength;
    if (total <= 0 || length <= 0) return;
    const int64_t rows = std::min(total, compactTileRows(length));
    std::vector<float>& buffers = tileBuffer(2 * rows * length);
    float* const tiles[2] = {buffers.data(), buffers.data() + rows * length};
    auto dequantize = [&weight, &matrix](int64_t first, int64_t end, float* target) {
        weight.dequantizeRange(matrix.offset + first * matrix.rowLength, (end - first) * matrix.rowLength,
                               target);
    };
    dequantize(0, rows, tiles[0]);
    for (int64_t first = 0, index = 0; first < total; first += rows, ++index) {
        const int64_t next = first + rows;
        std::shared_ptr<PendingTile> pending;
        auto work = [&dequantize, next, end = std::min(next + rows, total), target = tiles[(index + 1) % 2]] {
            dequantize(next, end, target);
        };
        if (next < total) {
            pending = std::make_shared<PendingTile>();
            try {
                concurrency::ThreadPool::shared().submit([pending, work] {
                    if (pending->claimed.exchange(true)) return;
                    work();
                    std::lock_guard lock(pending->mutex);
                    pending->done = true;
                    pending->finished.notify_all();
                });
            } catch (const std::exception&) {
                // The pool is shutting down: the caller dequantises below.
            }
        }
        try {
            multiply(first, std::min(rows, total - first), tiles[index % 2]);
        } catch (...) {
            if (pending && pending->claimed.exchange(true)) pending->wait();
            throw;
        }
        if (!pending) continue;
        if (!pending->claimed.exchange(true)) {
            work();
        } else {
            pending->wait();
        }
    }
}

}  // namespace platform::ml::program
