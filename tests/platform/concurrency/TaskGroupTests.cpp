/*
 * Exercises TaskGroup<T>, which runs added children under a limit on how many run at once and
 * passes each child a CancellationToken. Results come back one at a time from next() in completion
 * order, or all together from waitAll(). The tests cover the width limit and start order, and the
 * first error cancelling the rest and being rethrown. They also cover cancellation coming from a
 * parent token, the outer group or the destructor, reuse after waitAll, void children, and
 * nesting. Children coordinate with the test through latches, promises and condition variables,
 * and blockUntilCancelled parks a child until its token fires.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "platform/concurrency/TaskGroup.hpp"

namespace platform::concurrency {
namespace {

// The callback locks the mutex before notifying, so a cancellation that lands between the
// predicate check and the sleep cannot be lost.
void blockUntilCancelled(const CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable condition;
    auto registration = token.onCancel([&] {
        std::lock_guard lock(mutex);
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate is rechecked on every wakeup, so spurious wakeups are ignored and a token
    // cancelled before the wait returns at once.
    condition.wait(lock, [&] { return token.isCancelled(); });
}

// Twelve children over width 3: each bumps running under the mutex and then holds its slot until
// the gate opens, so the first batch is exactly three children held at the same time.
TEST(TaskGroupTest, RunsAtMostMaxConcurrentChildrenAtOnce) {
    constexpr int width = 3;
    constexpr int count = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int started = 0;
    int maxRunning = 0;
    bool open = false;

    TaskGroup<int> group(width);
    for (int i = 0; i < count; ++i)
        group.add([&, i](CancellationToken) {
            std::unique_lock lock(mutex);
            ++started;
            maxRunning = std::max(maxRunning, ++running);
            changed.notify_all();
            // Waiting releases the mutex, so other admitted children can enter and update the
            // counters while this one blocks.
            changed.wait(lock, [&] { return open; });
            --running;
            return i;
        });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == width; });
        EXPECT_EQ(started, width);
        // The gate is opened under the lock but notified after release, and the remaining nine
        // children then drain in batches of at most three.
        open = true;
    }
    changed.notify_all();

    auto results = group.waitAll();
    EXPECT_EQ(results.size(), static_cast<std::size_t>(count));
    // The peak is 3 because three children were held together, and the group never admitted a
    // fourth while they were blocked.
    EXPECT_EQ(maxRunning, width);
}

TEST(TaskGroupTest, WaitingChildrenStartInTheOrderTheyWereAdded) {
    std::vector<int> order;
    // With width 1 the children run one at a time, so the unsynchronised push_back into order is
    // not racy and records the start order.
    TaskGroup<int> group(1);
    for (int i = 0; i < 8; ++i)
        group.add([&order, i](CancellationToken) {
            order.push_back(i);
            return i;
        });
    auto results = group.waitAll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // With a single slot, completion order equals add order, so waitAll returns the same sequence.
    EXPECT_EQ(results, order);
}

// Each child blocks on its own future, and releasing them as 2, 0, 1 makes completion differ from
// add order; each next() yields the child just released (20, then 0, then 10), then nullopt once
// all are taken.
TEST(TaskGroupTest, NextReturnsResultsInCompletionOrder) {
    std::promise<void> release[3];
    TaskGroup<int> group(3);
    for (int i = 0; i < 3; ++i) {
        auto released = release[i].get_future().share();
        group.add([released, i](CancellationToken) {
            released.wait();
            return i * 10;
        });
    }
    for (int i : {2, 0, 1}) {
        release[i].set_value();
        EXPECT_EQ(group.next(), i * 10);
    }
    EXPECT_EQ(group.next(), std::nullopt);
}

// At width 2, the first child parks on its token, the second throws, and the third queues for a
// slot. The error must cancel the group, wake the parked sibling, keep the third child from ever
// running, and leave waitAll as the original runtime_error rather than the sibling's
// CancellationError.
TEST(TaskGroupTest, FirstErrorCancelsTheOthersAndIsRethrown) {
    std::latch siblingStarted(1);
    std::atomic<bool> siblingSawCancellation = false;
    std::atomic<bool> waitingChildRan = false;

    TaskGroup<int> group(2);
    group.add([&](CancellationToken token) -> int {
        siblingStarted.count_down();
        blockUntilCancelled(token);
        siblingSawCancellation = true;
        throw CancellationError();
    });
    group.add([&](CancellationToken) -> int {
        // The latch ensures the sibling is already parked when the error is thrown, so a running
        // child is what gets cancelled.
        siblingStarted.wait();
        throw std::runtime_error("boom");
    });
    group.add([&](CancellationToken) {
        waitingChildRan = true;
        return 0;
    });

    try {
        group.waitAll();
        FAIL() << "expected the child's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "boom");
    }
    EXPECT_TRUE(group.isCancelled());
    EXPECT_TRUE(siblingSawCancellation);
    EXPECT_FALSE(waitingChildRan);
}

// The errors come out in completion order: the invalid_argument first, then the CancellationError
// from the sibling that the failure cancelled, then nullopt.
TEST(TaskGroupTest, NextRethrowsTheFailedChildsErrorFirst) {
    TaskGroup<int> group(2);
    group.add([](CancellationToken token) -> int {
        blockUntilCancelled(token);
        throw CancellationError();
    });
    group.add([](CancellationToken) -> int { throw std::invalid_argument("bad input"); });
    EXPECT_THROW(group.next(), std::invalid_argument);
    EXPECT_THROW(group.next(), CancellationError);
    EXPECT_EQ(group.next(), std::nullopt);
}

// Cancelling the parent source after both running children have started reaches the group's token.
// Each child then rethrows through throwIfCancelled, and the third child, queued behind the
// width-2 limit, never runs.
TEST(TaskGroupTest, CancellingTheParentTokenCancelsTheChildren) {
    CancellationSource parent;
    std::latch bothStarted(2);
    std::atomic<bool> waitingChildRan = false;

    TaskGroup<int> group(2, parent.token());
    for (int i = 0; i < 2; ++i)
        group.add([&](CancellationToken token) -> int {
            bothStarted.count_down();
            blockUntilCancelled(token);
            token.throwIfCancelled();
            return 1;
        });
    group.add([&](CancellationToken) {
        waitingChildRan = true;
        return 0;
    });
    bothStarted.wait();
    parent.cancel();

    EXPECT_THROW(group.waitAll(), CancellationError);
    EXPECT_FALSE(waitingChildRan);
}

// On an already-cancelled token the child is never started; its place is taken by one
// CancellationError from next(), followed by nullopt.
TEST(TaskGroupTest, ChildrenOfACancelledGroupNeverStart) {
    CancellationSource parent;
    parent.cancel();
    bool ran = false;
    TaskGroup<int> group(2, parent.token());
    group.add([&](CancellationToken) {
        ran = true;
        return 1;
    });
    EXPECT_THROW(group.next(), CancellationError);
    EXPECT_EQ(group.next(), std::nullopt);
    EXPECT_FALSE(ran);
}

// The scope ends without waitAll. finished equals 3 right after the block, so the destructor
// cancelled all three parked children and waited for each to return.
TEST(TaskGroupTest, DestructorCancelsAndWaitsForEveryChild) {
    constexpr int count = 3;
    std::latch started(count);
    std::atomic<int> finished = 0;
    {
        TaskGroup<int> group(count);
        for (int i = 0; i < count; ++i)
            group.add([&](CancellationToken token) {
                started.count_down();
                blockUntilCancelled(token);
                ++finished;
                return 0;
            });
        started.wait();
    }
    EXPECT_EQ(finished, count);
}

TEST(TaskGroupTest, GroupIsReusableAfterWaitAll) {
    TaskGroup<int> group(2);
    // next() on an empty group returns nullopt instead of blocking.
    EXPECT_EQ(group.next(), std::nullopt);
    group.add([](CancellationToken) { return 1; });
    EXPECT_EQ(group.waitAll(), std::vector<int>{1});
    group.add([](CancellationToken) { return 2; });
    group.add([](CancellationToken) { return 2; });
    // After a waitAll, the second batch's waitAll returns only its own results, not the earlier 1.
    EXPECT_EQ(group.waitAll(), (std::vector<int>{2, 2}));
}

TEST(TaskGroupTest, VoidChildren) {
    std::atomic<int> runs = 0;
    TaskGroup<void> group(2);
    for (int i = 0; i < 5; ++i)
        group.add([&](CancellationToken) { ++runs; });
    int finished = 0;
    // For void children, next() tests true once per finished child and false when nothing remains,
    // which gives five iterations.
    while (group.next())
        ++finished;
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(runs, 5);

    group.add([](CancellationToken) { throw std::runtime_error("void failure"); });
    EXPECT_THROW(group.waitAll(), std::runtime_error);
}

TEST(TaskGroupTest, ChildrenMayWaitOnNestedGroups) {
    // More nested waiting than hardware threads: would deadlock on a fixed pool.
    constexpr int outer = 16;
    // Sixteen outer children each block inside inner.waitAll, and each inner sum is 1+2+3, so the
    // total is 16 * 6 = 96.
    TaskGroup<int> group(outer);
    for (int i = 0; i < outer; ++i)
        group.add([](CancellationToken token) {
            TaskGroup<int> inner(2, token);
            for (int j = 1; j <= 3; ++j)
                inner.add([j](CancellationToken) { return j; });
            auto values = inner.waitAll();
            return std::accumulate(values.begin(), values.end(), 0);
        });
    auto sums = group.waitAll();
    EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), 0), outer * 6);
}

// Width 1 with one child that runs a nested group on its own token. cancelAll on the outer group
// must reach the parked inner child, whose CancellationError escapes inner.waitAll, the outer
// child and then the outer waitAll.
TEST(TaskGroupTest, CancellingTheOuterGroupReachesNestedChildren) {
    std::latch innerStarted(1);
    TaskGroup<int> group(1);
    group.add([&](CancellationToken token) {
        TaskGroup<int> inner(1, token);
        inner.add([&](CancellationToken innerToken) -> int {
            innerStarted.count_down();
            blockUntilCancelled(innerToken);
            throw CancellationError();
        });
        return static_cast<int>(inner.waitAll().size());
    });
    innerStarted.wait();
    group.cancelAll();
    EXPECT_THROW(group.waitAll(), CancellationError);
}

}  // namespace
}  // namespace platform::concurrency
