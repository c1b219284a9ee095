/*
 * Checks ManualClock, Timer and sleepFor on ManualClock and SystemClock. ManualClock's time moves
 * only on advance, which runs every action whose deadline falls within the span before it returns,
 * with now() set to that action's deadline. schedule and scheduleAfter return a Timer that can
 * cancel a pending action and release it. waitForTimers lets a test wait until another thread has
 * registered its sleep timer before advancing.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/Clock.hpp"

namespace platform::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvanceRunsDueActionsInDeadlineThenScheduleOrderAtTheirDeadline) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Clock::Duration>> fired;
    auto record = [&](std::string name) {
        // Recording now() - start inside each action shows it runs with the clock set to its own
        // deadline, not to the end of the advance.
        return [&, name] { fired.emplace_back(name, clock.now() - start); };
    };
    clock.scheduleAfter(10s, record("ten"));
    clock.scheduleAfter(5s, record("five-a"));
    clock.scheduleAfter(5s, record("five-b"));
    // schedule takes an absolute time; five-c ties with the two 5-second timers and runs after
    // them because it was scheduled later.
    clock.schedule(start + 5s, record("five-c"));
    EXPECT_EQ(clock.pendingTimerCount(), 4u);

    clock.advance(4999ms);
    EXPECT_TRUE(fired.empty());
    // 4999 ms leaves every timer short; one more millisecond reaches 5 s exactly, so a deadline
    // equal to the current time counts as due.
    clock.advance(1ms);
    using Fired = std::vector<std::pair<std::string, Clock::Duration>>;
    EXPECT_EQ(fired, (Fired{{"five-a", 5s}, {"five-b", 5s}, {"five-c", 5s}}));

    clock.advance(100s);
    // The 100-second advance runs ten at its deadline of 10 s even though the clock ends at 105 s.
    EXPECT_EQ(fired.back(), (std::pair<std::string, Clock::Duration>{"ten", 10s}));
    EXPECT_EQ(clock.now() - start, 105s);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(ManualClockTest, ActionScheduledByAnActionWithinTheSpanRunsInTheSameAdvance) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<Clock::Duration> ticks;
    // Each tick schedules the next one from inside the advance, so 3.5 s of advance runs ticks at
    // 1, 2 and 3 s and leaves the 4 s tick pending.
    std::function<void()> tick = [&] {
        ticks.push_back(clock.now() - start);
        clock.scheduleAfter(1s, tick);
    };
    clock.scheduleAfter(1s, tick);
    clock.advance(3500ms);
    EXPECT_EQ(ticks, (std::vector<Clock::Duration>{1s, 2s, 3s}));
    EXPECT_EQ(clock.pendingTimerCount(), 1u);
}

TEST(ManualClockTest, PastDeadlineFiresOnTheNextAdvanceEvenOfZero) {
    ManualClock clock;
    bool fired = false;
    // A deadline in the past is not run when scheduled; an advance of zero still runs it.
    clock.schedule(clock.now() - 1s, [&] { fired = true; });
    EXPECT_FALSE(fired);
    clock.advance(0s);
    EXPECT_TRUE(fired);
}

TEST(TimerTest, CancelPreventsTheActionOnlyBeforeItRuns) {
    ManualClock clock;
    int runs = 0;
    Timer cancelled = clock.scheduleAfter(1s, [&] { ++runs; });
    Timer kept = clock.scheduleAfter(1s, [&] { ++runs; });

    // cancel returns true only for the first call on a pending timer; a fired timer and a default
    // Timer return false.
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_EQ(clock.pendingTimerCount(), 1u);

    clock.advance(1s);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(kept.hasFired());
    EXPECT_FALSE(kept.cancel());
    EXPECT_FALSE(Timer().cancel());
}

TEST(TimerTest, CancelReleasesTheActionsCaptures) {
    ManualClock clock;
    auto resource = std::make_shared<int>(0);
    Timer timer = clock.scheduleAfter(1h, [resource] {});
    EXPECT_EQ(resource.use_count(), 2);
    // Cancelling drops the action right away, releasing its captured shared_ptr without waiting
    // for the deadline.
    timer.cancel();
    EXPECT_EQ(resource.use_count(), 1);
}

TEST(TimerTest, StallWatchdogReArmedOnActivity) {
    // A 120-second stall window that restarts whenever bytes arrive.
    ManualClock clock;
    bool stalled = false;
    Timer watchdog = clock.scheduleAfter(120s, [&] { stalled = true; });
    for (int chunk = 0; chunk < 5; ++chunk) {
        clock.advance(100s);
        // Each re-arm cancels the old watchdog before its 120 s pass; the last arm, at 500 s,
        // fires at 620 s, so 119 s more is not enough and 1 s after that is.
        watchdog.cancel();
        watchdog = clock.scheduleAfter(120s, [&] { stalled = true; });
    }
    clock.advance(119s);
    EXPECT_FALSE(stalled);
    clock.advance(1s);
    EXPECT_TRUE(stalled);
}

TEST(SleepTest, SleepForReturnsWhenTheManualClockReachesTheDeadline) {
    ManualClock clock;
    std::atomic<bool> woke = false;
    std::thread sleeper([&] {
        clock.sleepFor(30s);
        woke = true;
    });
    // Waits until the sleeper has registered its timer; advancing before that would move time past
    // a deadline not yet scheduled.
    clock.waitForTimers(1);
    clock.advance(29s);
    EXPECT_FALSE(woke);  // nothing was due, so nothing can have woken the sleeper
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(SleepTest, SleepForThrowsWhenCancelledAndRemovesItsTimer) {
    ManualClock clock;
    CancellationSource source;
    std::promise<bool> threw;
    std::thread sleeper([&] {
        try {
            clock.sleepFor(1h, source.token());
            threw.set_value(false);
        } catch (const CancellationError&) {
            threw.set_value(true);
        }
    });
    clock.waitForTimers(1);
    // Cancelling wakes the sleeper, which throws and removes its own timer, leaving none pending.
    source.cancel();
    EXPECT_TRUE(threw.get_future().get());
    sleeper.join();
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(SleepTest, CancelledOnEntryThrowsAndNonPositiveDurationsReturn) {
    ManualClock clock;
    CancellationSource source;
    // Zero and negative durations return at once without a timer, but only while the token is not
    // cancelled; once it is, even a zero sleep throws.
    EXPECT_NO_THROW(clock.sleepFor(0s, source.token()));
    EXPECT_NO_THROW(clock.sleepFor(-5s, source.token()));
    source.cancel();
    EXPECT_THROW(clock.sleepFor(0s, source.token()), CancellationError);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(SystemClockTest, RunsScheduledActionsOnItsThread) {
    SystemClock clock;
    std::promise<std::thread::id> ranOn;
    clock.scheduleAfter(1ms, [&] { ranOn.set_value(std::this_thread::get_id()); });
    // SystemClock runs actions on a thread other than the one that scheduled them.
    EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
}

TEST(SystemClockTest, DestroyingTheClockDropsPendingActions) {
    auto resource = std::make_shared<int>(0);
    bool ran = false;
    {
        SystemClock clock;
        clock.scheduleAfter(1h, [&ran, resource] { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(resource.use_count(), 1);
}

TEST(SystemClockTest, SleepIsInterruptedByCancellation) {
    CancellationSource source;
    std::thread canceller([&] { source.cancel(); });
    // The cancel may come before or during the sleep; either way sleepFor throws instead of
    // waiting an hour.
    EXPECT_THROW(Clock::system().sleepFor(1h, source.token()), CancellationError);
    canceller.join();
}

}  // namespace
}  // namespace platform::concurrency
