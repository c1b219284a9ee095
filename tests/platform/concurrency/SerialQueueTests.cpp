/*
 * Checks SerialQueue, which runs submitted closures one at a time, in submission order, on a
 * thread of its own. async only enqueues, while sync waits for its closure and returns its result
 * or rethrows its exception. asyncAfter schedules through a Clock, the system clock by default or
 * an injected ManualClock, and returns a DelayedItem that can cancel it. Because items never
 * overlap, data touched only inside items needs no lock, and a sync call sees the effects of every
 * item submitted before it.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/SerialQueue.hpp"

namespace platform::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsItemsOneAtATimeInSubmissionOrderOnItsOwnThread) {
    SerialQueue queue("com.example.serial");
    EXPECT_EQ(queue.label(), "com.example.serial");
    // isCurrent is false on any thread other than the queue's own.
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> order;  // touched only by the queue's items
    std::atomic<int> concurrent = 0;
    std::atomic<bool> overlapped = false;
    std::atomic<bool> allOnQueue = true;
    std::vector<std::thread> submitters;
    for (int i = 0; i < 1000; ++i)
        queue.async([&, i] {
            // concurrent rises above 1 only if two items ever overlap.
            if (++concurrent > 1) overlapped = true;
            if (!queue.isCurrent()) allOnQueue = false;
            order.push_back(i);
            --concurrent;
        });

    // The sync closure is queued behind the 1000 items, so order is complete when it runs.
    auto seen = queue.sync([&] { return order; });
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(allOnQueue);
}

TEST(SerialQueueTest, SyncReturnsResultsRethrowsAndRunsInlineOnTheQueue) {
    SerialQueue queue("q");
    EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);

    int stored = 1;
    // sync keeps a reference return type, returning the same object instead of a copy.
    int& reference = queue.sync([&]() -> int& { return stored; });
    EXPECT_EQ(&reference, &stored);

    // A nested sync from the queue itself must not wait for itself.
    int nested = queue.sync([&] { return queue.sync([] { return 42; }); });
    EXPECT_EQ(nested, 42);
}

TEST(SerialQueueTest, ExceptionEscapingAnItemDoesNotStopTheQueue) {
    SerialQueue queue("q");
    // Neither a std exception nor a thrown int stops later items from running.
    queue.async([] { throw std::runtime_error("dropped"); });
    queue.async([] { throw 1; });
    EXPECT_EQ(queue.sync([] { return 5; }), 5);
}

TEST(SerialQueueTest, DelayedItemsRunOnlyAfterTheClockAdvancesInScheduleOrder) {
    ManualClock clock;
    SerialQueue queue("q", clock);
    std::vector<std::string> ran;  // touched only by the queue's items
    auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    auto ranSoFar = [&] { return queue.sync([&] { return ran; }); };
    using Names = std::vector<std::string>;

    // A 0 s delay runs without any advance, in order with async items; equal delays run in the
    // order they were scheduled.
    queue.asyncAfter(10s, record("ten"));
    queue.asyncAfter(5s, record("five-a"));
    queue.asyncAfter(5s, record("five-b"));
    queue.asyncAfter(0s, record("now"));
    queue.async(record("async"));

    // ranSoFar goes through sync, so every item queued ahead of it has run by the time it reads.
    EXPECT_EQ(ranSoFar(), (Names{"now", "async"}));
    clock.advance(4s);
    EXPECT_EQ(ranSoFar(), (Names{"now", "async"}));
    clock.advance(1s);
    EXPECT_EQ(ranSoFar(), (Names{"now", "async", "five-a", "five-b"}));
    clock.advance(5s);
    EXPECT_EQ(ranSoFar(), (Names{"now", "async", "five-a", "five-b", "ten"}));
}

TEST(SerialQueueTest, CancelledDelayedItemNeverRuns) {
    ManualClock clock;
    SerialQueue queue("q", clock);
    std::atomic<int> runs = 0;

    DelayedItem beforeDue = queue.asyncAfter(5s, [&] { ++runs; });
    // Copies of a DelayedItem share one state: cancelling through the copy marks the original as
    // cancelled and removes the timer from the clock.
    DelayedItem copy = beforeDue;
    EXPECT_TRUE(copy.cancel());
    EXPECT_TRUE(beforeDue.isCancelled());
    EXPECT_FALSE(beforeDue.cancel());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);

    // Due and queued, but cancelled before the queue reaches it.
    std::promise<void> gate;
    // The gate holds the queue thread, so the 5 s item becomes due and queued but cannot run;
    // cancelling it at that point still keeps it from running.
    queue.async([opened = gate.get_future().share()] { opened.wait(); });
    DelayedItem dueButWaiting = queue.asyncAfter(5s, [&] { ++runs; });
    clock.advance(5s);
    EXPECT_TRUE(dueButWaiting.cancel());
    gate.set_value();

    DelayedItem ran = queue.asyncAfter(1s, [&] { ++runs; });
    clock.advance(1s);
    // The empty sync waits for ran to finish; once an item has run, cancel returns false and it is
    // not marked cancelled.
    queue.sync([] {});
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ran.cancel());
    EXPECT_FALSE(ran.isCancelled());
}

TEST(SerialQueueTest, DelayedItemCanBeCancelledFromAnotherItem) {
    ManualClock clock;
    SerialQueue queue("q", clock);
    bool ran = false;
    DelayedItem later = queue.asyncAfter(1s, [&] { ran = true; });
    // Both come due in one advance; earlier runs first on the queue and cancels later before
    // later's turn comes.
    DelayedItem earlier = queue.asyncAfter(500ms, [&] { later.cancel(); });
    clock.advance(1s);
    queue.sync([] {});
    EXPECT_FALSE(ran);
}

TEST(SerialQueueTest, DestructorRunsQueuedItemsButNoDelayedOnes) {
    ManualClock clock;
    std::atomic<int> queuedRuns = 0;
    std::atomic<bool> delayedRan = false;
    auto captured = std::make_shared<int>(0);
    DelayedItem pending;
    std::promise<void> gate;
    std::thread opener;
    {
        SerialQueue queue("q", clock);
        queue.async([opened = gate.get_future().share()] { opened.wait(); });
        for (int i = 0; i < 5; ++i)
            queue.async([&] { ++queuedRuns; });
        pending = queue.asyncAfter(1s, [&delayedRan, captured] { delayedRan = true; });
        queue.asyncAfter(1s, [&] { delayedRan = true; });
        // The two 1 s items are now due but wait behind the gated item, and the 1 h item stays
        // pending on the clock.
        clock.advance(1s);  // both are now due, queued behind the gate
        queue.asyncAfter(1h, [&] { delayedRan = true; });
        // Open the gate once the destructor has begun (it cancels the delayed items first).
        opener = std::thread([&] {
            while (!pending.isCancelled())
                std::this_thread::yield();
            gate.set_value();
        });
    }
    opener.join();
    EXPECT_EQ(queuedRuns, 5);
    EXPECT_FALSE(delayedRan);
    EXPECT_TRUE(pending.isCancelled());
    // The count of 1 shows the cancelled item's closure has been released.
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    // Cancelled timers were removed from the clock, so even a 2 h advance runs none of them.
    clock.advance(2h);
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueueTest, DelayedItemFiresWithTheSystemClock) {
    SerialQueue queue("q");
    std::promise<bool> ran;
    // With the default system clock, a delayed item still runs on the queue's own thread.
    queue.asyncAfter(1ms, [&] { ran.set_value(queue.isCurrent()); });
    EXPECT_TRUE(ran.get_future().get());
}

}  // namespace
}  // namespace platform::concurrency
