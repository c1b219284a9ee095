/*
 * Tests ThreadPool. submit returns a std::future carrying either the job's value or its exception.
 * Workers run jobs in parallel, the destructor drains queued jobs, and shared() is one
 * process-wide instance. threadCountFor resolves a thread-count setting string against the
 * available CPU count.
 */
#include <atomic>
#include <barrier>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"

namespace platform::concurrency {
namespace {

TEST(ThreadPoolTest, FuturesCarryResultsAndExceptions) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.threadCount(), 3u);
    std::vector<std::future<int>> squares;
    for (int i = 0; i < 50; ++i)
        squares.push_back(pool.submit([i] { return i * i; }));
    auto failing = pool.submit([]() -> std::string { throw std::runtime_error("job failed"); });
    auto nothing = pool.submit([] {});

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(squares[i].get(), i * i);
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_NO_THROW(nothing.get());
}

TEST(ThreadPoolTest, WorkersRunJobsConcurrently) {
    ThreadPool pool(2);
    std::barrier meet(2);
    // Each job waits for the other: completes only if two workers run them at the same time.
    auto first = pool.submit([&] { meet.arrive_and_wait(); });
    auto second = pool.submit([&] { meet.arrive_and_wait(); });
    first.get();
    second.get();
}

TEST(ThreadPoolTest, DestructorRunsQueuedJobsFirst) {
    std::atomic<int> ran = 0;
    std::promise<void> gate;
    {
        ThreadPool pool(1);
        // The first job occupies the only worker, so the ten increments queue behind it; ran
        // reaching 10 shows destruction ran them instead of dropping them.
        pool.submit([opened = gate.get_future().share()] { opened.wait(); });
        for (int i = 0; i < 10; ++i)
            pool.submit([&] { ++ran; });
        gate.set_value();
    }
    EXPECT_EQ(ran, 10);
}

TEST(ThreadPoolTest, SharedPoolHasAtLeastTwoThreads) {
    EXPECT_GE(ThreadPool::shared().threadCount(), 2u);
    // Both calls yield the same address, so shared() returns one instance.
    EXPECT_EQ(&ThreadPool::shared(), &ThreadPool::shared());
    EXPECT_EQ(ThreadPool::shared().submit([] { return 7; }).get(), 7);
}

TEST(ThreadPoolTest, ThreadCountSettingOverridesTheAvailableCpus) {
    struct Case {
        const char* setting;
        std::size_t available;
        std::size_t expected;
    };
    // Unset, empty, zero, negative, trailing-junk, 1025 and overflowing settings fall back to the
    // CPU count, and zero CPUs falls back to 1. Values from 1 to 12 override, even above 8 CPUs,
    // and a leading space is accepted.
    const Case cases[] = {
        {nullptr, 8, 8}, {"", 8, 8},   {"3", 8, 3},  {"12", 8, 12},  {"1", 8, 1},
        {"0", 8, 8},     {"-2", 8, 8}, {"4x", 8, 8}, {"1025", 8, 8}, {"99999999999999999999", 8, 8},
        {nullptr, 0, 1}, {"2", 0, 2},  {" 5", 1, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadPool::threadCountFor(c.setting, c.available), c.expected)
            << (c.setting ? c.setting : "(unset)") << " with " << c.available << " CPUs";
    EXPECT_GE(ThreadPool::processThreadCount(), 1u);
}

}  // namespace
}  // namespace platform::concurrency
