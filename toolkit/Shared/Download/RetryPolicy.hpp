#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clock.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Which download failures are worth another attempt, which are cancellations, and the retry loop.
namespace RetryPolicy {

/// Thrown by a download attempt, wrapping the real error, when the server named a delay
/// ("Retry-After"). The retry loop unwraps it; it never leaves the loop.
struct RetryAfterHint : std::exception {
    RetryAfterHint(std::exception_ptr underlying, double retryAfter)
        : underlying(std::move(underlying)), retryAfter(retryAfter) {}
    const char* what() const noexcept override { return "RetryAfterHint"; }

    std::exception_ptr underlying;
    /// Seconds.
    double retryAfter;
};

/// Retryable: a URL error (domain "NSURLErrorDomain") with code timedOut, cannotConnectToHost,
/// cannotFindHost, networkConnectionLost, notConnectedToInternet, dnsLookupFailed,
/// secureConnectionFailed or resourceUnavailable; a DownloadError rateLimited, stalled or
/// invalidArtifact, or downloadFailed whose underlying error has domain "HTTP" and a code 500-599.
/// Nothing else (cancellation included).
bool isRetryable(const std::exception_ptr& error);

/// A CancellationError, or a platform error (platform::net::DomainError) that is, or has in its chain of
/// underlying errors, a URL error -999 (cancelled) or a Cocoa error 3072 (user cancelled). A chain that
/// loops back on itself ends with false.
bool isCancellation(const std::exception_ptr& error);

/// The loop of `withRetry` for an operation without result (see there).
void withRetryVoid(std::string_view label, int64_t maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int64_t attempt)>& operation,
                   const platform::concurrency::CancellationToken& token = {},
                   platform::concurrency::Clock& clock = platform::concurrency::Clock::system());

/// Runs `operation(attempt)` (attempt numbers from 1) until it returns, at most `maxAttempts` times
/// (at least 1: a smaller value throws std::invalid_argument). After a failure the error is judged (a
/// RetryAfterHint is unwrapped first, its delay kept as the hint); on the last attempt, or when it is not
/// retryable, it is rethrown unchanged. Otherwise the loop waits max(minBackoff x 2^(attempt-1),
/// min(hint, 30)) seconds on `clock`, logging at warning level first:
///   "Download attempt <n> for <label> failed: <description>. Retrying in <delay %.1f>s" +
///   (" (server Retry-After)" when the hint raised the delay) + "."
/// A cancellation of `token` during the wait throws CancellationError.
template <class T>
T withRetry(std::string_view label, int64_t maxAttempts, double minBackoff, const AppLogger& logger,
            const std::function<T(int64_t attempt)>& operation,
            const platform::concurrency::CancellationToken& token = {},
            platform::concurrency::Clock& clock = platform::concurrency::Clock::system()) {
    std::optional<T> result;
    withRetryVoid(
        label, maxAttempts, minBackoff, logger, [&](int64_t attempt) { result.emplace(operation(attempt)); },
        token, clock);
    return std::move(*result);
}

}  // namespace RetryPolicy
}  // namespace tessaphone
