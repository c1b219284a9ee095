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
    // finite extremes (largest, smallest subnormal, negative zero) are never taken for bad ones.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const AppLogger logger("FiniteAudioTest");
    const size_t length = 2500;
    for (const size_t position : {size_t{0}, size_t{1023}, size_t{1024}, size_t{2047}, size_t{2048}, length - 1}) {
        for (const float bad : {nan, infinity, -infinity, -nan}) {
            SCOPED_TRACE(::testing::Message() << bad << " at " << position);
            std::vector<float> samples(length, 0.25f);
            samples[3] = std::numeric_limits<float>::max();
            samples[5] = std::numeric_limits<float>::denorm_min();
            samples[7] = -0.0f;
            const auto clean = samples;
            if (position != 3 && position != 5 && position != 7) {
                std::vector<float> storage;
                EXPECT_EQ(FiniteAudio::finite(samples, storage, logger).data(), samples.data()) << "copied";
            }
            samples[position] = bad;
            std::vector<float> storage;
            const auto result = FiniteAudio::finite(samples, storage, logger);
            ASSERT_EQ(result.data(), storage.data()) << "not replaced";
            auto expected = clean;
            expected[position] = 0.0f;
            ASSERT_EQ(result.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(std::memcmp(&result[i], &expected[i], sizeof(float)), 0) << "at " << i;
        }
    }
}

}  // namespace
}  // namespace tessaphone
