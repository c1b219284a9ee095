/*
 * Checks which errors `RetryPolicy` treats as retryable or as a cancellation, and how `withRetry`
 * runs its loop. Each loop test starts `withRetry` on its own thread with a `ManualClock`. The
 * test thread waits for the loop to set a timer, advances time by hand to check each back-off
 * delay, then joins and inspects the result, the error and the recorded warning lines.
 * Cancellation comes from a `CancellationSource` whose token is passed into the loop.
 */
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "platform/concurrency/Clock.hpp"
#include "platform/log/LogSink.hpp"
#include "platform/net/URLError.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"

namespace tessaphone {
namespace {

using namespace std::chrono_literals;
using platform::concurrency::CancellationSource;
using platform::concurrency::ManualClock;
using platform::net::DomainError;
using platform::net::URLError;
using testing::RecordingLogSink;

// Wraps any error value in an `exception_ptr`, because the policy inspects errors only in that
// form.
template <class E>
std::exception_ptr ptr(E error) {
    return std::make_exception_ptr(std::move(error));
}

std::exception_ptr urlError(URLError::Code code) {
    return ptr(URLError(code));
}

// A `DownloadError::downloadFailed` is retryable only when its underlying error is an HTTP status
// error from 500 to 599. An underlying URL timeout does not make it retryable, although a bare URL
// timeout is retryable.
TEST(RetryPolicyTest, RetryableErrors) {
    using Code = URLError::Code;
    struct Case {
        std::exception_ptr error;
        bool retryable;
        const char* name;
    };
    const Case cases[] = {
        {urlError(Code::timedOut), true, "timedOut"},
        {urlError(Code::cannotConnectToHost), true, "cannotConnectToHost"},
        {urlError(Code::cannotFindHost), true, "cannotFindHost"},
        {urlError(Code::networkConnectionLost), true, "networkConnectionLost"},
        {urlError(Code::notConnectedToInternet), true, "notConnectedToInternet"},
        {urlError(Code::dnsLookupFailed), true, "dnsLookupFailed"},
        {urlError(Code::secureConnectionFailed), true, "secureConnectionFailed"},
        {urlError(Code::resourceUnavailable), true, "resourceUnavailable"},
        {ptr(DomainError(URLError::errorDomain, -1001)), true, "plain error of the URL domain"},
        {urlError(Code::cancelled), false, "cancelled"},
        {urlError(Code::badServerResponse), false, "badServerResponse"},
        {urlError(Code::serverCertificateUntrusted), false, "serverCertificateUntrusted"},
        {ptr(DownloadError::rateLimited(429, "m")), true, "rateLimited"},
        {ptr(DownloadError::stalled("p", 120)), true, "stalled"},
        {ptr(DownloadError::invalidArtifact("p", "empty file")), true, "invalidArtifact"},
        {ptr(DownloadError::downloadFailed("p", ptr(httpStatusError(500)))), true, "HTTP 500"},
        {ptr(DownloadError::downloadFailed("p", ptr(httpStatusError(599)))), true, "HTTP 599"},
        {ptr(DownloadError::downloadFailed("p", ptr(httpStatusError(404)))), false, "HTTP 404"},
        {ptr(DownloadError::downloadFailed("p", ptr(httpStatusError(600)))), false, "HTTP 600"},
        {ptr(DownloadError::downloadFailed("p", ptr(DomainError("Other", 500)))), false, "other domain 500"},
        {ptr(DownloadError::downloadFailed("p", urlError(Code::timedOut))), false, "underlying URL error"},
        {ptr(DownloadError::htmlErrorResponse("p", "")), false, "htmlErrorResponse"},
        {ptr(DownloadError::networkDisabled("op")), false, "networkDisabled"},
        {ptr(DownloadError::invalidResponse()), false, "invalidResponse"},
        {ptr(platform::CancellationError()), false, "CancellationError"},
        {ptr(std::runtime_error("x")), false, "runtime_error"},
        {nullptr, false, "null"},
    };
    // The case name is printed on failure, so a wrong row can be found quickly.
    for (const Case& c : cases)
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.name;
}

/// A platform error whose underlying error can be set after it is thrown, to build chains that loop.
class LinkedError : public DomainError {
public:
    // The next error is held through a shared pointer, so the chain can be pointed back at this
    // error after it has been wrapped.
    explicit LinkedError(std::shared_ptr<std::exception_ptr> next)
        : DomainError("Test", 1), next_(std::move(next)) {}
    std::exception_ptr underlyingError() const override { return *next_; }

private:
    std::shared_ptr<std::exception_ptr> next_;
};

// Checks cancellation at the top and down chains of underlying platform errors; any non-platform
// link ends the search.
TEST(RetryPolicyTest, CancellationsAlongUnderlyingErrorChains) {
    EXPECT_TRUE(RetryPolicy::isCancellation(ptr(platform::CancellationError())));
    EXPECT_TRUE(RetryPolicy::isCancellation(urlError(URLError::Code::cancelled)));
    EXPECT_TRUE(RetryPolicy::isCancellation(ptr(DomainError("NSCocoaErrorDomain", 3072))));
    // The cancelled URL error sits two underlying levels down and is still found.
    EXPECT_TRUE(RetryPolicy::isCancellation(
        ptr(DomainError("Outer", 7, ptr(DomainError("Middle", 8, urlError(URLError::Code::cancelled)))))));
    EXPECT_FALSE(RetryPolicy::isCancellation(urlError(URLError::Code::timedOut)));
    EXPECT_FALSE(RetryPolicy::isCancellation(ptr(DomainError("Outer", 7, ptr(std::runtime_error("x"))))));
    // Errors of the toolkit carry no platform chain.
    EXPECT_FALSE(RetryPolicy::isCancellation(
        ptr(DownloadError::downloadFailed("p", urlError(URLError::Code::cancelled)))));
    // A null error is neither a cancellation nor retryable.
    EXPECT_FALSE(RetryPolicy::isCancellation(nullptr));

    // `first` leads to "Middle", whose underlying error is `first` again. `isCancellation` must
    // stop on this loop and answer false instead of recursing forever.
    auto next = std::make_shared<std::exception_ptr>();
    const auto first = ptr(LinkedError(next));
    *next = ptr(DomainError("Middle", 2, first));
    EXPECT_FALSE(RetryPolicy::isCancellation(first));
    *next = nullptr;  // break the cycle so the errors are freed
}

/// Runs withRetry on a thread with a manual clock, recording attempts and the warnings it logs.
class RetryLoopTest : public ::testing::Test {
protected:
    // Only lines logged under the "DownloadUtils" category are returned.
    std::vector<std::string> warnings() const { return sink_.messages("DownloadUtils"); }

