#pragma once

// SerialQueue: the stand-in for a serial dispatch queue. One worker thread runs the queue's items one at a
// time, in the order they were submitted.
//
// - async(fn) queues fn; sync(fn) runs fn on the queue and returns its result (or rethrows its exception)
//   to the caller. sync() called from an item of the same queue runs fn inline instead of deadlocking.
// - asyncAfter(delay, fn) queues fn when `delay` has passed on the queue's Clock; the returned DelayedItem
//   can cancel it until it starts. Items due at the same time are queued in the order they were scheduled.
//   With a ManualClock, `clock.advance(d)` queues the items that became due and returns; a following
//   `queue.sync([] {})` returns once they have run.
// - An exception escaping an async or delayed item is caught and dropped (the worker keeps going): items
//   handle their own errors.
// - Destruction: the queue stops accepting work (async() and asyncAfter() are then ignored), cancels every
//   delayed item that has not started (even one that is already due), runs the items already queued with
//   async(), waits for them and joins its thread. Items must not destroy their own queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/concurrency/Clock.hpp"
#include "platform/concurrency/DelayedItem.hpp"

namespace platform::concurrency {

namespace detail {
class SerialQueueImpl;
}

class SerialQueue {
public:
    explicit SerialQueue(std::string label, Clock& clock = Clock::system());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept;

    /// True when called from an item running on this queue.
    bool isCurrent() const noexcept;

    /// Queues `work`.
    void async(std::function<void()> work);

    /// Queues `work` once `delay` has passed on the queue's clock (a delay of zero or less queues it now).
    DelayedItem asyncAfter(Clock::Duration delay, std::function<void()> work);

    /// Runs `work` on the queue after the items queued before it, waits, and returns its result or
    /// rethrows its exception. Runs inline when called from this queue. Throws std::logic_error if the
    /// queue is being destroyed.
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            runSync([&work] { work(); });
        } else if constexpr (std::is_reference_v<Result>) {
            std::remove_reference_t<Result>* result = nullptr;
            runSync([&] { result = &work(); });
            return static_cast<Result>(*result);
        } else {
            std::optional<Result> result;
            runSync([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    /// Clock the queue's delays are measured on.
    Clock& clock() const noexcept;

private:
    void runSync(const std::function<void()>& work);

    std::shared_ptr<detail::SerialQueueImpl> impl_;
};

}  // namespace platform::concurrency
