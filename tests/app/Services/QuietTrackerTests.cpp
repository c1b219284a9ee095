#include <gtest/gtest.h>
#include <vector>

#include "app/Services/QuietTracker.hpp"

namespace vesk {
namespace {

// A chunk whose slices have the given constant levels (RMS of a constant is its value).
std::vector<float> slices(std::initializer_list<std::pair<float, size_t>> parts) {
    std::vector<float> samples;
    for (auto [level, count] : parts) {
        samples.insert(samples.end(), count, level);
    }
    return samples;
}

TEST(QuietTrackerTests, CutsEachChunkIntoTenMillisecondSlices) {
    QuietTracker tracker;
    auto chunk = slices({{0.0f, 400}});  // 160 + 160 + 80, all quiet
    tracker.add(chunk.data(), chunk.size());
    EXPECT_DOUBLE_EQ(tracker.trailingQuiet, 0.025);
    EXPECT_EQ(tracker.loudSlices, 0);

    // The last, short slice of a chunk is classified on its own.
    QuietTracker loudTail;
    auto lowFloor = slices({{0.001f, 160}});
    loudTail.add(lowFloor.data(), lowFloor.size());
    auto tail = slices({{0.001f, 320}, {0.5f, 80}});
    loudTail.add(tail.data(), tail.size());
    EXPECT_EQ(loudTail.loudSlices, 1);
    EXPECT_DOUBLE_EQ(loudTail.trailingQuiet, 0.0);
}

TEST(QuietTrackerTests, DigitalSilenceNeverLowersTheFloor) {
    QuietTracker tracker;
    auto silence = slices({{0.0f, 1600}, {1e-6f, 1600}});
    tracker.add(silence.data(), silence.size());
    auto speech = slices({{0.2f, 160}});
    tracker.add(speech.data(), speech.size());
    // With no floor the threshold is infinite: even loud audio is quiet.
    EXPECT_EQ(tracker.loudSlices, 0);
    EXPECT_NEAR(tracker.trailingQuiet, 0.21, 1e-9);
}

TEST(QuietTrackerTests, TheThresholdIsFourTimesTheFloorButAtLeast0003) {
    struct Case {
        float floor;
        float level;
        bool loud;
    };
    const Case cases[] = {
        {0.0005f, 0.0029f, false},  // threshold 0.003 (the minimum)
        {0.0005f, 0.0031f, true},
        {0.002f, 0.0079f, false},  // threshold 0.008
        {0.002f, 0.0081f, true},
    };
    for (const auto& c : cases) {
        QuietTracker tracker;
        auto chunk = slices({{c.floor, 160}, {c.level, 160}});
        tracker.add(chunk.data(), chunk.size());
        EXPECT_EQ(tracker.loudSlices, c.loud ? 1 : 0) << c.floor << " " << c.level;
        EXPECT_NEAR(tracker.background, c.floor, 1e-8);
    }
}

TEST(QuietTrackerTests, ALoudSliceResetsTheTrailingQuiet) {
    QuietTracker tracker;
    auto chunk = slices({{0.001f, 800}, {0.3f, 320}, {0.001f, 480}});
    tracker.add(chunk.data(), chunk.size());
    EXPECT_EQ(tracker.loudSlices, 2);
    EXPECT_DOUBLE_EQ(tracker.trailingQuiet, 0.03);
}

}  // namespace
}  // namespace vesk
