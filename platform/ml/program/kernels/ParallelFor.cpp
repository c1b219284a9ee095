#include "platform/ml/program/kernels/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"

namespace platform::ml::program {

namespace {

struct LoopState {
    const std::function<void(int64_t, int64_t)>* body = nullptr;  // the caller's, alive until all chunks end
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
                (*body)(chunk * grain, std::min(count, (chunk + 1) * grain));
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

    void waitForAll() {
        // Chunks other threads have started are short: spin a little before sleeping.
        for (int spin = 0; spin < 4096 && finished.load(std::memory_order_acquire) != chunks; ++spin)
            __builtin_ia32_pause();
        std::unique_lock lock(mutex);
        allFinished.wait(lock, [&] { return finished.load() == chunks; });
    }
};

/// Whether this thread is inside a loop of the team (as its caller or a member): a nested loop
/// then runs on the thread alone.
thread_local bool insideTeamLoop = false;

/// Threads that do nothing but the chunks of parallel loops, one loop at a time: a loop wakes them
/// by publishing itself, and between loops they spin briefly before sleeping, so that the many
/// short loops of one prediction do not each pay for waking threads up.
class LoopTeam {
public:
    explicit LoopTeam(size_t members) {
        for (size_t i = 0; i < members; ++i)
            threads_.emplace_back([this] { serve(); });
    }

    ~LoopTeam() {
        {
            std::lock_guard lock(jobMutex_);
            stopping_ = true;
            epoch_.fetch_add(1, std::memory_order_release);
        }
        wakeUp_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

    size_t size() const { return threads_.size(); }

    /// Runs `state` with the team's help; false when another loop has the team.
    bool run(const std::shared_ptr<LoopState>& state) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        {
            std::lock_guard lock(jobMutex_);
            job_ = state;
            epoch_.fetch_add(1, std::memory_order_release);
        }
        wakeUp_.notify_all();
        insideTeamLoop = true;
        state->work();
        insideTeamLoop = false;
        state->waitForAll();
        {
            std::lock_guard lock(jobMutex_);
            job_.reset();
        }
        return true;
    }

private:
    void serve() {
        insideTeamLoop = true;
        uint32_t seen = epoch_.load(std::memory_order_acquire);
        while (true) {
            uint32_t now = epoch_.load(std::memory_order_acquire);
            for (int spin = 0; now == seen && spin < kSpins; ++spin) {
                __builtin_ia32_pause();
                now = epoch_.load(std::memory_order_acquire);
            }
            std::shared_ptr<LoopState> state;
            {
                // The epoch and the stop flag only change under the job lock, so no wake-up is
                // lost between the check and the sleep. The stop flag is part of the condition:
                // a member that starts after the team was told to stop never sees the epoch move.
                std::unique_lock lock(jobMutex_);
                wakeUp_.wait(lock,
                             [&] { return stopping_ || epoch_.load(std::memory_order_acquire) != seen; });
                if (stopping_) return;
                seen = epoch_.load(std::memory_order_acquire);
                state = job_;
            }
            if (state) state->work();
        }
    }

    /// Pauses a member spins for the next loop before it sleeps (tens of microseconds).
    static constexpr int kSpins = 4000;

    std::mutex busy_;
    std::mutex jobMutex_;
    std::shared_ptr<LoopState> job_;
    bool stopping_ = false;
    std::condition_variable wakeUp_;
    std::atomic<uint32_t> epoch_{0};  // moves under jobMutex_; read without it while spinning
    std::vector<std::thread> threads_;
};

LoopTeam& team() {
    static LoopTeam instance(concurrency::ThreadPool::processThreadCount() - 1);
    return instance;
}

}  // namespace

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t chunks = (count + grain - 1) / grain;
    if (chunks == 1 || concurrency::ThreadPool::processThreadCount() == 1 || insideTeamLoop) {
        body(0, count);
        return;
    }
    auto state = std::make_shared<LoopState>();
    state->body = &body;
    state->count = count;
    state->grain = grain;
    state->chunks = chunks;
    if (team().run(state)) {
        if (state->error) std::rethrow_exception(state->error);
        return;
    }
    // Another loop has the team (predictions on several threads at once): the shared pool helps.
    auto& pool = concurrency::ThreadPool::shared();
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
    state->waitForAll();
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace platform::ml::program
