/*
 * Runs the type-erased children of a TaskGroup on threads the core creates itself, at most
 * maxConcurrent at a time. add() queues a task and starts a worker while fewer workers exist than
 * the width. Each worker takes tasks from pending_ until it is empty, records every result or
 * exception in completed_, then exits and leaves its id in exited_ for a later add() to join.
 * next() and waitAll() block on changed_ until outcomes arrive or the group is idle.
 */
#include "platform/concurrency/TaskGroup.hpp"

#include <algorithm>

namespace platform::concurrency::detail {

TaskGroupCore::TaskGroupCore(std::size_t maxConcurrent, const CancellationToken& parent)
    : maxConcurrent_(std::max<std::size_t>(maxConcurrent, 1)) {
    // The callback captures this, so the registration is dropped first in the destructor.
    parentRegistration_ = parent.onCancel([this] { cancelAll(); });
}

TaskGroupCore::~TaskGroupCore() {
    // Unregister first: this waits for a parent cancellation that is calling cancelAll() right now.
    parentRegistration_.reset();
    cancelAll();
    std::list<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        // Threads are swapped out under the lock and joined outside it.
        changed_.wait(lock, [this] { return workers_ == 0; });
        threads.swap(threads_);
    }
    for (auto& thread : threads)
        thread.join();
}

void TaskGroupCore::add(Task task) {
    std::list<std::thread> finished;  // threads of workers that have exited, joined outside the lock
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            // No thread is started: the child counts at once as finished with CancellationError.
            completed_.push_back({nullptr, std::make_exception_ptr(CancellationError())});
            changed_.notify_all();
            return;
        }
        pending_.push_back(std::move(task));
        // Reaps workers that reported exit; they may still be finishing their last lines, so the
        // join happens outside the lock.
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            if (std::find(exited_.begin(), exited_.end(), it->get_id()) != exited_.end())
                finished.splice(finished.end(), threads_, it);
            it = next;
        }
        exited_.clear();
        // At full width no thread is started: a worker still counted here has not yet made its
        // final pending_ check, so it will take this task.
        if (workers_ < maxConcurrent_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (...) {
                // Removes the task so it does not stay pending with no worker; workers_ is not
                // incremented.
                pending_.pop_back();
                throw;
            }
            ++workers_;
        }
    }
    for (auto& thread : finished)
        thread.join();
}

std::optional<TaskGroupCore::Outcome> TaskGroupCore::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !completed_.empty() || idle(); });
    // Empty and idle means no child is left, so nullopt.
    if (completed_.empty()) return std::nullopt;
    std::optional<Outcome> outcome(std::move(completed_.front()));
    completed_.pop_front();
    return outcome;
}

std::vector<TaskGroupCore::Outcome> TaskGroupCore::waitAll() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return idle(); });
    std::vector<Outcome> outcomes(std::make_move_iterator(completed_.begin()),
                                  std::make_move_iterator(completed_.end()));
    completed_.clear();
    return outcomes;
}

void TaskGroupCore::cancelAll() {
    std::deque<Task> dropped;  // destroyed outside the lock
    {
        // Waiting children are dropped before the running ones learn of the cancellation, so that a worker
        // freed by a cancelled child finds nothing left to start.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        dropped.swap(pending_);
        // Each dropped task becomes one CancellationError outcome; a second call finds pending_
        // empty and adds none.
        for (std::size_t i = 0; i < dropped.size(); ++i)
            completed_.push_back({nullptr, std::make_exception_ptr(CancellationError())});
    }
    changed_.notify_all();
    // Called after the lock is released, so callbacks run by the cancellation never run under
    // mutex_.
    source_.cancel();
}

void TaskGroupCore::rethrowFirstError(const std::vector<Outcome>& outcomes) {
    for (const auto& outcome : outcomes)
        if (outcome.error) std::rethrow_exception(outcome.error);
}

void TaskGroupCore::work() {
    const CancellationToken token = source_.token();
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
        Task task = std::move(pending_.front());
        pending_.pop_front();
        // Counted before unlocking, so idle() stays false while the last task runs even though
        // pending_ is empty.
        ++running_;
        lock.unlock();

        Outcome outcome;
        try {
            outcome.value = task(token);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // The task's captures are destroyed before the lock is retaken.
        task = nullptr;

        lock.lock();
        --running_;
        // Only the first error cancels the group; failed_ stays set afterwards.
        const bool firstError = outcome.error && !failed_;
        if (outcome.error) failed_ = true;
        completed_.push_back(std::move(outcome));
        changed_.notify_all();
        if (firstError) {
            lock.unlock();
            cancelAll();
            lock.lock();
        }
    }
    // Decremented under the same lock as the final pending_ check, so add() sees either a worker
    // that will still take its task or a free slot.
    --workers_;
    exited_.push_back(std::this_thread::get_id());
    changed_.notify_all();
}

}  // namespace platform::concurrency::detail
