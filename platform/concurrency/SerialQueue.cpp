#include "platform/concurrency/SerialQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::concurrency {

namespace detail {

struct DelayedItemState {
    enum Status : int { pending, started, cancelled };

    std::atomic<int> status{pending};
    // Owned by whoever moves `status` away from pending: the worker (to run it) or a canceller (to drop it).
    std::function<void()> work;
    std::weak_ptr<SerialQueueImpl> queue;
    std::uint64_t id = 0;
    Timer timer;  // guarded by the queue's mutex

    bool claim(Status to) noexcept {
        int expected = pending;
        return status.compare_exchange_strong(expected, to);
    }
};

class SerialQueueImpl {
public:
    SerialQueueImpl(std::string label, Clock& clock) : label(std::move(label)), clock(clock) {}

    void start() {
        worker = std::thread([this] { work(); });
    }

    // Queues `item` unless the queue has stopped accepting work. Returns whether it was queued.
    bool enqueue(std::function<void()> item) {
        {
            std::lock_guard lock(mutex);
            if (!accepting) return false;
            items.push_back(std::move(item));
        }
        changed.notify_one();
        return true;
    }

    // Queues the delayed item (when it becomes due). The queued function checks that it is still wanted.
    void enqueueDelayed(const std::shared_ptr<DelayedItemState>& state) {
        enqueue([this, state] {
            if (!state->claim(DelayedItemState::started)) return;
            {
                std::lock_guard lock(mutex);
                delayed.erase(state->id);
            }
            auto work = std::move(state->work);
            work();
        });
    }

    // Stops accepting work, cancels the delayed items, runs what is queued and joins the worker.
    void shutdown() {
        std::unordered_map<std::uint64_t, std::shared_ptr<DelayedItemState>> cancelled;
        {
            std::lock_guard lock(mutex);
            accepting = false;
            cancelled.swap(delayed);
        }
        for (auto& [id, state] : cancelled) {
            if (!state->claim(DelayedItemState::cancelled)) continue;
            state->timer.cancel();
            state->work = nullptr;
        }
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    const std::string label;
    Clock& clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    bool accepting = true;
    bool stopping = false;
    std::unordered_map<std::uint64_t, std::shared_ptr<DelayedItemState>> delayed;
    std::uint64_t nextDelayedId = 0;
    std::thread worker;

private:
    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !items.empty(); });
            if (items.empty()) return;  // stopping, and everything queued has run
            auto item = std::move(items.front());
            items.pop_front();
            lock.unlock();
            try {
                item();
            } catch (...) {
                // Items handle their own errors; one that escapes must not stop the queue.
            }
            item = nullptr;
            lock.lock();
        }
    }
};

}  // namespace detail

// MARK: DelayedItem

bool DelayedItem::cancel() const noexcept {
    if (!state_ || !state_->claim(detail::DelayedItemState::cancelled)) return false;
    Timer timer;
    if (auto queue = state_->queue.lock()) {
        std::lock_guard lock(queue->mutex);
        queue->delayed.erase(state_->id);
        timer = state_->timer;
    }
    timer.cancel();
    auto work = std::move(state_->work);  // released here, outside every lock
    return true;
}

bool DelayedItem::isCancelled() const noexcept {
    return state_ && state_->status.load() == detail::DelayedItemState::cancelled;
}

// MARK: SerialQueue

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : impl_(std::make_shared<detail::SerialQueueImpl>(std::move(label), clock)) {
    impl_->start();
}

SerialQueue::~SerialQueue() {
    impl_->shutdown();
}

const std::string& SerialQueue::label() const noexcept {
    return impl_->label;
}

Clock& SerialQueue::clock() const noexcept {
    return impl_->clock;
}

bool SerialQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == impl_->worker.get_id();
}

void SerialQueue::async(std::function<void()> work) {
    impl_->enqueue(std::move(work));
}

DelayedItem SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> work) {
    auto state = std::make_shared<detail::DelayedItemState>();
    state->work = std::move(work);
    state->queue = impl_;
    DelayedItem item(state);

    std::unique_lock lock(impl_->mutex);
    if (!impl_->accepting) {
        state->status = detail::DelayedItemState::cancelled;
        lock.unlock();
        state->work = nullptr;
        return item;
    }
    state->id = impl_->nextDelayedId++;
    impl_->delayed.emplace(state->id, state);
    if (delay <= Clock::Duration::zero()) {
        lock.unlock();
        impl_->enqueueDelayed(state);
        return item;
    }
    // Scheduled under the queue's lock so that `timer` is set before anyone can cancel through the queue.
    std::weak_ptr<detail::SerialQueueImpl> queue = impl_;
    state->timer = impl_->clock.scheduleAfter(delay, [queue, state] {
        if (auto strong = queue.lock()) strong->enqueueDelayed(state);
    });
    return item;
}

void SerialQueue::runSync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    bool queued = impl_->enqueue([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    if (!queued) throw std::logic_error("SerialQueue " + impl_->label + ": sync on a queue being destroyed");
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

}  // namespace platform::concurrency
