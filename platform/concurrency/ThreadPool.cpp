#include "platform/concurrency/ThreadPool.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform::concurrency {

ThreadPool::ThreadPool(std::size_t threadCount) {
    threadCount = std::max<std::size_t>(threadCount, 1);
    workers_.reserve(threadCount);
    try {
        for (std::size_t i = 0; i < threadCount; ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        available_.notify_all();
        for (auto& worker : workers_)
            worker.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("ThreadPool: submit on a pool that is being destroyed");
        jobs_.push_back(std::move(job));
    }
    available_.notify_one();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        available_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping and nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();  // a packaged_task: exceptions end up in the future
        job = nullptr;
        lock.lock();
    }
}

}  // namespace platform::concurrency
