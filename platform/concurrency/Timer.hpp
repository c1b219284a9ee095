#pragma once

// Handle of one action scheduled on a Clock (see Clock::schedule).

#include <memory>

namespace platform::concurrency {

namespace detail {
struct TimerState;
}

/// Copyable handle of a scheduled action; copies refer to the same action. A default-constructed Timer
/// refers to nothing (cancel() returns false). Dropping every handle does not cancel the action.
class Timer {
public:
    Timer() noexcept = default;

    /// Prevents the action from running if it has not started yet and releases it (with whatever it
    /// captured) right away. Returns true if this call prevented the run, false if the action had already
    /// started or run, or was cancelled before. Does not wait for an action that is running.
    bool cancel() const noexcept;

    /// True once cancel() has prevented the run.
    bool isCancelled() const noexcept;

    /// True once the action has started (it then runs to completion).
    bool hasFired() const noexcept;

private:
    friend class TimerQueue;
    explicit Timer(std::shared_ptr<detail::TimerState> state) noexcept : state_(std::move(state)) {}

    std::shared_ptr<detail::TimerState> state_;
};

}  // namespace platform::concurrency
