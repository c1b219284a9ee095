/*
 * Tests AudioStream, which buffers written samples and hands them out as fixed-length chunks with
 * start times. Chunks can be polled with readChunkIfAvailable or withChunkIfAvailable, or pushed
 * to a bound callback that runs inline or on tasks of a given priority. The constructor takes the
 * chunk duration, an optional skip, the stream's start time, a chunking strategy, a startup
 * strategy, the sample rate and an optional capacity in seconds. The tests cover size checks, the
 * three startup strategies, fixed-skip and most-recent chunking, dropping the oldest samples on
 * overflow, write time stamps, callbacks, and conversion of buffers in other formats.
 */
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <vector>

#include "tests/support/AudioSignals.hpp"
#include "toolkit/Shared/AudioStream.hpp"
#include "toolkit/Shared/AudioStreamError.hpp"

namespace tessaphone {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

/// A stream at 10 samples a second keeps the numbers readable: 1.0 s = 10 samples.
constexpr double rate = 10;

std::vector<float> ramp(float from, int count) {
    std::vector<float> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), from);
    return values;
}

TEST(AudioStreamTest, SizesAndConstructionErrors) {
    // With the rate left at its default, 1.0 s gives 16000 samples. With no skip, the skip equals
    // the chunk, so there is no overlap.
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);

    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Kind kind;
    };
    // At 16 kHz, 0.00001 s is under one sample. A skip may not exceed the chunk or round to
    // nothing. A capacity of 0.9 s cannot hold one 1.0 s chunk.
    const Case cases[] = {
        {0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
        {1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 0.5, 0.9, AudioStreamError::Kind::bufferTooSmall},
    };
    for (const Case& c : cases) {
        try {
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::startSilent, 16000,
                        c.capacity);
            ADD_FAILURE() << "no error for duration " << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
    // The message carries the error number of the kind, 1 for invalidChunkSkip.
    EXPECT_STREQ(AudioStreamError::invalidChunkSkip().what(),
                 "The operation couldn\u2019t be completed. (Tessaphone.AudioStreamError error 1.)");
}

TEST(AudioStreamTest, StartSilentPadsTheFirstChunk) {
    // Chunks are 10 samples long and advance by 5, and the stream starts at t = 100.
    AudioStream stream(1.0, 0.5, 100.0, Chunking::useFixedSkip, Startup::startSilent, rate);
    // Nothing is pending before the first write.
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(ramp(1, 5));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    std::vector<float> expected(5, 0.0f);
    auto samples = ramp(1, 5);
    expected.insert(expected.end(), samples.begin(), samples.end());
    EXPECT_EQ(first->chunk, expected);
    // Five zeros of padding put the chunk's start 0.5 s before the stream's start of 100.
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 99.5);
    // The next chunk needs 5 more samples, one skip.
    EXPECT_FALSE(stream.readChunkIfAvailable());

    stream.write(ramp(6, 5));
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk, ramp(1, 10));
    // The second chunk holds real samples only and begins at the stream start.
    EXPECT_DOUBLE_EQ(second->chunkStartTime, 100.0);
}

TEST(AudioStreamTest, RampUpGrowsTheFirstChunks) {
    // With rampUpChunkSize, the early chunks grow by one skip of 5 samples until they reach the
    // full 10.
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, rate);
    std::vector<AudioStream::Chunk> chunks;
    auto readAll = [&] {
        while (auto chunk = stream.readChunkIfAvailable())
            chunks.push_back(*chunk);
    };
    stream.write(ramp(0, 10));
    readAll();
    stream.write(ramp(10, 5));
    readAll();
    // The trace is [0..4] at 0 once 5 samples arrive, then [0..9] at 0, then [5..14] at 0.5 after
    // the second write.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].chunk, ramp(0, 5));
    EXPECT_EQ(chunks[0].chunkStartTime, 0.0);
    EXPECT_EQ(chunks[1].chunk, ramp(0, 10));
    EXPECT_EQ(chunks[1].chunkStartTime, 0.0);
    EXPECT_EQ(chunks[2].chunk, ramp(5, 10));
    EXPECT_DOUBLE_EQ(chunks[2].chunkStartTime, 0.5);
}

TEST(AudioStreamTest, MostRecentKeepsOnlyTheNewestAudio) {
    // Capacity 2.0 s holds 20 samples; useMostRecent skips older chunks that are ready.
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk, rate, 2.0);
    std::vector<AudioStream::Chunk> delivered;
    stream.bind([&](std::vector<float> chunk, double start) {
        delivered.push_back({std::move(chunk), start});
    });
    stream.write(ramp(0, 25));
    // Of the 25 samples, only the newest full chunk, 15 to 24 starting at 1.5 s, is delivered, and
    // only once.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].chunk, ramp(15, 10));
    EXPECT_DOUBLE_EQ(delivered[0].chunkStartTime, 1.5);
    // The bound callback took the chunk, so none is left pending.
    EXPECT_FALSE(stream.hasNewChunk());

    // Half a chunk is held: five more samples make the next chunk, 0.5 s later.
    stream.write(ramp(25, 5));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].chunk, ramp(20, 10));
    EXPECT_DOUBLE_EQ(delivered[1].chunkStartTime, 2.0);
}

TEST(AudioStreamTest, FixedSkipOverflowDropsTheOldestSamples) {
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk,
                       rate);  // capacity 15
    stream.write(ramp(0, 12));
    stream.write(ramp(12, 8));  // 20 > 15: the oldest 5 go
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // Samples 5 to 19 are held, and the first chunk starts at sample 5, which is 0.5 s.
    EXPECT_EQ(chunk->chunk, ramp(5, 10));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.5);

    AudioStream flooded(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, rate);
    flooded.write(ramp(0, 40));  // more than the capacity in one write: the last 15 stay
    chunk = flooded.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // Samples 25 to 39 remain, so the first chunk starts at sample 25, which is 2.5 s.
    EXPECT_EQ(chunk->chunk, ramp(25, 10));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 2.5);
}

