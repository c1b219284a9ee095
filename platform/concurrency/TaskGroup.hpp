#pragma once

// TaskGroup<R>: a set of child tasks run in parallel with a bounded width, the stand-in for Swift's
// `withThrowingTaskGroup`.
//
//     TaskGroup<Transcript> group(/*maxConcurrent=*/4, token);
//     for (auto& file : files)
//         group.add([&, file](CancellationToken child) { return transcribe(file, child); });
//     std::vector<Transcript> results = group.waitAll();   // completion order; throws the first error
//
// - At most `maxConcurrent` children run at once; the others wait and start in the order they were added.
//   Children run on threads the group owns (never on a shared fixed pool), so a child may itself wait on a
//   nested group without starving anyone.
// - Results come back in completion order (next() one by one, or waitAll()).
// - The first child that throws cancels the group: children still waiting never start, and running
//   children see their token cancelled. Cancelling the parent token, or calling cancelAll(), does the same.
//   Children that never started count as finished with CancellationError, as do children added to a
//   cancelled group.
// - Cancellation is cooperative: a child must check its token (`throwIfCancelled()`, `onCancel`, or pass it
//   to the blocking calls it makes) — the group cannot stop a child that ignores it, and waits for it.
// - The destructor cancels the group and waits for every child: no thread outlives the group.
// - Thread-safe: add() may be called from any thread, including from a child. next() and waitAll() must
//   not be called from a child of the same group (the child would wait for itself).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"

namespace platform::concurrency {

namespace detail {

/// The type-independent part of TaskGroup: threads, width, cancellation and the completion queue.
class TaskGroupCore {
public:
    using Task = std::function<std::shared_ptr<void>(const CancellationToken&)>;
    struct Outcome {
        std::shared_ptr<void> value;  // the child's result (null for void children)
        std::exception_ptr error;
    };

    TaskGroupCore(std::size_t maxConcurrent, const CancellationToken& parent);
    ~TaskGroupCore();
    TaskGroupCore(const TaskGroupCore&) = delete;
    TaskGroupCore& operator=(const TaskGroupCore&) = delete;

    void add(Task task);
    std::optional<Outcome> next();
    std::vector<Outcome> waitAll();
    void cancelAll();
    bool isCancelled() const noexcept { return source_.isCancelled(); }
    CancellationToken token() const noexcept { return source_.token(); }

    static void rethrowFirstError(const std::vector<Outcome>& outcomes);

private:
    void work();
    bool idle() const { return pending_.empty() && running_ == 0; }

    const std::size_t maxConcurrent_;
    CancellationSource source_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> pending_;
    std::deque<Outcome> completed_;
    std::size_t running_ = 0;
    std::size_t workers_ = 0;
    bool failed_ = false;
    bool cancelled_ = false;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> exited_;
    CancellationRegistration parentRegistration_;  // last: its callback uses the members above
};

/// What every TaskGroup holds and answers alike: the core, cancellation and the children's token.
/// Not copyable; its destruction cancels the group and waits for every child.
class TaskGroupBase {
public:
    /// Cancels the group (see the header comment). Does not wait.
    void cancelAll() { core_.cancelAll(); }
    bool isCancelled() const noexcept { return core_.isCancelled(); }
    /// The token the children receive.
    CancellationToken token() const noexcept { return core_.token(); }

protected:
    TaskGroupBase(std::size_t maxConcurrent, const CancellationToken& parent)
        : core_(maxConcurrent, parent) {}
    ~TaskGroupBase() = default;
    TaskGroupBase(const TaskGroupBase&) = delete;
    TaskGroupBase& operator=(const TaskGroupBase&) = delete;

    TaskGroupCore core_;
};

}  // namespace detail

template <class R>
class TaskGroup : public detail::TaskGroupBase {
public:
    /// `maxConcurrent` is the width (0 is taken as 1). The group is cancelled when `parent` is.
    explicit TaskGroup(std::size_t maxConcurrent, const CancellationToken& parent = {})
        : TaskGroupBase(maxConcurrent, parent) {}

    /// Adds a child; it starts as soon as fewer than maxConcurrent children run. The child receives the
    /// group's token.
    void add(std::function<R(CancellationToken)> child) {
        core_.add([child = std::move(child)](const CancellationToken& token) -> std::shared_ptr<void> {
            return std::make_shared<R>(child(token));
        });
    }

    /// Waits for the next child to finish and returns its result, or rethrows its error; nullopt when no
    /// child is left (running, waiting or finished-but-not-returned).
    std::optional<R> next() {
        auto outcome = core_.next();
        if (!outcome) return std::nullopt;
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::optional<R>(std::move(*static_cast<R*>(outcome->value.get())));
    }

    /// Waits until every child has finished. Returns the results not yet returned by next(), in
    /// completion order, or throws the first error among them (in completion order).
    std::vector<R> waitAll() {
        auto outcomes = core_.waitAll();
        detail::TaskGroupCore::rethrowFirstError(outcomes);
        std::vector<R> results;
        results.reserve(outcomes.size());
        for (auto& outcome : outcomes)
            results.push_back(std::move(*static_cast<R*>(outcome.value.get())));
        return results;
    }
};

/// Group of children without results: next() returns whether a child finished.
template <>
class TaskGroup<void> : public detail::TaskGroupBase {
public:
    explicit TaskGroup(std::size_t maxConcurrent, const CancellationToken& parent = {})
        : TaskGroupBase(maxConcurrent, parent) {}

    void add(std::function<void(CancellationToken)> child) {
        core_.add([child = std::move(child)](const CancellationToken& token) -> std::shared_ptr<void> {
            child(token);
            return nullptr;
        });
    }

    /// Waits for the next child to finish: true if one did (rethrowing its error), false if none is left.
    bool next() {
        auto outcome = core_.next();
        if (!outcome) return false;
        if (outcome->error) std::rethrow_exception(outcome->error);
        return true;
    }

    /// Waits until every child has finished; throws the first error (in completion order).
    void waitAll() { detail::TaskGroupCore::rethrowFirstError(core_.waitAll()); }
};

}  // namespace platform::concurrency
