#include "platform/concurrency/ThreadPool.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
    static ThreadPool pool(std::max<std::size_t>(2, processThreadCount()));
    return pool;
}

std::size_t ThreadPool::threadCountFor(const char* setting, std::size_t available) {
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(setting, &end, 10);
        if (errno == 0 && *end == '\0' && value >= 1 && value <= 1024) return static_cast<std::size_t>(value);
    }
    return std::max<std::size_t>(available, 1);
}

std::size_t ThreadPool::processThreadCount() {
    static const std::size_t count = [] {
        std::size_t available = std::thread::hardware_concurrency();
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            available = static_cast<std::size_t>(CPU_COUNT(&set));
        return threadCountFor(std::getenv("TESSAPHONE_THREADS"), available);
    }();
    return count;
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
