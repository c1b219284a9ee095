#pragma once

// Cooperative cancellation: the stand-in for Swift task cancellation.
//
// A CancellationSource owns the right to cancel; the CancellationTokens it hands out are cheap copyable
// views that work code polls (`isCancelled()`, `throwIfCancelled()`) or subscribes to (`onCancel`).
// Both wrap the standard stop_source/stop_token, so a token converts implicitly from the `std::stop_token`
// a `std::jthread` passes to its function, and `stopToken()` gives the standard token back for code that
// wants it (for example `std::condition_variable_any::wait`).
//
// Cancellation is a request, never a forced stop: code that can take long checks its token at sensible
// points and throws CancellationError (the Swift `CancellationError`, also reachable as
// `platform::CancellationError`) to unwind.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform::concurrency {

/// Thrown by work that stops because it was cancelled.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};

/// Whether `error` holds a CancellationError (false for a null pointer).
bool isCancellationError(const std::exception_ptr& error) noexcept;

/// Keeps a cancellation callback registered for its lifetime (see CancellationToken::onCancel).
/// Destroying it unregisters the callback; if the callback is running on another thread at that moment, the
/// destructor waits for it to return, so never destroy a registration while holding a lock the callback
/// takes. Movable, not copyable; a default-constructed registration holds nothing.
class CancellationRegistration {
public:
    CancellationRegistration() noexcept = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
    ~CancellationRegistration() = default;

    /// Unregisters now (same waiting rule as the destructor).
    void reset() noexcept { callback_.reset(); }

private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit CancellationRegistration(std::unique_ptr<Callback> callback) noexcept
        : callback_(std::move(callback)) {}

    std::unique_ptr<Callback> callback_;
};

/// A read-only view of a cancellation state. Copyable and cheap; safe to use from any thread.
/// A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() noexcept = default;
    /// Implicit, so functions taking a CancellationToken accept a jthread's `std::stop_token` directly.
    CancellationToken(std::stop_token token) noexcept : token_(std::move(token)) {}

    bool isCancelled() const noexcept { return token_.stop_requested(); }

    /// Whether cancellation can still happen (false for a default-constructed token, or when every source
    /// is gone without cancelling).
    bool canBeCancelled() const noexcept { return token_.stop_possible(); }

    /// Throws CancellationError if cancelled (Swift's `Task.checkCancellation()`).
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }

    /// Runs `callback` once when cancellation is requested, on the thread that requests it; if the token is
    /// already cancelled it runs immediately on the calling thread, before this returns. The callback stays
    /// registered as long as the returned object lives. Keep callbacks short and non-throwing (an escaping
    /// exception terminates the program, as for std::stop_callback); a typical callback notifies a
    /// condition variable or aborts a blocking I/O call.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    std::stop_token token_;
};

/// Owns a cancellation state and hands out tokens for it. Copies share the same state.
class CancellationSource {
public:
    CancellationSource() = default;

    /// Requests cancellation: every token of this source reports cancelled and registered callbacks run on
    /// this thread before cancel() returns. Later calls do nothing.
    void cancel() noexcept { source_.request_stop(); }

    bool isCancelled() const noexcept { return source_.stop_requested(); }
    CancellationToken token() const noexcept { return CancellationToken(source_.get_token()); }
    const std::stop_source& stopSource() const noexcept { return source_; }

private:
    std::stop_source source_;
};

}  // namespace platform::concurrency

namespace platform {
using concurrency::CancellationError;
}  // namespace platform
