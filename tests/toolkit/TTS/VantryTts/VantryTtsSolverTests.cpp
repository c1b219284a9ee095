/*
 * Checks numeric helpers of the solver and the mel extractor against hand-worked values. These
 * cover the time schedule, frame and token alignment, the Euler update, the seeded noise, and the
 * mel frames, window and filterbank.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsMelExtractor.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsSolver.hpp"

namespace tessaphone {
namespace {

TEST(VantryTtsSolverTest, ScheduleFramesAndAlignment) {
    // With shift 0.5 the expected values equal s·u / (1 + (s − 1)·u) for u = i/4. For example, u =
    // 0.25 gives 0.125 / 0.875 = 1/7. With shift 1.0 each value stays u.
    const auto steps = VantryTtsSolver::timeSteps(4, 0.5);
    const std::vector<double> expected = {0, 1.0 / 7, 1.0 / 3, 0.6, 1};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], expected[i], 1e-12);
    const auto even = VantryTtsSolver::timeSteps(4, 1.0);
    for (std::size_t i = 0; i < even.size(); ++i) EXPECT_NEAR(even[i], static_cast<double>(i) / 4, 1e-12);

    EXPECT_EQ(VantryTtsSolver::featuresLength(300, 60, 31, 1.0), 455);
    EXPECT_EQ(VantryTtsSolver::featuresLength(300, 60, 31, 1.1), 441);
    EXPECT_EQ(VantryTtsSolver::tokensIndex(3, 10), (std::vector<int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(VantryTtsSolver::tokensIndex(3, 3), (std::vector<int64_t>{0, 1, 2}));
    // When there are fewer frames than tokens, tokensIndex throws degenerateDuration, and the
    // error carries both counts.
    try {
        VantryTtsSolver::tokensIndex(3, 2);
        ADD_FAILURE();
    } catch (const VantryTtsError& error) {
        EXPECT_EQ(error.kind(), VantryTtsError::Kind::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 2);
        EXPECT_EQ(error.tokensCount(), 3);
    }
}

TEST(VantryTtsSolverTest, AnchorEulerAndNoise) {
    // Both results equal x + (next − current)·v: 1 + 2/7 = 9/7, and 1 + 0.4·2 = 1.8.
    EXPECT_NEAR(VantryTtsSolver::anchorEulerUpdate({1}, {2}, 0, 1.0 / 7, false)[0], 9.0 / 7, 1e-12);
    EXPECT_NEAR(VantryTtsSolver::anchorEulerUpdate({1}, {2}, 0.6, 1, true)[0], 1.8, 1e-12);
    const auto zero = VantryTtsSolver::noise(0, 1000);
    EXPECT_EQ(zero, VantryTtsSolver::noise(0xDEADBEEFCAFEBABEULL, 1000));
    EXPECT_NE(zero, VantryTtsSolver::noise(42, 1000));
    // With the same seed a shorter draw is a prefix of a longer one. Over 1000 draws the mean must
    // be near 0 and the mean square near 1.
    const auto five = VantryTtsSolver::noise(42, 5);
    EXPECT_EQ(VantryTtsSolver::noise(42, 3), std::vector<float>(five.begin(), five.begin() + 3));
    double sum = 0, squares = 0;
    for (const float v : zero) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(sum / 1000, 0, 0.15);
    EXPECT_NEAR(squares / 1000, 1, 0.15);
}

TEST(VantryTtsMelExtractorTest, FrameCountsSilenceAndFilters) {
    const VantryTtsMelExtractor extractor;
    // From 128 samples on, the counts match 1 + (n − 128) / 256 in integer division; for example,
    // 24000 gives 1 + 93 = 94. Fewer than 128 samples give no frame.
    for (const auto& [samples, frames] : std::vector<std::pair<int64_t, std::size_t>>{
             {0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {24000, 94}}) {
        std::vector<float> audio(static_cast<std::size_t>(samples), 0.25f);
        EXPECT_EQ(extractor.extract(audio).size(), frames) << samples;
        if (samples >= 128) {
            EXPECT_EQ(VantryTtsMelExtractor::frameCount(samples), static_cast<int64_t>(frames));
        }
    }
    for (const auto& frame : extractor.extract(std::vector<float>(1000, 0.0f))) {
        for (const float v : frame) EXPECT_NEAR(v, -16.118095f, 1e-5);
    }
    const auto& window = VantryTtsMelExtractor::hannWindow();
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_NEAR(window[512], 1.0f, 1e-6);
    // The filterbank holds 100 rows of 513 bins each, stored one row after another, and bin 0 is
    // zero in every row.
    const auto& filters = VantryTtsMelExtractor::melFilterbankFlat();
    ASSERT_EQ(filters.size(), 100u * 513u);
    for (int m = 0; m < 100; ++m) EXPECT_EQ(filters[static_cast<std::size_t>(m * 513)], 0.0f);
    // A 1 kHz tone peaks in the band whose centre lies nearest to it.
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f * i / 24000.0f);
    const auto frames = extractor.extract(tone);
    const auto& middle = frames[frames.size() / 2];
    const auto peak = std::max_element(middle.begin(), middle.end()) - middle.begin();
    // Band centres are taken as points spaced evenly on the mel scale from 0 to 12000 Hz, in steps
    // of one 101st of that range, with band m at step m + 1, then converted back to hertz.
    const double melMax = 2595.0 * std::log10(1.0 + 12000.0 / 700.0);
    const double centre = 700.0 * (std::pow(10.0, melMax * static_cast<double>(peak + 1) / 101 / 2595.0) - 1.0);
    EXPECT_NEAR(centre, 1000.0, 80.0);
    // A 200-sample clip is padded from its own samples only.
    std::vector<float> ramp(200);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 200.0f;
    EXPECT_EQ(extractor.extract(ramp).size(), 1u);
}

}  // namespace
}  // namespace tessaphone
