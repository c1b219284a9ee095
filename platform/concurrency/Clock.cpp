/*
 * Implements blocking sleep on top of schedule(), the process-wide real clock and two timer
 * services that share a TimerQueue. SystemClock drains due timers on a background thread it starts
 * on first use, and ManualClock drains them on the thread that calls advanceTo(). Both take the
 * queue's mutex for every read or change and release it while an action runs, so actions may
 * schedule more timers.
 */
#include "platform/concurrency/Clock.hpp"

#include <algorithm>

#include "platform/concurrency/TimerQueue.hpp"

namespace platform::concurrency {

// MARK: Clock

void Clock::sleepUntil(TimePoint deadline, const CancellationToken& token) {
    // Checked before the deadline, so a cancelled token throws even when the deadline has passed.
    token.throwIfCancelled();
    if (now() >= deadline) return;

    // Held by shared_ptr because the timer action or cancel callback may still be running on
    // another thread after this frame returns.
    struct Wakeup {
        std::mutex mutex;
        std::condition_variable condition;
        bool fired = false;
    };
    auto wakeup = std::make_shared<Wakeup>();
    auto notify = [wakeup](bool fired) {
        {
            std::lock_guard lock(wakeup->mutex);
            // Only the timer sets fired; a cancel wakeup relies on the wait predicate re-reading
            // token.isCancelled().
            if (fired) wakeup->fired = true;
        }
        wakeup->condition.notify_all();
    };
    Timer timer = schedule(deadline, [notify] { notify(true); });
    CancellationRegistration registration = token.onCancel([notify] { notify(false); });

    bool fired;
    {
        std::unique_lock lock(wakeup->mutex);
        // If the timer fired and the token was also cancelled, fired wins and the sleep returns
        // normally.
        wakeup->condition.wait(lock, [&] { return wakeup->fired || token.isCancelled(); });
        fired = wakeup->fired;
    }
    if (!fired) {
        timer.cancel();
        throw CancellationError();
    }
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

// MARK: SystemClock

SystemClock::SystemClock() : timers_(std::make_shared<TimerQueue>()) {}

// stopping makes run() leave its loop, and destroying_ under threadMutex_ stops schedule() from
// starting a new thread once thread_ has been moved out.
SystemClock::~SystemClock() {
    {
        std::lock_guard lock(timers_->mutex);
        timers_->stopping = true;
    }
    timers_->changed.notify_all();
    std::thread thread;
    {
        std::lock_guard lock(threadMutex_);
        destroying_ = true;
        thread = std::move(thread_);
    }
    // Joined outside threadMutex_: a running action may still call schedule().
    if (thread.joinable()) thread.join();
    timers_->clear();
}

Timer SystemClock::schedule(TimePoint deadline, std::function<void()> action) {
    {
        std::lock_guard lock(threadMutex_);
        // The thread starts lazily on the first schedule(), and never once destruction has begun.
        if (!thread_.joinable() && !destroying_) thread_ = std::thread([this] { run(); });
    }
    return timers_->add(deadline, std::move(action));
}

void SystemClock::run() {
    TimerQueue& timers = *timers_;
    std::unique_lock lock(timers.mutex);
    while (!timers.stopping) {
        if (timers.empty()) {
            timers.changed.wait(lock);
            continue;
        }
        if (auto due = timers.takeDue(now())) {
            lock.unlock();
            // Due entries are taken one at a time and run without the lock; due.reset() also
            // destroys the entry before relocking.
            if (due->run) TimerQueue::runAction(due->action);
            due.reset();
            lock.lock();
            continue;
        }
        // Wakes at the earliest deadline, or sooner if changed is notified.
        timers.changed.wait_until(lock, timers.firstDeadline());
    }
}

// MARK: ManualClock

ManualClock::ManualClock(TimePoint start) : timers_(std::make_shared<TimerQueue>()) {
    timers_->manualNow = start;
}

ManualClock::~ManualClock() {
    timers_->clear();
}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->manualNow;
}

Timer ManualClock::schedule(TimePoint deadline, std::function<void()> action) {
    return timers_->add(deadline, std::move(action));
}

void ManualClock::advance(Duration duration) {
    // A negative duration is clamped, so advance(-5s) is advanceTo(now()).
    advanceTo(now() + std::max(duration, Duration::zero()));
}

void ManualClock::advanceTo(TimePoint time) {
    std::lock_guard serialised(advanceMutex_);
    TimerQueue& timers = *timers_;
    std::unique_lock lock(timers.mutex);
    while (auto due = timers.takeDue(time)) {
        // While an action runs, now() reports its deadline; max keeps time monotonic when the
        // deadline is past (now 10 s, deadline 5 s: now stays 10 s).
        timers.manualNow = std::max(timers.manualNow, due->deadline);
        lock.unlock();
        if (due->run) TimerQueue::runAction(due->action);
        due.reset();
        lock.lock();
    }
    // If `time` is earlier than now(), the time is left unchanged.
    timers.manualNow = std::max(timers.manualNow, time);
    lock.unlock();
    timers.changed.notify_all();
}

std::size_t ManualClock::pendingTimerCount() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->size();
}

void ManualClock::waitForTimers(std::size_t count) const {
    std::unique_lock lock(timers_->mutex);
    // Returns at once if count is 0 or already reached.
    timers_->changed.wait(lock, [&] { return timers_->size() >= count; });
}

}  // namespace platform::concurrency
