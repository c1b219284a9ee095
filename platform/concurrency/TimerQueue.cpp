#include "platform/concurrency/TimerQueue.hpp"

namespace platform::concurrency {

Timer TimerQueue::add(TimePoint deadline, std::function<void()> action) {
    auto state = std::make_shared<detail::TimerState>();
    state->queue = weak_from_this();
    {
        std::lock_guard lock(mutex);
        state->key = {deadline, nextSequence_++};
        entries_.emplace(state->key, Entry{state, std::move(action)});
    }
    changed.notify_all();
    return Timer(std::move(state));
}

void TimerQueue::remove(const detail::TimerState& state) {
    decltype(entries_)::node_type node;
    {
        std::lock_guard lock(mutex);
        node = entries_.extract(state.key);
    }
    changed.notify_all();
    // `node` (and the action with its captures) is destroyed here, outside the lock.
}

std::optional<TimerQueue::Due> TimerQueue::takeDue(TimePoint limit) {
    if (entries_.empty() || entries_.begin()->first.first > limit) return std::nullopt;
    auto node = entries_.extract(entries_.begin());
    int expected = detail::TimerState::pending;
    bool run = node.mapped().state->status.compare_exchange_strong(expected, detail::TimerState::fired);
    return Due{node.key().first, std::move(node.mapped().action), run};
}

void TimerQueue::clear() {
    decltype(entries_) dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(entries_);
    }
    changed.notify_all();
}

void TimerQueue::runAction(std::function<void()>& action) noexcept {
    try {
        action();
    } catch (...) {
        // A timer action has nobody to report to; the action itself is responsible for its errors.
    }
}

}  // namespace platform::concurrency
