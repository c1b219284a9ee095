/*
 * Checks `FiniteAudio`. `finite` hands back the caller's own samples when every value is usable.
 * Otherwise it copies the samples into `storage` with the bad values replaced. `zeroNonFinite`
 * fixes a buffer in place and returns counts. NaN and infinity become 0. Finite values beyond
 * `outOfRangeBound` become ±1.0, keeping their sign.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "toolkit/Shared/FiniteAudio.hpp"

namespace tessaphone {
namespace {

TEST(FiniteAudioTest, FindsANonFiniteSampleAnywhereAndKeepsFiniteExtremes) {
    // One bad value at the edges of the blocks the check works in, and in a short last block; the
    // in-range extremes (the bound itself, smallest subnormal, negative zero) are never taken for bad
    // ones.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const AppLogger logger("FiniteAudioTest");
    // 2500 samples fill two blocks of 1024 and leave a short last block of 452.
    const size_t length = 2500;
    for (const size_t position : {size_t{0}, size_t{1023}, size_t{1024}, size_t{2047}, size_t{2048}, length - 1}) {
        // `-nan` checks that a NaN is caught whatever its sign bit.
        for (const float bad : {nan, infinity, -infinity, -nan}) {
            SCOPED_TRACE(::testing::Message() << bad << " at " << position);
            std::vector<float> samples(length, 0.25f);
            samples[3] = -FiniteAudio::outOfRangeBound;
            samples[5] = std::numeric_limits<float>::denorm_min();
            samples[7] = -0.0f;
            const auto clean = samples;
            if (position != 3 && position != 5 && position != 7) {
                std::vector<float> storage;
                // Clean input must come back as the same buffer, with nothing copied.
                EXPECT_EQ(FiniteAudio::finite(samples, storage, logger).data(), samples.data()) << "copied";
            }
            samples[position] = bad;
            std::vector<float> storage;
            const auto result = FiniteAudio::finite(samples, storage, logger);
            // The result must point into `storage`, which shows the samples were replaced rather
            // than edited in the caller's buffer.
            ASSERT_EQ(result.data(), storage.data()) << "not replaced";
            auto expected = clean;
            expected[position] = 0.0f;
            ASSERT_EQ(result.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(std::memcmp(&result[i], &expected[i], sizeof(float)), 0) << "at " << i;
        }
    }
}

TEST(FiniteAudioTest, SamplesBeyondTheBoundAreClippedToFullScaleAndCounted) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float largest = std::numeric_limits<float>::max();
    const float justAbove = std::nextafter(FiniteAudio::outOfRangeBound, largest);
    struct Row {
        std::vector<float> given;
        std::vector<float> expected;
        int64_t nonFinite;
        int64_t outOfRange;
    };
    const Row rows[] = {
        {{0.5f, -1.5f, 32768.0f, -32768.0f}, {0.5f, -1.5f, 32768.0f, -32768.0f}, 0, 0},
        {{justAbove, -justAbove, 1e30f, -largest}, {1.0f, -1.0f, 1.0f, -1.0f}, 0, 4},
        {{nan, 1e30f, 0.25f, -std::numeric_limits<float>::infinity()}, {0.0f, 1.0f, 0.25f, 0.0f}, 2, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.given));
        auto samples = row.given;
        const auto replaced = FiniteAudio::zeroNonFinite(std::span<float>(samples));
        EXPECT_EQ(samples, row.expected);
        EXPECT_EQ(replaced.nonFinite, row.nonFinite);
        EXPECT_EQ(replaced.outOfRange, row.outOfRange);
        std::vector<float> storage;
        const AppLogger logger("FiniteAudioTest");
        const auto cleaned = FiniteAudio::finite(row.given, storage, logger);
        EXPECT_EQ(std::vector<float>(cleaned.begin(), cleaned.end()), row.expected);
        // The caller's buffer is returned exactly when nothing needed replacing.
        EXPECT_EQ(cleaned.data() == row.given.data(), replaced.total() == 0);
    }
}

}  // namespace
}  // namespace tessaphone
