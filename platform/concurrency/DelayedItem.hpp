#pragma once

// Handle of an item scheduled with SerialQueue::asyncAfter.

#include <memory>

namespace platform::concurrency {

namespace detail {
struct DelayedItemState;
}

/// Copyable handle; copies refer to the same item. A default-constructed DelayedItem refers to nothing.
/// Dropping every handle does not cancel the item.
class DelayedItem {
public:
    DelayedItem() noexcept = default;

    /// Prevents the item from running if it has not started yet (whether or not it is due), and releases
    /// its function right away. Returns true if this call prevented the run. Does not wait for an item that
    /// is running. Safe from any thread, including from an item on the queue.
    bool cancel() const noexcept;

    /// True once the item was cancelled before it started (by cancel() or by destroying the queue).
    bool isCancelled() const noexcept;

private:
    friend class SerialQueue;
    explicit DelayedItem(std::shared_ptr<detail::DelayedItemState> state) noexcept
        : state_(std::move(state)) {}

    std::shared_ptr<detail::DelayedItemState> state_;
};

}  // namespace platform::concurrency
