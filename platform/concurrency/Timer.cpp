#include "platform/concurrency/Timer.hpp"

#include "platform/concurrency/TimerQueue.hpp"

namespace platform::concurrency {

bool Timer::cancel() const noexcept {
    if (!state_) return false;
    int expected = detail::TimerState::pending;
    if (!state_->status.compare_exchange_strong(expected, detail::TimerState::cancelled)) return false;
    if (auto queue = state_->queue.lock()) queue->remove(*state_);
    return true;
}

bool Timer::isCancelled() const noexcept {
    return state_ && state_->status.load() == detail::TimerState::cancelled;
}

bool Timer::hasFired() const noexcept {
    return state_ && state_->status.load() == detail::TimerState::fired;
}

}  // namespace platform::concurrency
