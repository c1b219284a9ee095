/*
 * Checks CancellationSource and CancellationToken. Every token taken from one source, and every
 * copy of such a token, sees that source's single cancelled state. A callback given to onCancel
 * runs once on cancellation, and only while the registration object it returned is alive. A token
 * can also be made from a std::stop_token, and isCancellationError sorts exception pointers by
 * their type rather than by their message.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/Cancellation.hpp"

namespace platform::concurrency {
namespace {

TEST(CancellationTest, DefaultTokenIsNeverCancelled) {
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    bool called = false;
    // A default token has no source, so the callback never runs, but a registration is still
    // returned.
    auto registration = token.onCancel([&] { called = true; });
    EXPECT_FALSE(called);
}

TEST(CancellationTest, CancellingTheSourceCancelsEveryTokenAndCopy) {
    CancellationSource source;
    CancellationToken token = source.token();
    CancellationToken copy = token;
    EXPECT_FALSE(copy.isCancelled());

    source.cancel();
    // A second cancel changes nothing.
    source.cancel();

    EXPECT_TRUE(source.isCancelled());
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(copy.isCancelled());
    try {
        copy.throwIfCancelled();
        FAIL() << "expected CancellationError";
    } catch (const platform::CancellationError& error) {
        EXPECT_STREQ(error.what(), "CancellationError");
    }
}

TEST(CancellationTest, CallbackRunsOnceOnCancelOnlyWhileRegistered) {
    CancellationSource source;
    int kept = 0;
    int dropped = 0;
    // Each callback is tied to the registration it returned: leaving the scope or calling reset
    // unregisters it, so only kept runs, and only once despite two cancels.
    auto registration = source.token().onCancel([&] { ++kept; });
    {
        auto temporary = source.token().onCancel([&] { ++dropped; });
    }
    auto reset = source.token().onCancel([&] { ++dropped; });
    reset.reset();

    source.cancel();
    source.cancel();

    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(CancellationTest, CallbackRegisteredAfterCancellationRunsImmediately) {
    CancellationSource source;
    source.cancel();
    bool called = false;
    // Registering on an already cancelled source runs the callback before onCancel returns.
    auto registration = source.token().onCancel([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(CancellationTest, TokenWrapsTheStopTokenOfAJthread) {
    bool sawCancellation = false;
    std::jthread thread([&](std::stop_token stop) {
        // The token is built from the jthread's stop_token, and stopToken() hands it back so the
        // stop-aware wait wakes on request_stop; the predicate is always false, so only a stop
        // ends the wait.
        CancellationToken token = stop;
        std::mutex mutex;
        std::condition_variable_any condition;
        std::unique_lock lock(mutex);
        condition.wait(lock, token.stopToken(), [] { return false; });
        sawCancellation = token.isCancelled();
    });
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(sawCancellation);
}

TEST(CancellationTest, RecognisesCancellationErrorsInExceptionPointers) {
    EXPECT_FALSE(isCancellationError(nullptr));
    EXPECT_TRUE(isCancellationError(std::make_exception_ptr(CancellationError())));
    // A runtime_error with the same message is not recognised, nor is a non-exception value.
    EXPECT_FALSE(isCancellationError(std::make_exception_ptr(std::runtime_error("CancellationError"))));
    EXPECT_FALSE(isCancellationError(std::make_exception_ptr(42)));
}

}  // namespace
}  // namespace platform::concurrency