    // The operation runs on `thread_`; `finish()` must be called before the next `run` or before
    // the fixture is destroyed. The base delay is 1.0 seconds, and each attempt increments
    // `attempts_` before the operation runs.
    void run(int64_t maxAttempts, std::function<int(int64_t)> operation) {
        thread_ = std::thread([this, maxAttempts, operation = std::move(operation)] {
            try {
                result_ = RetryPolicy::withRetry<int>(
                    "model.bin", maxAttempts, 1.0, logger_,
                    [&](int64_t attempt) {
                        ++attempts_;
                        return operation(attempt);
                    },
                    source_.token(), clock_);
            } catch (...) {
                // Keeps whatever the loop threw, so the test thread can inspect it after `join`.
                error_ = std::current_exception();
            }
        });
    }

    /// Waits for the loop to sleep, checks that it does not wake before `delay`, then lets it wake.
    void expectSleep(ManualClock::Duration delay) {
        // Blocks until the loop has set one timer, so advancing the clock cannot happen before the
        // sleep begins.
        clock_.waitForTimers(1);
        const int before = attempts_;
        // Advancing 1 ms short of the delay must not start another attempt. The last 1 ms then
        // releases the sleep.
        clock_.advance(delay - 1ms);
        EXPECT_EQ(attempts_.load(), before) << "woke before the delay";
        clock_.advance(1ms);
    }

    void finish() { thread_.join(); }

