// Token sampling, the alignment analyzer, the fade-in and the draw order of the Chatterbox engine.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace tessaphone {
namespace {

int64_t sampleOnce(std::vector<float> logits, const std::vector<int64_t>& history, float temperature, float penalty,
                   float minP, float topP, uint64_t seed = 1) {
    SplitMix64 rng(seed);
    return ChatterboxSynthesizer::sample(logits, history, temperature, penalty, minP, topP, rng);
}

TEST(ChatterboxSamplingTest, PenaltyAndTemperatureEditTheLogits) {
    std::vector<float> logits = {3.0f, -3.0f, 0.7f, 0.3f};
    const auto original = logits;
    SplitMix64 rng(5);
    ChatterboxSynthesizer::sample(logits, {0, 1}, 1.0f, 1.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, original);  // bit for bit
    ChatterboxSynthesizer::sample(logits, {0, 1, 1, 1, 1, 1}, 1.0f, 2.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{1.5f, -6.0f, 0.7f, 0.3f}));  // once per distinct id
    ChatterboxSynthesizer::sample(logits, {}, 0.5f, 1.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{3.0f, -12.0f, 1.4f, 0.6f}));
    ChatterboxSynthesizer::sample(logits, {}, 0.0f, 1.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits[0], 3.0f * (1.0f / 1e-6f));
}

TEST(ChatterboxSamplingTest, FiltersAndDrawFollowTheirRules) {
    // Draws of seed 1 and 2, to place u where each case needs it.
    auto uniform = [](uint64_t seed) { SplitMix64 rng(seed); return static_cast<float>(rng.nextUniform()); };
    // Top-p 0.75 over 0.5, 0.3, 0.2 keeps the first two (0.625 and 0.375): the id reaching it stays.
    const std::vector<float> logits = {std::log(0.2f), std::log(0.5f), std::log(0.3f)};
    for (uint64_t seed = 1; seed < 40; ++seed) {
        const float u = uniform(seed);
        const int64_t expected = u <= 0.625f ? 1 : 2;
        EXPECT_EQ(sampleOnce(logits, {}, 1.0f, 1.0f, 0.0f, 0.75f, seed), expected) << seed;
    }
    // Top-p of 0 is greedy (ties to the lowest id); min-p above 1 zeroes everything and returns 0.
    EXPECT_EQ(sampleOnce({0.0f, 2.0f, 2.0f}, {}, 1.0f, 1.0f, 0.0f, 0.0f), 1);
    EXPECT_EQ(sampleOnce({0.0f, 2.0f, 1.0f}, {}, 1.0f, 1.0f, 1.5f, 1.0f), 0);
    // A probability exactly at minP x pmax is kept: with min-p 1 both of two equal ones survive.
    const std::vector<float> two = {0.0f, 0.0f};
    bool sawSecond = false;
    for (uint64_t seed = 1; seed < 40; ++seed) sawSecond = sawSecond || sampleOnce(two, {}, 1.0f, 1.0f, 1.0f, 1.0f, seed) == 1;
    EXPECT_TRUE(sawSecond);
    // A forced stop returns the stop token; each call takes exactly one draw.
    std::vector<float> forced(8194, -32768.0f);
    forced[6562] = 32768.0f;
    SplitMix64 rng(9);
    EXPECT_EQ(ChatterboxSynthesizer::sample(forced, {6561}, 0.8f, 2.0f, 0.05f, 1.0f, rng), 6562);
    SplitMix64 reference(9);
    reference.next();
    EXPECT_EQ(rng.state, reference.state);
}

TEST(ChatterboxAlignmentAnalyzerTest, FollowsTheTextAndForcesTheStop) {
    // 12 text positions at key positions 2..13.
    auto row = [](int64_t hot) {
        std::vector<float> r(20, 0.0f);
        r[static_cast<size_t>(hot + 2)] = 1.0f;
        return r;
    };
    ChatterboxAlignmentAnalyzer analyzer(2, 14, 6562);
    std::vector<float> logits(8194, 1.0f);
    // First step: the mask keeps only text position 0; the stop is suppressed.
    analyzer.step(logits, {row(5), row(5)}, 6561);
    EXPECT_EQ(analyzer.textPosition, 0);
    EXPECT_EQ(logits[6562], -32768.0f);
    EXPECT_EQ(analyzer.alignment.size(), 2u);
    // Jumps: 0 -> 6 taken, back by 3 taken, back by 4 ignored.
    analyzer.currFramePos = 11;
    analyzer.step(logits, {row(6)}, 1);
    EXPECT_EQ(analyzer.textPosition, 6);
    analyzer.step(logits, {row(3)}, 2);
    EXPECT_EQ(analyzer.textPosition, 3);
    analyzer.textPosition = 8;
    analyzer.step(logits, {row(4)}, 3);
    EXPECT_EQ(analyzer.textPosition, 8);
    EXPECT_FALSE(analyzer.complete);
    // Reaching S - 3 completes; on that step neither tail rule can hold.
    logits.assign(8194, 1.0f);
    analyzer.step(logits, {row(9)}, 4);
    EXPECT_TRUE(analyzer.complete);
    EXPECT_EQ(*analyzer.completedAt, static_cast<int64_t>(analyzer.alignment.size()));
    EXPECT_EQ(logits[6562], 1.0f);
    // Lingering on the last positions: three rows of 2.0 on each of the last three values.
    std::vector<float> tail(20, 0.0f);
    tail[11] = tail[12] = tail[13] = 2.0f;
    analyzer.step(logits, {tail}, 5);
    analyzer.step(logits, {tail}, 6);
    EXPECT_EQ(logits[0], 1.0f);
    analyzer.step(logits, {tail}, 7);
    EXPECT_EQ(logits[0], -32768.0f);
    EXPECT_EQ(logits[6562], 32768.0f);
}

