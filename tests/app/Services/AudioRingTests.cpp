/*
 * Checks AudioRing, a fixed-size store of mono samples fed by audio buffers and read back by
 * running sample position. RingFixture builds a ring at 100 Hz holding one second (100 samples),
 * with a clock that returns the fixture's `now`. Its ramps give each sample a value equal to its
 * running position, so expected reads can be written as ramps. The tests cover reads across the
 * wrap, which channel a write keeps, writes that add nothing, mapping a host time to a position,
 * and idle time.
 */
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

#include "app/Services/AudioRing.hpp"

namespace vesk {
namespace {

using platform::audio::AudioBuffer;
using platform::audio::AudioTimeStamp;

// Nanoseconds per second: host times and the fixture clock are in nanoseconds, so 11 * second + 60
// * second / 100 is 11.6 s.
constexpr uint64_t second = 1'000'000'000;

struct RingFixture {
    // Before any write, idle time counts from this reading, so moving it forward moves idle time.
    uint64_t now = 100 * second;
    AudioRing ring;

    // The defaults, 100 samples per second for one second, hold 100 samples.
    explicit RingFixture(double rate = 100, double seconds = 1)
        : ring(rate, seconds, [this] { return now; }) {}

    // Writes mono samples first, first + 1, ... stamped at `hostTime`.
    void writeRamp(int64_t count, float first, uint64_t hostTime) {
        std::vector<float> samples(static_cast<size_t>(count));
        std::iota(samples.begin(), samples.end(), first);
        // The second field is the byte size, four bytes per float, so the ring takes all `count`
        // frames of the single channel.
        AudioBuffer buffer{1, static_cast<uint32_t>(count * 4), samples.data()};
        // With the valid flag set, `hostTime` stamps the first sample of the batch; the end time
        // is that stamp plus count / rate.
        ring.write(std::span(&buffer, 1), count, {hostTime, AudioTimeStamp::hostTimeValid});
    }
};

std::vector<float> ramp(float first, size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(AudioRingTests, ReadsFromThePositionOrTheOldestHeldSample) {
    RingFixture f;  // 100 samples held
    f.writeRamp(60, 0, 10 * second);
    // After 120 samples with 100 held, the oldest held position is 120 - 100 = 20, so a read from
    // before 20 starts there.
    f.writeRamp(60, 60, 11 * second);  // wraps; samples 0..19 are gone

    struct Case {
        int64_t from;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0, ramp(20, 100)},    // older than held: starts at the oldest
        {100, ramp(100, 20)},  // within the ring, across the wrap
        {120, {}},             // nothing new
        {500, {}},             // beyond the newest
    };
    for (const auto& c : cases) {
        auto [samples, position, endHostTime] = f.ring.read(c.from);
        EXPECT_EQ(samples, c.expected) << "from " << c.from;
        EXPECT_EQ(position, 120) << "the position is always the total";
        // The last write's stamp plus its length: 11 s + 60 / 100 Hz = 11.6 s.
        EXPECT_EQ(endHostTime, 11 * second + 60 * second / 100);
    }
}

TEST(AudioRingTests, AnEmptyRingReadsNothingAtPositionZero) {
    RingFixture f;
    auto [samples, position, endHostTime] = f.ring.read(0);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(position, 0);
    EXPECT_EQ(endHostTime, 0u);
}

TEST(AudioRingTests, KeepsTheFirstChannelOfTheFirstBuffer) {
    // Interleaved stereo in one buffer: the left channel.
    {
        RingFixture f;
        std::vector<float> stereo = {1, -1, 2, -2, 3, -3};
        // Two channels in 24 bytes make 3 frames of two floats; the ring keeps the first value of
        // each frame.
        AudioBuffer buffer{2, 24, stereo.data()};
        f.ring.write(std::span(&buffer, 1), 3, {5 * second, AudioTimeStamp::hostTimeValid});
        EXPECT_EQ(std::get<0>(f.ring.read(0)), (std::vector<float>{1, 2, 3}));
    }
    // Two non-interleaved buffers: the first one.
    {
        RingFixture f;
        std::vector<float> left = {1, 2, 3};
        std::vector<float> right = {-1, -2, -3};
        AudioBuffer buffers[] = {{1, 12, left.data()}, {1, 12, right.data()}};
        f.ring.write(std::span(buffers, 2), 3, {5 * second, AudioTimeStamp::hostTimeValid});
        EXPECT_EQ(std::get<0>(f.ring.read(0)), (std::vector<float>{1, 2, 3}));
    }
    // A buffer shorter than the frame count: only the frames it holds.
    {
        RingFixture f;
        std::vector<float> samples = {1, 2, 3, 4};
        AudioBuffer buffer{1, 8, samples.data()};
        f.ring.write(std::span(&buffer, 1), 4, {5 * second, AudioTimeStamp::hostTimeValid});
        // 8 bytes hold only two floats, so 2 of the 4 requested frames are taken.
        EXPECT_EQ(std::get<0>(f.ring.read(0)), (std::vector<float>{1, 2}));
    }
}

TEST(AudioRingTests, ABufferSmallerThanOneFrameOnlyMovesTheEndTime) {
    RingFixture f;
    std::vector<float> samples = {1};
    AudioBuffer buffer{2, 4, samples.data()};  // half a stereo frame
    f.ring.write(std::span(&buffer, 1), 1, {7 * second, AudioTimeStamp::hostTimeValid});
    // Zero whole frames add no samples, yet the write's stamp still sets the end time: 7 s + 0 /
    // 100 Hz.
    EXPECT_EQ(f.ring.total(), 0);
    EXPECT_EQ(std::get<2>(f.ring.read(0)), 7 * second);
}

TEST(AudioRingTests, IgnoresEmptyWritesAndStampsWithTheClockWithoutAValidHostTime) {
    RingFixture f;
    std::vector<float> samples = {1, 2};
    AudioBuffer buffer{1, 8, samples.data()};
    // A zero frame count, an empty span and a null data pointer each leave the ring untouched.
    f.ring.write(std::span(&buffer, 1), 0, {7 * second, AudioTimeStamp::hostTimeValid});
    f.ring.write({}, 2, {7 * second, AudioTimeStamp::hostTimeValid});
    AudioBuffer noData{1, 8, nullptr};
    f.ring.write(std::span(&noData, 1), 2, {7 * second, AudioTimeStamp::hostTimeValid});
    EXPECT_EQ(f.ring.total(), 0);

    // Flags of 0 mark the host time invalid, so the ring stamps with the clock instead: 100 s + 2
    // / 100 Hz at the end.
    f.ring.write(std::span(&buffer, 1), 2, {7 * second, 0});
    EXPECT_EQ(std::get<2>(f.ring.read(0)), f.now + 2 * second / 100);
}

TEST(AudioRingTests, PositionOfAHostTime) {
    RingFixture f;  // 100 Hz, 100 samples held
    EXPECT_EQ(f.ring.position(0), 0) << "before the first write: the total";
    f.writeRamp(250, 0, 10 * second);  // samples 0..249 cover 10.0 s .. 12.5 s
    struct Case {
        uint64_t hostTime;
        int64_t expected;
    };
    // The held span runs from 11.5 s to 12.5 s at 100 samples per second, so 12 s is 50 samples
    // before the end, 250 - 50 = 200; anything before 11.5 s clamps to the oldest held position,
    // 250 - 100 = 150.
    const Case cases[] = {
        {13 * second, 250},               // after the newest: the total
        {12 * second + second / 2, 250},  // at the end
        {12 * second, 200},               // half a second back
        {11 * second + second / 2, 150},  // the oldest held sample
        {10 * second, 150},               // older than held: clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.ring.position(c.hostTime), c.expected) << c.hostTime;
    }
    RingFixture early;
    // With only 50 samples nothing has been dropped, so the oldest held position is 0 and an
    // earlier host time clamps there.
    early.writeRamp(50, 0, 10 * second);
    EXPECT_EQ(early.ring.position(0), 0) << "early on, clamped to 0";
}

TEST(AudioRingTests, IdleTimeCountsFromTheNewestSampleOrTheCreation) {
    RingFixture f;
    f.now += 2 * second;
    // With no write yet, idle time runs from the first reading: 102 s - 100 s = 2 s.
    EXPECT_DOUBLE_EQ(f.ring.idleTime(), 2.0);
    f.writeRamp(100, 0, f.now);  // ends one second from now
    // The newest sample ends after now, and idle time does not go below zero.
    EXPECT_DOUBLE_EQ(f.ring.idleTime(), 0.0);
    f.now += 3 * second;
    // 105 s - 103 s: idle time now counts from the end of the newest sample.
    EXPECT_DOUBLE_EQ(f.ring.idleTime(), 2.0);
}

}  // namespace
}  // namespace vesk
