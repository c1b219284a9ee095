#include "platform/ml/program/kernels/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/concurrency/ThreadPool.hpp"

namespace platform::ml::program {

namespace {

struct LoopState {
    std::function<void(int64_t, int64_t)> body;
    int64_t count = 0;
    int64_t grain = 1;
    int64_t chunks = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> finished{0};
    std::mutex mutex;
    std::condition_variable allFinished;
    std::exception_ptr error;

    void work() {
        while (true) {
            const int64_t chunk = next.fetch_add(1);
            if (chunk >= chunks) return;
            try {
                body(chunk * grain, std::min(count, (chunk + 1) * grain));
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
            }
            if (finished.fetch_add(1) + 1 == chunks) {
                std::lock_guard lock(mutex);
                allFinished.notify_all();
            }
        }
    }
};

}  // namespace

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t chunks = (count + grain - 1) / grain;
    if (chunks == 1 || concurrency::ThreadPool::processThreadCount() == 1) {
        body(0, count);
        return;
    }
    auto state = std::make_shared<LoopState>();
    state->body = body;
    state->count = count;
    state->grain = grain;
    state->chunks = chunks;
    auto& pool = concurrency::ThreadPool::shared();
    // The caller works too: with N threads allowed, N - 1 helpers.
    const auto allowed = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount()) - 1;
    const auto helpers = std::min({chunks - 1, static_cast<int64_t>(pool.threadCount()), allowed});
    for (int64_t i = 0; i < helpers; ++i) {
        try {
            pool.submit([state] { state->work(); });
        } catch (const std::exception&) {
            break;  // the pool is shutting down: the caller does the rest
        }
    }
    state->work();
    std::unique_lock lock(state->mutex);
    state->allFinished.wait(lock, [&] { return state->finished.load() == state->chunks; });
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace platform::ml::program