TEST(ChatterboxAlignmentAnalyzerTest, TokenRepetitionAndShortTexts) {
    // Five text positions: the stop is never suppressed.
    ChatterboxAlignmentAnalyzer shortText(0, 5, 6562);
    std::vector<float> logits(8194, 1.0f);
    shortText.step(logits, {std::vector<float>(5, 0.0f), std::vector<float>(5, 0.0f)}, 6561);
    EXPECT_EQ(logits[6562], 1.0f);
    // 6561 followed by a first sampled 6561 only counts two entries: nothing forced; a third equal forces.
    ChatterboxAlignmentAnalyzer analyzer(0, 12, 6562);
    std::vector<float> row(12, 0.0f);
    analyzer.step(logits, {row, row}, 6561);
    analyzer.step(logits, {row}, 6561);
    EXPECT_EQ(logits[6562], -32768.0f);
    analyzer.step(logits, {row}, 7);
    analyzer.step(logits, {row}, 7);
    EXPECT_EQ(logits[6562], 32768.0f);
    EXPECT_EQ(logits[5], -32768.0f);
    EXPECT_LE(analyzer.generatedTokens.size(), 8u);
}

TEST(ChatterboxStagesTest, FadeInTrimAndGaussianDraws) {
    std::vector<float> samples(2000, 1.0f);
    ChatterboxSynthesizer::trimAndFade(samples, 3);
    ASSERT_EQ(samples.size(), 1440u);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(samples[i], 0.0f);
    EXPECT_NEAR(samples[480], 0.0f, 1e-6);
    EXPECT_NEAR(samples[480 + 240], 0.5f, 0.01);
    EXPECT_NEAR(samples[959], 1.0f, 1e-6);
    EXPECT_EQ(samples[960], 1.0f);
    std::vector<float> shortOutput(700, 1.0f);
    ChatterboxSynthesizer::trimAndFade(shortOutput, 10);  // shorter than asked: kept, faded as far as it goes
    EXPECT_EQ(shortOutput.size(), 700u);
    std::vector<float> tiny(480, 1.0f);
    ChatterboxSynthesizer::trimAndFade(tiny, 1);
    EXPECT_EQ(tiny, std::vector<float>(480, 0.0f));
    // Each Gaussian value takes two draws, u1 first.
    SplitMix64 rng(42);
    SplitMix64 copy(42);
    const double u1 = copy.nextUniform();
    const double u2 = copy.nextUniform();
    EXPECT_EQ(ChatterboxSynthesizer::gaussian(rng),
              static_cast<float>(std::cos(2.0 * std::numbers::pi * u2) * std::sqrt(-2.0 * std::log(u1))));
    EXPECT_EQ(rng.state, copy.state);
}

TEST(ChatterboxStagesTest, GaussianRunsMadeInPartsEqualTheDrawsInTurn) {
    // Short runs (one part), runs just over one and two parts, and the vocoder's noise (9 x 480,000).
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{7}, size_t{65537}, size_t{131075}, size_t{4320000}}) {
        SCOPED_TRACE(count);
        SplitMix64 inTurn(0x1234567890ABCDEFULL + count);
        std::vector<float> expected(count);
        for (float& value : expected)
            value = ChatterboxSynthesizer::gaussian(inTurn);
        SplitMix64 rng(0x1234567890ABCDEFULL + count);
        std::vector<float> values(count, std::numeric_limits<float>::quiet_NaN());
        ChatterboxSynthesizer::fillGaussians(values, rng);
        ASSERT_EQ(values, expected);
        EXPECT_EQ(rng.state, inTurn.state);
        EXPECT_EQ(ChatterboxSynthesizer::gaussian(rng), ChatterboxSynthesizer::gaussian(inTurn));
    }
}

}  // namespace
}  // namespace tessaphone
