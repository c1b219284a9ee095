#pragma once

// Channel<T>: a stream of values from producers to a consumer, the stand-in for AsyncStream and
// AsyncThrowingStream.
//
// A Channel is a handle to shared state; copy it to give the producer and the consumer each their own.
//
//     Channel<AudioChunk> chunks;                        // unbounded
//     chunks.onTermination([&](Termination) { tap.stop(); });
//     std::jthread producer([chunks](std::stop_token) mutable { ... chunks.yield(chunk); ...
//                                                              chunks.finish(); });
//     for (auto& chunk : chunks) recognise(chunk);       // ends at finish(); rethrows finish(error)
//
// Rules, as for the Swift streams:
// - Values are delivered in the order they were yielded. The buffering policy decides what happens when
//   the buffer is full; a consumer blocked in next() counts as one free place (a value is handed to it
//   even with a zero-size buffer).
// - finish() ends the stream once the buffered values are consumed; finish(error) does the same and then
//   makes next() throw `error` once (later calls return nullopt). Yields after the end are ignored.
// - cancel() ends the stream from the consumer side: the buffer is dropped and next() returns nullopt.
//   next(token) does the same as cancel() when `token` is cancelled, then throws CancellationError, so a
//   cancelled consumer stops its producer the way a cancelled Swift task ending a `for await` loop does.
// - The onTermination callback runs exactly once, with `finished` or `cancelled`, on the thread that ended
//   the stream and outside the channel's lock (it may call into the channel). If all handles are
//   destroyed before the stream ended, it runs with `cancelled`. Do not capture the channel itself in its
//   callback: the shared state would then keep itself alive and the callback would never run.
// - All operations are thread-safe. One consumer is the norm; several threads calling next() each get
//   different values.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/concurrency/Cancellation.hpp"

namespace platform::concurrency {

/// What a Channel keeps when values arrive faster than they are consumed.
struct BufferingPolicy {
    enum class Kind { unbounded, bufferingOldest, bufferingNewest };

    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    /// Keeps every value.
    static BufferingPolicy unbounded() noexcept { return {}; }
    /// Keeps the first `limit` values; values yielded while the buffer is full are dropped.
    static BufferingPolicy bufferingOldest(std::size_t limit) noexcept {
        return {Kind::bufferingOldest, limit};
    }
    /// Keeps the last `limit` values; a value yielded while the buffer is full pushes out the oldest one.
    static BufferingPolicy bufferingNewest(std::size_t limit) noexcept {
        return {Kind::bufferingNewest, limit};
    }
};

/// Outcome of Channel::yield.
enum class YieldResult {
    enqueued,  ///< the value was buffered (or handed to a waiting consumer)
    dropped,   ///< the buffer was full: the new value (bufferingOldest) or the oldest value (bufferingNewest)
               ///< was dropped
    terminated  ///< the channel has ended; the value was discarded
};

/// Why a Channel ended, as passed to its onTermination callback.
enum class Termination { finished, cancelled };

template <class T>
class Channel {
public:
    explicit Channel(BufferingPolicy policy = BufferingPolicy::unbounded())
        : state_(std::make_shared<State>(policy)) {}

    // MARK: Producer

