/*
 * Checks Channel<T>, a stream whose copies are handles to one shared state. yield stores a value
 * under the channel's BufferingPolicy and reports enqueued, dropped or terminated. next blocks
 * until a value arrives or the stream ends, tryNext returns at once, and both return nullopt once
 * the stream has ended and emptied. finish, with or without an error, and cancel end the stream,
 * and an onTermination callback is told the reason for the first end. Consumers can also use
 * range-for, or values(token) to stop on cancellation.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/Channel.hpp"

namespace platform::concurrency {
namespace {

// next blocks until a value or the end, so the channel must be finished before draining or this
// never returns.
template <class T>
std::vector<T> drain(Channel<T>& channel) {
    std::vector<T> values;
    while (auto value = channel.next())
        values.push_back(*value);
    return values;
}

TEST(ChannelTest, DeliversValuesInOrderThenEndsAtFinish) {
    Channel<std::string> channel;
    EXPECT_EQ(channel.yield("a"), YieldResult::enqueued);
    EXPECT_EQ(channel.yield("b"), YieldResult::enqueued);
    channel.finish();
    // Once finished, yield stores nothing, and isEnded is already true although two values are
    // still buffered.
    EXPECT_EQ(channel.yield("late"), YieldResult::terminated);
    EXPECT_TRUE(channel.isEnded());

    EXPECT_EQ(drain(channel), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(ChannelTest, BufferingPoliciesKeepOrDropValuesWhenNobodyConsumes) {
    using R = YieldResult;
    struct Case {
        const char* name;
        BufferingPolicy policy;
        std::vector<YieldResult> results;  // of yielding 1...5
        std::vector<int> received;
    };
    // oldest(n) keeps the first n values and refuses later ones; newest(n) keeps the last n by
    // evicting older ones, yet each yield after the buffer is full still reports dropped: with
    // newest(2), yields 3 to 5 report dropped but 4 and 5 are what remains.
    const Case cases[] = {
        {"unbounded",
         BufferingPolicy::unbounded(),
         {R::enqueued, R::enqueued, R::enqueued, R::enqueued, R::enqueued},
         {1, 2, 3, 4, 5}},
        {"oldest(2)",
         BufferingPolicy::bufferingOldest(2),
         {R::enqueued, R::enqueued, R::dropped, R::dropped, R::dropped},
         {1, 2}},
        {"newest(2)",
         BufferingPolicy::bufferingNewest(2),
         {R::enqueued, R::enqueued, R::dropped, R::dropped, R::dropped},
         {4, 5}},
        {"oldest(0)",
         BufferingPolicy::bufferingOldest(0),
         {R::dropped, R::dropped, R::dropped, R::dropped, R::dropped},
         {}},
        {"newest(0)",
         BufferingPolicy::bufferingNewest(0),
         {R::dropped, R::dropped, R::dropped, R::dropped, R::dropped},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channel<int> channel(c.policy);
        std::vector<YieldResult> results;
        for (int i = 1; i <= 5; ++i)
            results.push_back(channel.yield(i));
        channel.finish();
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(drain(channel), c.received);
    }
}

TEST(ChannelTest, ZeroSizeBufferHandsAValueToAWaitingConsumer) {
    // With no buffer space, a value is only taken when a consumer is already blocked in next, so
    // the producer loop spins until the consumer thread gets there.
    Channel<int> channel(BufferingPolicy::bufferingNewest(0));
    std::optional<int> received;
    std::thread consumer([&] { received = channel.next(); });
    // Dropped until the consumer is blocked in next(); then handed over.
    while (channel.yield(7) != YieldResult::enqueued)
        std::this_thread::yield();
    consumer.join();
    EXPECT_EQ(received, 7);
}

TEST(ChannelTest, ErrorIsThrownOnceAfterTheBufferedValues) {
    Channel<int> channel;
    channel.yield(1);
    channel.yield(2);
    // An error given to finish is held back until the buffered values have been delivered.
    channel.finish(std::make_exception_ptr(std::runtime_error("stream failed")));

    EXPECT_EQ(channel.next(), 1);
    // tryNext also hands out the buffered values after an error finish.
    EXPECT_EQ(channel.tryNext(), 2);
    EXPECT_THROW(
        {
            try {
                channel.next();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "stream failed");
                throw;
            }
        },
        std::runtime_error);
    // The error is thrown once; after that both calls return nullopt.
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_EQ(channel.tryNext(), std::nullopt);
}

TEST(ChannelTest, TryNextDoesNotWait) {
    Channel<int> channel;
    EXPECT_EQ(channel.tryNext(), std::nullopt);
    EXPECT_FALSE(channel.isEnded());
    channel.yield(3);
    EXPECT_EQ(channel.tryNext(), 3);
}

TEST(ChannelTest, OnTerminationRunsExactlyOnceWithTheReasonOfTheFirstEnd) {
    struct Case {
        const char* name;
        void (*end)(Channel<int>&);
        Termination expected;
    };
    // The first end fixes the reason: later finish or cancel calls neither change it nor run the
    // callback again, and finishing with an error still counts as finished.
    const Case cases[] = {
        {"finish, then cancel and finish again",
         [](Channel<int>& c) {
             c.finish();
             c.cancel();
             c.finish(std::make_exception_ptr(std::runtime_error("x")));
         },
         Termination::finished},
        {"finish with error",
         [](Channel<int>& c) { c.finish(std::make_exception_ptr(std::runtime_error("x"))); },
         Termination::finished},
        {"cancel, then finish",
         [](Channel<int>& c) {
             c.cancel();
             c.finish();
             c.cancel();
         },
         Termination::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channel<int> channel;
        std::vector<Termination> calls;
        channel.onTermination([&](Termination reason) { calls.push_back(reason); });
        c.end(channel);
        EXPECT_EQ(calls, std::vector<Termination>{c.expected});
    }
}

TEST(ChannelTest, OnTerminationSetAfterTheEndRunsImmediately) {
    Channel<int> channel;
    channel.cancel();
    std::vector<Termination> calls;
    // Setting the callback on an ended channel runs it before onTermination returns.
    channel.onTermination([&](Termination reason) { calls.push_back(reason); });
    EXPECT_EQ(calls, std::vector<Termination>{Termination::cancelled});
}

TEST(ChannelTest, DroppingEveryHandleBeforeTheEndCountsAsCancelled) {
    std::vector<Termination> calls;
    {
        Channel<int> producer;
        // The copy shares the stream, and destroying both handles without finish or cancel reports
        // cancelled.
        Channel<int> consumer = producer;
        producer.onTermination([&](Termination reason) { calls.push_back(reason); });
        producer.yield(1);
    }
    EXPECT_EQ(calls, std::vector<Termination>{Termination::cancelled});
}

TEST(ChannelTest, OnTerminationMayUseTheChannel) {
    Channel<int> channel;
    YieldResult fromCallback = YieldResult::enqueued;
    // The callback may call back into the channel; by then the stream has ended, so yield returns
    // terminated.
    channel.onTermination([&](Termination) { fromCallback = channel.yield(1); });
    channel.finish();
    EXPECT_EQ(fromCallback, YieldResult::terminated);
}

TEST(ChannelTest, CancelDropsTheBufferAndEndsTheStream) {
    auto tracked = std::make_shared<int>(1);
    Channel<std::shared_ptr<int>> channel;
    channel.yield(tracked);
    channel.cancel();
    // Cancelling releases the buffered values at once, so the shared_ptr's count is back to 1.
    EXPECT_EQ(tracked.use_count(), 1) << "buffered values are released on cancel";
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_EQ(channel.yield(tracked), YieldResult::terminated);
}

TEST(ChannelTest, NextWithTokenWakesOnCancellationAndCancelsTheChannel) {
    Channel<int> channel;
    std::vector<Termination> calls;
    channel.onTermination([&](Termination reason) { calls.push_back(reason); });
    CancellationSource source;
    // The latch only shows the thread has started; if cancel comes before next is entered, the
    // cancelled-token case below gives the same result.
    std::latch started(1);
    bool threw = false;
    std::thread consumer([&] {
        started.count_down();
        try {
            // Cancelling the token wakes the blocked next, makes it throw CancellationError and
            // also cancels the channel, so the callback reports cancelled and later yields are
            // refused.
            channel.next(source.token());
        } catch (const CancellationError&) {
            threw = true;
        }
    });
    started.wait();
    source.cancel();
    consumer.join();

    EXPECT_TRUE(threw);
    EXPECT_EQ(calls, std::vector<Termination>{Termination::cancelled});
    EXPECT_EQ(channel.yield(1), YieldResult::terminated);
}

TEST(ChannelTest, NextWithCancelledTokenThrowsEvenWhenValuesAreBuffered) {
    Channel<int> channel;
    channel.yield(1);
    CancellationSource source;
    source.cancel();
    // A cancelled token is checked before the buffered value is handed out, and the channel is
    // ended as well.
    EXPECT_THROW(channel.next(source.token()), CancellationError);
    EXPECT_TRUE(channel.isEnded());
}

TEST(ChannelTest, RangeForIteratesUntilFinishAndPropagatesTheError) {
    Channel<int> channel;
    for (int i = 0; i < 3; ++i)
        channel.yield(i);
    channel.finish(std::make_exception_ptr(std::runtime_error("broken")));
    std::vector<int> seen;
    // Range-for gives the buffered values in order, then rethrows the finish error when the loop
    // tries to go on.
    EXPECT_THROW(
        {
            for (int& value : channel)
                seen.push_back(value);
        },
        std::runtime_error);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));

    Channel<int> plain;
    plain.finish();
    // A channel finished while empty runs the loop body zero times.
    for ([[maybe_unused]] int& value : plain)
        ADD_FAILURE() << "finished empty channel yielded a value";
}

TEST(ChannelTest, RangeWithTokenStopsWithCancellationError) {
    Channel<int> channel;
    channel.yield(1);
    channel.yield(2);
    CancellationSource source;
    std::vector<int> seen;
    EXPECT_THROW(
        {
            for (int& value : channel.values(source.token())) {
                seen.push_back(value);
                source.cancel();
            }
        },
        CancellationError);
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(ChannelTest, ProducerAndConsumerOnTwoThreadsKeepOrder) {
    constexpr int count = 100'000;
    Channel<int> channel;
    // The thread captures its own copy of the channel, which shares the stream; mutable lets it
    // call yield and finish on that copy.
    std::thread producer([channel]() mutable {
        for (int i = 0; i < count; ++i)
            channel.yield(i);
        channel.finish();
    });
    int expected = 0;
    bool inOrder = true;
    for (int value : channel)
        inOrder = inOrder && value == expected++;
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, count);
}

TEST(ChannelTest, SeveralConsumersEachReceiveDistinctValuesInOrder) {
    constexpr int count = 20'000;
    constexpr int consumerCount = 4;
    Channel<int> channel;
    std::vector<std::vector<int>> received(consumerCount);
    std::vector<std::thread> consumers;
    for (int c = 0; c < consumerCount; ++c)
        consumers.emplace_back([&, c] {
            // Each consumer loops until next returns nullopt, which happens after finish once the
            // buffer is empty.
            while (auto value = channel.next())
                received[c].push_back(*value);
        });
    for (int i = 0; i < count; ++i)
        channel.yield(i);
    channel.finish();
    for (auto& consumer : consumers)
        consumer.join();

    std::vector<int> all;
    for (const auto& values : received) {
        // Values leave in yield order, so each consumer's share is sorted, and merging all shares
        // must give 0 to count - 1 once each, with no value lost or handed out twice.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(all.end(), values.begin(), values.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace platform::concurrency
