#pragma once

// Injectable time source, so that code with timers can be tested without sleeping.
//
// A Clock tells the time (`now()`) and runs actions at a point in time (`schedule`). Everything that waits
// for time to pass goes through these two: SerialQueue::asyncAfter, Clock::sleepFor (retry back-off) and
// watchdogs built on schedule(). Production code takes a `Clock&` defaulting to `Clock::system()`; tests
// pass a ManualClock and move time forward with `advance()`, which runs every action that became due
// before it returns.
//
// Scheduled actions run on a thread owned by the clock (SystemClock) or on the thread calling advance()
// (ManualClock). They must be short and must not block or wait for other scheduled actions: hand real work
// to a queue or signal a waiting thread. Actions due at the same time run in the order they were
// scheduled.
//
// A stall watchdog ("fail if no bytes for 120 s, re-armed on every chunk") is either a Timer that is
// cancelled and scheduled again on each chunk (both are cheap), or one Timer at `lastActivity + 120 s`
// whose action reschedules itself at the new `lastActivity + 120 s` when activity happened meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Timer.hpp"

namespace platform::concurrency {

class TimerQueue;

/// Abstract time source and timer service. Implementations are thread-safe.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    /// The current time. Monotonic.
    virtual TimePoint now() const = 0;

    /// Runs `action` once at or after `deadline`, unless the returned Timer is cancelled first. With a
    /// SystemClock a deadline in the past fires at once (on the clock's thread); with a ManualClock it fires
    /// at the next advance() (`advance({})` fires it without moving time).
    virtual Timer schedule(TimePoint deadline, std::function<void()> action) = 0;

    /// schedule(now() + delay, action).
    Timer scheduleAfter(Duration delay, std::function<void()> action) {
        return schedule(now() + delay, std::move(action));
    }

    /// Blocks until `deadline` on this clock. Throws CancellationError as soon as `token` is cancelled
    /// (also when it is cancelled on entry). With a ManualClock it returns when advance() reaches the
    /// deadline; a deadline that is not in the future returns at once.
    void sleepUntil(TimePoint deadline, const CancellationToken& token = {});

    /// sleepUntil(now() + duration, token).
    void sleepFor(Duration duration, const CancellationToken& token = {}) {
        sleepUntil(now() + duration, token);
    }

    /// The process-wide real clock.
    static Clock& system();
};

/// The real monotonic clock (std::chrono::steady_clock). Scheduled actions run on one background thread,
/// started when the first action is scheduled. Destroying the clock drops actions that have not run and
/// waits for one that is running.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    Timer schedule(TimePoint deadline, std::function<void()> action) override;

private:
    void run();

    std::shared_ptr<TimerQueue> timers_;
    std::mutex threadMutex_;
    std::thread thread_;
    bool destroying_ = false;
};

/// A clock whose time only moves when a test calls advance(). Time starts at `start` (a fixed point, the
/// same in every run, by default).
///
/// advance() runs the due actions on the calling thread, in deadline order (schedule order for equal
/// deadlines), setting now() to each action's deadline while it runs, so an action that schedules another
/// one within the advanced span sees it run in the same advance(). When advance() returns, every due action
/// has run. Note that for SerialQueue::asyncAfter the action only enqueues the item on the queue; call the
/// queue's `sync([] {})` afterwards to wait until the queue has run it.
///
/// To advance only once the code under test is waiting on the clock (for example a thread that is about to
/// sleepFor()), call waitForTimers(n) first.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24)));
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    TimePoint now() const override;
    Timer schedule(TimePoint deadline, std::function<void()> action) override;

    /// Moves time forward by `duration` (not backwards: a negative duration is treated as zero) and runs
    /// the actions that became due. Calls from several threads are serialised. Must not be called from a
    /// scheduled action.
    void advance(Duration duration);

    /// advance() to `time` (nothing happens to the time if it is not later than now()).
    void advanceTo(TimePoint time);

    /// Number of actions scheduled and neither run nor cancelled.
    std::size_t pendingTimerCount() const;

    /// Blocks until at least `count` actions are pending.
    void waitForTimers(std::size_t count = 1) const;

private:
    std::shared_ptr<TimerQueue> timers_;
    std::mutex advanceMutex_;
};

}  // namespace platform::concurrency