    /// Sends a value (see BufferingPolicy for a full buffer).
    YieldResult yield(T value) {
        std::optional<T> pushedOut;  // destroyed outside the lock
        YieldResult result;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ended) return YieldResult::terminated;
            const BufferingPolicy& policy = state_->policy;
            auto& buffer = state_->buffer;
            if (policy.kind == BufferingPolicy::Kind::unbounded ||
                buffer.size() < policy.limit + state_->waitingConsumers) {
                buffer.push_back(std::move(value));
                result = YieldResult::enqueued;
            } else if (policy.kind == BufferingPolicy::Kind::bufferingNewest && policy.limit > 0) {
                // The first `waitingConsumers` values are already promised to blocked consumers; push out
                // the oldest of the others.
                auto oldest = buffer.begin() + static_cast<std::ptrdiff_t>(state_->waitingConsumers);
                pushedOut.emplace(std::move(*oldest));
                buffer.erase(oldest);
                buffer.push_back(std::move(value));
                result = YieldResult::dropped;
            } else {
                return YieldResult::dropped;
            }
        }
        state_->changed.notify_one();
        return result;
    }

    /// Ends the stream after the buffered values.
    void finish() { state_->end(Termination::finished, nullptr); }

    /// Ends the stream after the buffered values, then makes next() throw `error` (if not null).
    void finish(std::exception_ptr error) { state_->end(Termination::finished, std::move(error)); }

    /// Sets the callback run when the channel ends (replacing one set before). If it has already ended,
    /// `callback` runs now, on this thread.
    void onTermination(std::function<void(Termination)> callback) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ended) {
            state_->onTermination = std::move(callback);
            return;
        }
        Termination reason = state_->reason;
        lock.unlock();
        if (callback) callback(reason);
    }

    // MARK: Consumer

    /// Blocks until a value arrives (returns it), the stream ends (nullopt), or the stream ended with an
    /// error and the buffer is drained (throws it, once).
    std::optional<T> next() { return receive(nullptr); }

    /// As next(), and when `token` is cancelled: cancels the channel and throws CancellationError.
    std::optional<T> next(const CancellationToken& token) {
        auto registration = token.onCancel([state = state_.get()] {
            { std::lock_guard lock(state->mutex); }
            state->changed.notify_all();
        });
        return receive(&token);
    }

    /// Returns a buffered value without waiting; nullopt if there is none (check isEnded() to tell "not yet"
    /// from "never"). Throws the stored error like next() once the stream has ended and the buffer is empty.
    std::optional<T> tryNext() {
        std::unique_lock lock(state_->mutex);
        if (state_->buffer.empty() && !state_->ended) return std::nullopt;
        return state_->take(lock);
    }

    /// Ends the stream from the consumer side: drops the buffered values and runs onTermination(cancelled)
    /// unless the stream had already ended.
    void cancel() { state_->end(Termination::cancelled, nullptr); }

    /// Whether the stream has ended (finished or cancelled); buffered values may remain after finish().
    bool isEnded() const {
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

    // MARK: Iteration

    /// Input iterator over the values; increments block like next() and rethrow the stream's error.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        T& operator*() const { return *current_; }
        T* operator->() const { return &*current_; }
        Iterator& operator++() {
            fetch();
            return *this;
        }
        void operator++(int) { fetch(); }
        friend bool operator==(const Iterator& iterator, std::default_sentinel_t) {
            return !iterator.current_;
        }

    private:
        friend class Channel;
        Iterator(Channel* channel, const CancellationToken* token) : channel_(channel), token_(token) {
            fetch();
        }
        void fetch() {
            current_.reset();
            current_ = token_ ? channel_->next(*token_) : channel_->next();
        }

        Channel* channel_ = nullptr;
        const CancellationToken* token_ = nullptr;
        mutable std::optional<T> current_;
    };

    /// `for (auto& value : channel)` — begin() waits for the first value.
    Iterator begin() { return Iterator(this, nullptr); }
    std::default_sentinel_t end() const noexcept { return {}; }

    /// Range for `for (auto& value : channel.values(token))`: iteration that uses next(token). The token
    /// must outlive the loop.
    class TokenRange {
    public:
        Iterator begin() { return Iterator(channel_, &token_); }
        std::default_sentinel_t end() const noexcept { return {}; }

    private:
        friend class Channel;
        TokenRange(Channel* channel, CancellationToken token) : channel_(channel), token_(std::move(token)) {}
        Channel* channel_;
        CancellationToken token_;
    };
    TokenRange values(CancellationToken token) { return TokenRange(this, std::move(token)); }

private:
    struct State {
        explicit State(BufferingPolicy policy) : policy(policy) {}

        ~State() {
            // Every handle is gone: nobody can consume any more.
            if (!ended && onTermination) onTermination(Termination::cancelled);
        }

        void end(Termination why, std::exception_ptr failure) {
            std::function<void(Termination)> callback;
            std::deque<T> dropped;  // destroyed outside the lock
            {
                std::lock_guard lock(mutex);
                if (ended) return;
                ended = true;
                reason = why;
                error = std::move(failure);
                if (why == Termination::cancelled) dropped.swap(buffer);
                callback = std::move(onTermination);
                onTermination = nullptr;
            }
            changed.notify_all();
            if (callback) callback(why);
        }

        // With `mutex` held and the buffer non-empty or the stream ended.
        std::optional<T> take(std::unique_lock<std::mutex>& lock) {
            if (!buffer.empty()) {
                std::optional<T> value(std::move(buffer.front()));
                buffer.pop_front();
                return value;
            }
            if (auto failure = std::exchange(error, nullptr)) {
                lock.unlock();
                std::rethrow_exception(failure);
            }
            return std::nullopt;
        }

        std::mutex mutex;
        std::condition_variable changed;
        BufferingPolicy policy;
        std::deque<T> buffer;
        std::size_t waitingConsumers = 0;
        bool ended = false;
        Termination reason = Termination::finished;
        std::exception_ptr error;
        std::function<void(Termination)> onTermination;
    };

    std::optional<T> receive(const CancellationToken* token) {
        State& state = *state_;
        std::unique_lock lock(state.mutex);
        auto cancelled = [&] { return token && token->isCancelled(); };
        if (!cancelled() && state.buffer.empty() && !state.ended) {
            ++state.waitingConsumers;
            state.changed.wait(lock, [&] { return !state.buffer.empty() || state.ended || cancelled(); });
            --state.waitingConsumers;
        }
        if (cancelled()) {
            lock.unlock();
            cancel();
            throw CancellationError();
        }
        return state.take(lock);
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
