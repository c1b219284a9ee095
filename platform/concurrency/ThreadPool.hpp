#pragma once

// A fixed set of worker threads running submitted jobs in FIFO order.
//
// Use it for short, independent CPU work (a batch of feature frames, a parallel loop). A job must not block
// waiting for another job of the same pool: with every worker waiting, the jobs they wait for never start.
// Work that waits on other work (tasks that run nested task groups, long downloads) belongs on its own
// threads: TaskGroup or a std::jthread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::concurrency {

class ThreadPool {
public:
    /// Starts `threadCount` workers (at least one).
    explicit ThreadPool(std::size_t threadCount);

    /// Runs every job already submitted, then joins the workers. Jobs must not submit to a pool that is
    /// being destroyed.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues `job` and returns the future of its result; an exception the job throws is rethrown by the
    /// future's get().
    template <class F>
    auto submit(F job) -> std::future<std::invoke_result_t<F&>> {
        using Result = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    std::size_t threadCount() const noexcept { return workers_.size(); }

    /// The process-wide pool: `processThreadCount()` workers, at least two. Created on first use.
    static ThreadPool& shared();

    /// How many threads the process's parallel work (parallel loops, which the calling thread
    /// joins) should keep busy: TESSAPHONE_THREADS when set, else the CPUs the process may run on
    /// (its affinity mask, so a process limited to one core does not run eight threads on it),
    /// else the hardware's thread count. Read once.
    static std::size_t processThreadCount();
    /// The rule behind processThreadCount: `setting` (TESSAPHONE_THREADS, may be null) when it is
    /// a whole number from 1 to 1024, else `available` (at least one).
    static std::size_t threadCountFor(const char* setting, std::size_t available);

private:
    void enqueue(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace platform::concurrency
