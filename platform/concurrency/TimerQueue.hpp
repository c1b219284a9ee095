#pragma once

// Internal to platform/concurrency: the ordered set of scheduled actions behind SystemClock and
// ManualClock. Users go through Clock and Timer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/concurrency/Timer.hpp"

namespace platform::concurrency {

class TimerQueue;

namespace detail {

struct TimerState {
    enum Status : int { pending, fired, cancelled };
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    std::atomic<int> status{pending};
    std::weak_ptr<TimerQueue> queue;
    Key key;
};

}  // namespace detail

class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Adds an action; notifies `changed`.
    Timer add(TimePoint deadline, std::function<void()> action);

    /// Removes a cancelled timer's entry, destroying its action outside the lock.
    void remove(const detail::TimerState& state);

    struct Due {
        TimePoint deadline;
        std::function<void()> action;
        bool run;  // false when the timer was cancelled concurrently: drop the action without running it
    };

    /// Removes the earliest entry if its deadline is at most `limit` and marks it fired. Must be called with
    /// `mutex` held; the caller runs (or drops) the action after releasing the lock.
    std::optional<Due> takeDue(TimePoint limit);

    /// Earliest deadline; requires a non-empty queue and `mutex` held.
    TimePoint firstDeadline() const { return entries_.begin()->first.first; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    /// Drops every entry (their actions never run).
    void clear();

    /// Runs an action, dropping any exception it lets escape.
    static void runAction(std::function<void()>& action) noexcept;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Used by ManualClock only: its current time (guarded by `mutex`).
    TimePoint manualNow;
    // Used by SystemClock only: asks its thread to stop (guarded by `mutex`).
    bool stopping = false;

private:
    struct Entry {
        std::shared_ptr<detail::TimerState> state;
        std::function<void()> action;
    };

    std::map<detail::TimerState::Key, Entry> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace platform::concurrency
