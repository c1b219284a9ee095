#include "platform/ml/program/kernels/ParallelFor.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"

namespace platform::ml::program {

namespace {

constexpr int64_t kMaxChunks = int64_t{1} << 30;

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

long futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
                     nullptr, nullptr, 0);
}

void wakeAll(std::atomic<uint32_t>& word) {
    word.fetch_add(1);
    futex(word, FUTEX_WAKE, INT32_MAX);
}

using Clock = std::chrono::steady_clock;

/// Threads that do nothing but the chunks of parallel loops, one loop at a time.
///
/// Each thread of the team (the caller is thread 0, member i thread i) has a lane: a cache line of
/// its own holding the loop's generation (high 32 bits) and the next unclaimed chunk of the thread's
/// share of the chunks (low 32 bits), a contiguous run of about chunks / threads of them. A thread
/// claims the chunks of its own lane, then those left in the others', each by a compare-and-swap of
/// the lane's whole word, so a thread still looking at an earlier loop never claims a chunk of the
/// next one. Claims of a thread's own share stay in its own cache (one shared counter bounced
/// between all threads for every chunk, which made the hand-off of a short loop grow with the thread
/// count), and a thread that is late or away still has its share taken by the others. The loop's
/// description (body, sizes) lives in one of two places, by the generation's parity: the caller
/// writes the next loop's in the other place, so a thread that read a description and then claims a
/// chunk of its loop read that loop's (the place is written again only two loops later, after every
/// lane has moved on, which makes such a claim fail). Publishing a loop takes no lock: the caller
/// writes the description, then every lane; the first chunk of the caller's own lane is its.
///
/// Between loops members spin on their own lane for a while before they sleep on a futex, so the
/// many loops of one prediction find them awake: a few milliseconds, since a member that yields its
/// processor on a busy machine may be away for a scheduler's time slice, and one that missed the next
/// loop sleeps and joins later ones late. The caller makes the wake-up call only when a member
/// sleeps, and wakes all sleepers at once (woken one by one, the last joined hundreds of microseconds
/// after the loop began). Spinning threads yield the processor now and then: a woken thread often
/// lands on the processor of the thread that woke it. After its own chunks the caller spins until
/// every claimed chunk has finished, and sleeps when that takes long (a member was preempted in the
/// middle of a chunk).
class LoopTeam {
public:
    explicit LoopTeam(size_t members) : lanes_(members + 1) {
        for (size_t i = 0; i < members; ++i)
            threads_.emplace_back([this, i] { serve(i + 1); });
    }

    ~LoopTeam() {
        stopping_.store(true);
        wakeAll(wakeups_);
        for (auto& thread : threads_)
            thread.join();
    }

    /// Runs the loop with the team's help; false when another loop has the team.
    bool run(const std::function<void(int64_t, int64_t)>& body, int64_t count, int64_t grain,
             int64_t chunks) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        // Generations are even and wrap around in 32 bits; their parity picks the description's place.
        generation_ = (generation_ + 2) & kChunkMask;
        Description& description = descriptions_[(generation_ >> 1) & 1];
        description.body.store(&body, std::memory_order_release);
        description.count.store(count, std::memory_order_release);
        description.grain.store(grain, std::memory_order_release);
        description.chunks.store(chunks, std::memory_order_release);
        finished_.store(0, std::memory_order_relaxed);
        error_ = nullptr;
        const auto threads = static_cast<int64_t>(lanes_.size());
        for (int64_t lane = 0; lane < threads; ++lane)
            lanes_[static_cast<size_t>(lane)].word.store(
                (generation_ << 32) | static_cast<uint64_t>(shareBegin(lane, chunks, threads)),
                std::memory_order_release);
        // The lanes are open before the sleepers are counted (a member counts itself, then looks).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers_.load() > 0) {
            // Every sleeper at once, with one call.
            wakeups_.fetch_add(1);
            futex(wakeups_, FUTEX_WAKE, INT32_MAX);
        }

        insideTeamLoop = true;
        work(0, generation_);
        insideTeamLoop = false;
        waitForChunks(chunks);

        if (error_) {
            std::exception_ptr error = std::exchange(error_, nullptr);
            std::rethrow_exception(error);
        }
        return true;
    }

