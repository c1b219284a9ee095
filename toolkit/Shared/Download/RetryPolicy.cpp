/*
 * Sorts download failures into retryable ones and cancellations, and runs the retry loop that
 * relies on this sorting. withRetryVoid runs the operation and unwraps a RetryAfterHint to get the
 * error and the server's delay. It rethrows when isRetryable says no or the attempts run out;
 * otherwise it logs, then sleeps on the clock with exponential backoff before the next attempt.
 * isCancellation walks a platform error's chain of underlying errors.
 */
#include "toolkit/Shared/Download/RetryPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "platform/net/URLError.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace tessaphone::RetryPolicy {
namespace {

using platform::net::DomainError;
using platform::net::URLError;

// Only the listed URL error codes count; any other code, cancelled included, gives false.
bool isRetryableURLCode(int64_t code) {
    using Code = URLError::Code;
    switch (static_cast<Code>(code)) {
        case Code::timedOut:
        case Code::cannotConnectToHost:
        case Code::cannotFindHost:
        case Code::networkConnectionLost:
        case Code::notConnectedToInternet:
        case Code::dnsLookupFailed:
        case Code::secureConnectionFailed:
        case Code::resourceUnavailable:
            return true;
        default:
            return false;
    }
}

std::chrono::nanoseconds nanosecondsFor(double seconds) {
    // 9e18 stays below the int64 maximum (about 9.22e18), so the cast cannot overflow; a negative
    // delay becomes 0.
    constexpr double limit = 9.0e18;
    const double nanoseconds = std::clamp(seconds * 1e9, 0.0, limit);
    return std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds));
}

}  // namespace

bool isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& download) {
        switch (download.kind()) {
            case DownloadError::Kind::rateLimited:
            case DownloadError::Kind::stalled:
            case DownloadError::Kind::invalidArtifact:
                return true;
            case DownloadError::Kind::downloadFailed:
                // Rethrows the wrapped error only to inspect its type; a missing or non-platform
                // underlying error falls through to false.
                try {
                    if (download.underlying()) std::rethrow_exception(download.underlying());
                } catch (const DomainError& underlying) {
                    return underlying.domain() == httpErrorDomain && underlying.code() >= 500 &&
                           underlying.code() <= 599;
                } catch (...) {
                }
                return false;
            default:
                return false;
        }
    } catch (const DomainError& platformError) {
        return platformError.domain() == URLError::errorDomain && isRetryableURLCode(platformError.code());
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    if (platform::concurrency::isCancellationError(error)) return true;
    // Addresses of the errors already visited; a repeated address means the chain loops, and the
    // walk stops with false.
    std::set<const void*> seen;
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const DomainError& platformError) {
            if (!seen.insert(&platformError).second) return false;
            if (platformError.domain() == URLError::errorDomain &&
                platformError.code() == static_cast<int64_t>(URLError::Code::cancelled)) {
                return true;
            }
            if (platformError.domain() == DomainError::cocoaErrorDomain &&
                platformError.code() == DomainError::userCancelledCode) {
                return true;
            }
            current = platformError.underlyingError();
        } catch (...) {
            return false;
        }
    }
    return false;
}

void withRetryVoid(std::string_view label, int64_t maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int64_t attempt)>& operation,
                   const platform::concurrency::CancellationToken& token,
                   platform::concurrency::Clock& clock) {
    if (maxAttempts < 1) throw std::invalid_argument("withRetry needs at least one attempt");
    for (int64_t attempt = 1;; ++attempt) {
        std::exception_ptr judged;
        double hint = 0;
        try {
            operation(attempt);
            return;
        } catch (const RetryAfterHint& wrapper) {
            judged = wrapper.underlying ? wrapper.underlying : std::current_exception();
            hint = wrapper.retryAfter;
        } catch (...) {
            judged = std::current_exception();
        }
        // The error is judged before any wait, so the last attempt or a non-retryable failure is
        // rethrown at once, without logging.
        if (attempt == maxAttempts || !isRetryable(judged)) std::rethrow_exception(judged);

        const double backoff = minBackoff * std::pow(2.0, static_cast<double>(attempt - 1));
        const double cappedHint = std::min(hint, 30.0);
        // Example: minBackoff 1 s, attempt 3 and a hint of 60 s give a backoff of 4 and a capped
        // hint of 30, so the wait is 30.0 s and the log ends with " (server Retry-After)"; with no
        // hint the wait would be 4.0 s.
        const double delay = std::max(backoff, cappedHint);
        char delayText[64];
        std::snprintf(delayText, sizeof delayText, "%.1f", delay);
        logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                       " failed: " + describe(judged) + ". Retrying in " + delayText + "s" +
                       (backoff < cappedHint ? " (server Retry-After)" : "") + ".");
        clock.sleepFor(
            std::chrono::duration_cast<platform::concurrency::Clock::Duration>(nanosecondsFor(delay)), token);
    }
}

}  // namespace tessaphone::RetryPolicy
