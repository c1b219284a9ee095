/*
 * Checks ProgressEmitter sessions from the consumer's side. ensureSession opens a session, or
 * returns the one already open, and its stream starts with 0.0. While the session is active, each
 * report is clamped to [0, 1] and queued. finishSession appends 1.0 and ends the stream, and
 * failSession ends it with an exception that next() rethrows after the queued values. Calls made
 * with no active session add nothing. drain reads a stream to its end on whichever thread calls
 * it.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "toolkit/Shared/ProgressEmitter.hpp"

namespace tessaphone {
namespace {

// Collects every value the stream yields by range iteration. The threaded test expects all 101
// values while reports are still arriving, so iteration ends only when the session ends.
std::vector<double> drain(ProgressEmitter::Stream stream) {
    std::vector<double> values;
    for (double value : stream)
        values.push_back(value);
    return values;
}

TEST(ProgressEmitterTest, SessionYieldsZeroClampedFractionsAndOne) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // before any session: nothing
    auto stream = emitter.ensureSession();
    auto again = emitter.ensureSession();  // the same session: no second 0.0
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.finishSession();
    emitter.finishSession();  // inactive: nothing
    emitter.report(0.5);

    // Traced: 0.0 from opening, 0.25 as reported, 1.7 clamped to 1.0, -0.2 clamped to 0.0, then
    // 1.0 from finishing; the reports of 0.3 and 0.5 fall outside the session.
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
    // Both handles share one session, so finishing it ends the second handle too.
    EXPECT_TRUE(again.isEnded());
}

TEST(ProgressEmitterTest, FailureEndsTheStreamWithTheErrorAndANewSessionStartsAfresh) {
    ProgressEmitter emitter;
    auto failed = emitter.ensureSession();
    emitter.report(0.4);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("download failed")));

    // Values queued before the failure come out first; only then is the stored exception rethrown.
    EXPECT_EQ(failed.next(), 0.0);
    EXPECT_EQ(failed.next(), 0.4);
    EXPECT_THROW(failed.next(), std::runtime_error);

    // A new session after a failure starts again with its own opening 0.0.
    auto fresh = emitter.ensureSession();
    emitter.report(0.5);
    emitter.finishSession();
    EXPECT_EQ(drain(fresh), (std::vector<double>{0.0, 0.5, 1.0}));

    emitter.failSession(std::make_exception_ptr(std::runtime_error("no session")));  // harmless
}

TEST(ProgressEmitterTest, ConsumerOnAnotherThreadSeesEveryReportInOrder) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::thread consumer([&] { seen = drain(stream); });
    for (int i = 1; i < 100; ++i)
        emitter.report(i / 100.0);
    emitter.finishSession();
    consumer.join();
    // 101 values: the opening 0.0, the 99 reports 0.01 to 0.99, and the closing 1.0.
    ASSERT_EQ(seen.size(), 101u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

}  // namespace
}  // namespace tessaphone