    ManualClock clock_;
    CancellationSource source_;
    AppLogger logger_{"DownloadUtils"};
    RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
    std::thread thread_;
    // Atomic, because the loop thread writes it while the test thread reads it.
    std::atomic<int> attempts_{0};
    std::optional<int> result_;
    std::exception_ptr error_;
};

TEST_F(RetryLoopTest, DoublesTheBackOffBetweenAttempts) {
    run(4, [](int64_t attempt) -> int {
        if (attempt < 4) throw URLError(URLError::Code::networkConnectionLost);
        return 42;
    });
    // The back-off starts at the 1.0 s base and doubles: 1 s, 2 s, 4 s. The fourth attempt
    // succeeds, so there is no fourth sleep.
    expectSleep(1s);
    expectSleep(2s);
    expectSleep(4s);
    finish();
    EXPECT_EQ(result_, 42);
    EXPECT_EQ(attempts_.load(), 4);
    // The description keeps its own full stop, so the line shows two.
    EXPECT_THAT(
        warnings(),
        ::testing::ElementsAre(
            "Download attempt 1 for model.bin failed: The network connection was lost.. Retrying in 1.0s.",
            "Download attempt 2 for model.bin failed: The network connection was lost.. Retrying in 2.0s.",
            "Download attempt 3 for model.bin failed: The network connection was lost.. Retrying in 4.0s."));
}

TEST_F(RetryLoopTest, LastAttemptRethrowsTheErrorUnchanged) {
    // With two attempts there is one sleep; the second failure is then thrown as the same
    // `DownloadError` kind.
    run(2, [](int64_t) -> int { throw DownloadError::stalled("model.bin", 120); });
    expectSleep(1s);
    finish();
    EXPECT_EQ(attempts_.load(), 2);
    ASSERT_TRUE(error_);
    try {
        std::rethrow_exception(error_);
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::stalled);
    }
}

TEST_F(RetryLoopTest, SingleAttemptAndNonRetryableErrorsFailAtOnceWithoutALogLine) {
    // A single attempt never sleeps. The warning check further down shows that it logs nothing
    // either.
    run(1, [](int64_t) -> int { throw URLError(URLError::Code::timedOut); });
    finish();
    EXPECT_EQ(attempts_.load(), 1);
    EXPECT_TRUE(error_);

    attempts_ = 0;
    run(4, [](int64_t) -> int {
        throw DownloadError::downloadFailed("model.bin", std::make_exception_ptr(httpStatusError(404)));
    });
    finish();
    EXPECT_EQ(attempts_.load(), 1);
    EXPECT_TRUE(warnings().empty());
    // An HTTP 404 is not retryable, so no timer is left waiting.
    EXPECT_EQ(clock_.pendingTimerCount(), 0u);
}

TEST_F(RetryLoopTest, ServerErrorStatusIsRetried) {
    run(4, [](int64_t attempt) -> int {
        if (attempt == 1)
            throw DownloadError::downloadFailed("model.bin", std::make_exception_ptr(httpStatusError(500)));
        return 1;
    });
    expectSleep(1s);
    finish();
    EXPECT_EQ(result_, 1);
}

// A Retry-After hint is used only when it is longer than the back-off, and it is capped at 30 s.
// Attempt 1: backoff 1 s, hint 100 s, so 30 s. Attempt 2: backoff 2 s equals the hint, so 2 s with
// no Retry-After note. Attempt 3: backoff 4 s, hint 10 s, so 10 s.
TEST_F(RetryLoopTest, RetryAfterRaisesTheDelayUpToThirtySeconds) {
    run(4, [](int64_t attempt) -> int {
        const auto limited =
            std::make_exception_ptr(DownloadError::rateLimited(503, "Rate limited (HTTP 503)"));
        if (attempt == 1) throw RetryPolicy::RetryAfterHint(limited, 100);
        if (attempt == 2) throw RetryPolicy::RetryAfterHint(limited, 2);
        if (attempt == 3) throw RetryPolicy::RetryAfterHint(limited, 10);
        return 7;
    });
    expectSleep(30s);
    expectSleep(2s);
    expectSleep(10s);
    finish();
    EXPECT_EQ(result_, 7);
    const std::string prefix = "failed: Hugging Face rate limit encountered: Rate limited (HTTP 503). ";
    EXPECT_THAT(
        warnings(),
        ::testing::ElementsAre(
            "Download attempt 1 for model.bin " + prefix + "Retrying in 30.0s (server Retry-After).",
            "Download attempt 2 for model.bin " + prefix + "Retrying in 2.0s.",
            "Download attempt 3 for model.bin " + prefix + "Retrying in 10.0s (server Retry-After)."));
}

// When no attempts are left, the hint wrapper is removed, and the caller sees the `DownloadError`
// inside it.
TEST_F(RetryLoopTest, HintIsUnwrappedWhenTheLoopGivesUp) {
    run(1, [](int64_t) -> int {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 5);
    });
    finish();
    ASSERT_TRUE(error_);
    EXPECT_THROW(std::rethrow_exception(error_), DownloadError);
}

TEST_F(RetryLoopTest, CancellationDuringTheBackOffEndsTheLoop) {
    run(4, [](int64_t) -> int { throw URLError(URLError::Code::timedOut); });
    // Cancelling while the loop sleeps ends it with a cancellation error before a second attempt
    // starts.
    clock_.waitForTimers(1);
    source_.cancel();
    finish();
    EXPECT_EQ(attempts_.load(), 1);
    EXPECT_TRUE(platform::concurrency::isCancellationError(error_));
}

TEST(RetryPolicyPreconditionTest, NeedsAtLeastOneAttempt) {
    const AppLogger logger("DownloadUtils");
    // A count of zero attempts is rejected before the operation is ever called.
    EXPECT_THROW(RetryPolicy::withRetry<int>("x", 0, 1.0, logger, [](int64_t) { return 1; }),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tessaphone