TEST(AudioStreamTest, TimeStampsPlaceTheSamples) {
    struct Case {
        const char* name;
        double stamp;  // end time of the second write's 3 samples
        std::vector<float> held;
        double startTime;
    };
    // After the first write, 4 samples (0 ... 3) are held from t = 0: a plain append would end at 0.7 s.
    const Case cases[] = {
        {"gap filled with zeros", 0.9, {0, 1, 2, 3, 0, 0, 10, 11, 12}, 0.0},
        {"exactly at the end", 0.7, {0, 1, 2, 3, 10, 11, 12}, 0.0},
        {"overwrites the newest", 0.4, {0, 10, 11, 12}, 0.0},
        {"before the held audio", 0.2, {10, 11, 12}, -0.1},
    };
    for (const Case& c : cases) {
        // The chunk duration equals the expected held length, so one chunk is ready exactly when
        // that audio is in place; a 2.0 s capacity keeps every case from overflowing.
        AudioStream stream(std::size(c.held) / rate, std::nullopt, 0.0, Chunking::useFixedSkip,
                           Startup::waitForFullChunk, rate, 2.0);
        // Each stamp is the end time of its write: four samples ending at 0.4 occupy 0.0 to 0.3.
        stream.write(ramp(0, 4), 0.4);
        stream.write(std::vector<float>{10, 11, 12}, c.stamp);
        auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk) << c.name;
        EXPECT_EQ(chunk->chunk, c.held) << c.name;
        EXPECT_NEAR(chunk->chunkStartTime, c.startTime, 1e-12) << c.name;
    }
}

TEST(AudioStreamTest, CallbacksEmptyWritesAndUnbinding) {
    // A capacity of 5.0 s keeps all 30 samples, so no pending chunk is dropped.
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, rate, 5.0);
    stream.write(ramp(0, 30));  // three chunks pending, nobody bound
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        stream.unbind();  // the stream can be called back from inside
    });
    stream.write(std::vector<float>{});
    EXPECT_EQ(calls, 0);  // an empty write delivers nothing
    // A non-empty write delivers the pending chunks. The callback unbinds during the first, so the
    // rest stay pending, as the next check shows.
    stream.write(ramp(30, 1));
    EXPECT_EQ(calls, 1);  // unbound after the first chunk
    EXPECT_TRUE(stream.hasNewChunk());

    // An exception from a callback that runs inline passes out through write.
    stream.bind([](std::vector<float>, double) { throw std::runtime_error("consumer failed"); });
    EXPECT_THROW(stream.write(ramp(31, 1)), std::runtime_error);

    // Runs the function on a pending chunk and returns its result, or nothing when no chunk is
    // ready, as the fresh stream below shows.
    auto sum = stream.withChunkIfAvailable(
        [](std::vector<float> chunk, double) { return std::accumulate(chunk.begin(), chunk.end(), 0.0f); });
    ASSERT_TRUE(sum);
    EXPECT_FALSE(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, rate)
                     .withChunkIfAvailable([](std::vector<float>, double) { return 1; }));
}

TEST(AudioStreamTest, AsynchronousBindingDeliversEveryChunk) {
    // With no skip the chunks do not overlap, so 40 samples make four 10-sample chunks starting at
    // 0, 1, 2 and 3 s.
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, rate, 10.0);
    std::mutex lock;
    std::vector<double> starts;
    std::promise<void> allDelivered;
    // The callback runs on tasks at utility priority, so the lock guards starts against calls that
    // run at the same time.
    stream.bind(platform::concurrency::TaskPriority::utility, [&](std::vector<float> chunk, double start) {
        std::lock_guard guard(lock);
        EXPECT_EQ(chunk.size(), 10u);
        starts.push_back(start);
        // The fourth delivery releases the wait in the test thread.
        if (starts.size() == 4) allDelivered.set_value();
    });
    stream.write(ramp(0, 40));
    allDelivered.get_future().wait();
    // Sorted because the test does not rely on the order of delivery.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<double>{0, 1, 2, 3}));
}

TEST(AudioStreamTest, BuffersInOtherFormatsAreConvertedFirst) {
    // 0.5 s at 16 kHz makes chunks of 8000 samples.
    AudioStream stream(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    // The stream's own format is taken as it is.
    const auto own = testing::makeFloatBuffer({ramp(0, 8000)}, 16000);
    stream.write(*own);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, ramp(0, 8000));

    // Half a second of 48 kHz stereo becomes half a second of 16 kHz mono.
    const auto tone = testing::sine(500, 48000, 24000, 0.5f);
    // 24000 frames at 48 kHz is half a second.
    const auto stereo = testing::makeFloatBuffer({tone, tone}, 48000);
    stream.write(*stereo);
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The converted audio follows the first chunk, so it starts at 0.5 s.
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.5);
    // Measured on samples 1000 to 6999, leaving out the chunk's first and last 1000 samples.
    EXPECT_NEAR(testing::toneAmplitude(std::span(chunk->chunk).subspan(1000, 6000), 500, 16000), 0.5, 0.02);

    // A captured sample buffer goes the same way.
    stream.write(platform::audio::SampleBuffer::copying(*stereo));
    // The converted sample buffer adds enough audio for another chunk.
    EXPECT_TRUE(stream.hasNewChunk());
}

}  // namespace
}  // namespace tessaphone