private:
    static constexpr uint64_t kChunkMask = 0xffffffff;
    /// How long a member spins for the next loop before it sleeps (a prediction's loops follow
    /// each other closely; a member that sleeps takes tens of microseconds to wake). Measured on the
    /// large fp16 encoder at eight threads on a shared machine: 200 µs gave 3.1 times one thread's
    /// speed, 2 ms 4.4 times.
    static constexpr std::chrono::microseconds kMemberSpin{2000};
    /// How long the caller spins for the other chunks before it sleeps.
    static constexpr std::chrono::microseconds kCallerSpin{50};

    struct alignas(64) Lane {
        std::atomic<uint64_t> word{0};
    };
    struct alignas(64) Description {
        std::atomic<const std::function<void(int64_t, int64_t)>*> body{nullptr};
        std::atomic<int64_t> count{0}, grain{1}, chunks{0};
    };

    /// The first chunk of thread `lane`'s share: shares of `chunks` / `threads` rounded up from the
    /// first thread's (the caller's) on, so that the caller always has one.
    static int64_t shareBegin(int64_t lane, int64_t chunks, int64_t threads) {
        return (chunks * lane + threads - 1) / threads;
    }

    /// Runs one chunk; its exception is kept for the caller (before the chunk is counted finished).
    void runChunk(int64_t chunk, const std::function<void(int64_t, int64_t)>& body, int64_t count,
                  int64_t grain) {
        try {
            body(chunk * grain, std::min(count, (chunk + 1) * grain));
        } catch (...) {
            std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
    }

    /// Counts `ran` chunks of a loop of `chunks` as finished, waking the caller after the last.
    void finish(int64_t ran, int64_t chunks) {
        if (ran == 0) return;
        if (finished_.fetch_add(ran) + ran == chunks) {
            done_.fetch_add(1);
            if (callerSleeps_.load()) futex(done_, FUTEX_WAKE, 1);
        }
    }

    /// Claims and runs chunks of loop `generation` from thread `self`'s lane, then from the others' in
    /// turn, until none is left. A thread counts the chunks it ran from a lane once it finds the lane
    /// empty: the shared count, which the caller keeps reading, is written about once a loop by each
    /// thread rather than after every chunk.
    void work(size_t self, uint64_t generation) {
        const Description& description = descriptions_[(generation >> 1) & 1];
        const auto threads = static_cast<int64_t>(lanes_.size());
        int64_t ran = 0, chunks = 0;
        for (int64_t step = 0; step < threads; ++step) {
            const auto lane = static_cast<int64_t>((self + static_cast<size_t>(step)) % lanes_.size());
            std::atomic<uint64_t>& word = lanes_[static_cast<size_t>(lane)].word;
            uint64_t current = word.load(std::memory_order_acquire);
            while ((current >> 32) == generation) {
                // Read before the claim; the claim fails when they belong to a later loop.
                const auto* body = description.body.load(std::memory_order_acquire);
                const int64_t count = description.count.load(std::memory_order_acquire);
                const int64_t grain = description.grain.load(std::memory_order_acquire);
                const int64_t loopChunks = description.chunks.load(std::memory_order_acquire);
                const auto chunk = static_cast<int64_t>(current & kChunkMask);
                if (chunk >= shareBegin(lane + 1, loopChunks, threads)) break;
                if (!word.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) continue;
                // Claimed: the loop cannot end before this thread counts its chunks, so these were its.
                chunks = loopChunks;
                runChunk(chunk, *body, count, grain);
                ++ran;
                current = word.load(std::memory_order_acquire);
            }
            // Counted before the other lanes are looked at, so that the loop may end meanwhile.
            finish(ran, chunks);
            ran = 0;
        }
    }

    void waitForChunks(int64_t chunks) {
        const auto deadline = Clock::now() + kCallerSpin;
        for (uint32_t spin = 1; finished_.load(std::memory_order_acquire) != chunks; ++spin) {
            __builtin_ia32_pause();
            if (spin % 64 != 0 || Clock::now() < deadline) continue;
            while (true) {
                const uint32_t done = done_.load();
                callerSleeps_.store(true);
                if (finished_.load() == chunks) break;
                futex(done_, FUTEX_WAIT, done);
            }
            callerSleeps_.store(false);
            break;
        }
        // A chunk's error is written before the chunk is counted: error_ is settled now.
    }

    void serve(size_t self) {
        insideTeamLoop = true;
        const std::atomic<uint64_t>& word = lanes_[self].word;
        // The generation the team was made with, not the one found when this thread first runs: a
        // loop published before then (the first, often) is still this thread's to join.
        uint64_t seen = 0;
        auto opened = [&] { return (word.load(std::memory_order_acquire) >> 32) != seen; };
        while (!stopping_.load(std::memory_order_relaxed)) {
            const auto deadline = Clock::now() + kMemberSpin;
            for (uint32_t spin = 1; !opened(); ++spin) {
                __builtin_ia32_pause();
                if (spin % 64 != 0) continue;
                sched_yield();  // to a preempted caller or member on this processor
                if (Clock::now() < deadline) continue;
                sleepers_.fetch_add(1);
                while (!stopping_.load()) {
                    const uint32_t wakeups = wakeups_.load();
                    // Counted as a sleeper before looking at the lane (the caller opens, then counts).
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    if (opened()) break;
                    futex(wakeups_, FUTEX_WAIT, wakeups);
                }
                sleepers_.fetch_sub(1);
                break;
            }
            if (stopping_.load()) return;
            seen = word.load(std::memory_order_acquire) >> 32;
            work(self, seen);
        }
    }

    std::mutex busy_;
    uint64_t generation_ = 0;  // of the last loop published (written by the caller that has busy_)
    std::vector<Lane> lanes_;
    Description descriptions_[2];
    alignas(64) std::atomic<int64_t> finished_{0};
    std::atomic<uint32_t> done_{0};
    std::atomic<bool> callerSleeps_{false};
    alignas(64) std::atomic<uint32_t> sleepers_{0}, wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::mutex errorMutex_;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

/// The process's team lives as long as the process: a thread that is still running a model while
/// the process exits (a detached stream producer, say) may be inside one of its loops, so the team is
/// never torn down under it.
LoopTeam& team() {
    static LoopTeam& instance = *new LoopTeam(concurrency::ThreadPool::processThreadCount() - 1);
    return instance;
}

}  // namespace

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    // Chunk indices fit in 32 bits (the team's cursor).
    grain = std::max(grain, (count + kMaxChunks - 1) / kMaxChunks);
    const int64_t chunks = (count + grain - 1) / grain;
    if (chunks == 1 || concurrency::ThreadPool::processThreadCount() == 1 || insideTeamLoop) {
        body(0, count);
        return;
    }
    if (team().run(body, count, grain, chunks)) return;
    auto state = std::make_shared<LoopState>();
    state->body = &body;
    state->count = count;
    state->grain = grain;
    state->chunks = chunks;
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
