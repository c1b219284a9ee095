/*
 * Checks AudioPostProcessor's speech chain against reference filters written here in double
 * precision: an 80 Hz one-pole high-pass, a 6 kHz high shelf that applies only for negative dB
 * amounts, and an optional 10 kHz one-pole low-pass, run in that order. Further cases measure the
 * shelf's gain at the top and bottom of the band, the exact results on constant, empty, one- and
 * two-sample inputs, and the sample rates at which the shelf or the whole chain is skipped.
 */
#include "tests/support/AudioSignals.hpp"
#include "toolkit/TTS/Shared/AudioPostProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tessaphone {
namespace {

// The textbook filters in double precision, with the same constants (2π as 6.283185, √2 as 1.414).
std::vector<double> highPass(const std::vector<float>& input, double rate, double cutoff) {
    // out[0] keeps the first input sample, and y starts at 0, so the first filtered sample is
    // alpha·(x1 − x0).
    std::vector<double> out(input.begin(), input.end());
    // alpha = RC/(RC + dt); at 24 kHz and 80 Hz, RC ≈ 1.989 ms and dt ≈ 41.7 µs, so alpha ≈ 0.979.
    const double rc = 1.0 / (6.283185 * cutoff), dt = 1.0 / rate, alpha = rc / (dt + rc);
    double y = 0.0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        y = alpha * (y + input[i] - input[i - 1]);
        out[i] = y;
    }
    return out;
}

std::vector<double> highShelf(const std::vector<double>& input, double rate, double cutoff, double gainDb) {
    // A = 10^(dB/40), so −6 dB gives A ≈ 0.708, and the shelf's top-band gain A² equals
    // 10^(dB/20).
    const double a = std::pow(10.0, gainDb / 40.0), w0 = 6.283185 * cutoff / rate;
    const double c = std::cos(w0), alpha = std::sin(w0) / 1.414, g = 2.0 * std::sqrt(a) * alpha;
    const double b0 = a * ((a + 1) + (a - 1) * c + g), b1 = -2 * a * ((a - 1) + (a + 1) * c);
    const double b2 = a * ((a + 1) + (a - 1) * c - g), a0 = (a + 1) - (a - 1) * c + g;
    const double a1 = 2 * ((a - 1) - (a + 1) * c), a2 = (a + 1) - (a - 1) * c - g;
    // Direct form I: a different arrangement of the same difference equation.
    std::vector<double> out(input.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double x = input[i];
        // Dividing by a0 on every sample, instead of scaling the coefficients once, rounds
        // slightly differently; the 2e-4 tolerance absorbs this.
        const double y = (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        out[i] = y;
    }
    return out;
}

std::vector<double> lowPass(const std::vector<double>& input, double rate, double cutoff) {
    std::vector<double> out(input);
    const double rc = 1.0 / (6.283185 * cutoff), dt = 1.0 / rate, alpha = dt / (rc + dt);
    // Seeding y with the first sample lets a constant signal pass unchanged, which
    // ConstantSignalsAndShortArrays relies on.
    double y = input.empty() ? 0.0 : input[0];
    for (std::size_t i = 1; i < input.size(); ++i) {
        y = (1 - alpha) * y + alpha * input[i];
        out[i] = y;
    }
    return out;
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    // ASSERT stops at the first sample out of tolerance, so one bad run reports a single index
    // rather than thousands.
    for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

TEST(AudioPostProcessorTests, ChainMatchesTheTextbookFiltersInDoublePrecision) {
    const auto input = testing::noise(24000, 1, 1.0f);
    for (const float rate : {24000.0f, 44100.0f, 48000.0f}) {
        for (const float amount : {-6.0f, -12.0f}) {
            for (const bool smoothing : {false, true}) {
                auto samples = input;
                AudioPostProcessor::applyTtsPostProcessing(samples, rate, amount, smoothing);
                // The reference is always built from the untouched input, while the processor
                // works on a fresh copy, so no iteration feeds the next.
                auto expected = highShelf(highPass(input, rate, 80), rate, 6000, amount);
                if (smoothing) expected = lowPass(expected, rate, 10000);
                expectNear(samples, expected, 2e-4);
            }
        }
        // No shelf for 0, positive or NaN amounts.
        for (const float amount : {0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) {
            auto samples = input;
            AudioPostProcessor::applyTtsPostProcessing(samples, rate, amount, false);
            expectNear(samples, highPass(input, rate, 80), 2e-4);
        }
    }
}

TEST(AudioPostProcessorTests, ShelfCutsTheTopAndKeepsTheBottom) {
    const float rate = 48000.0f;
    std::vector<float> nyquist(4800), low(48000);
    for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 == 0 ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = std::sin(6.283185f * 100.0f * static_cast<float>(i) / rate);
    AudioPostProcessor::deEss(nyquist, rate, 6000.0f, -6.0f);
    AudioPostProcessor::deEss(low, rate, 6000.0f, -6.0f);
    // The ±1 sequence sits at the Nyquist frequency, where the shelf's gain is A² ≈ 0.501 for −6
    // dB; the last of 4800 samples is well past the start-up transient.
    EXPECT_NEAR(std::abs(nyquist.back()), std::pow(10.0f, -6.0f / 20.0f), 1e-3);
    float peak = 0.0f;
    // Only the second half of the 100 Hz sine is searched, so the transient is excluded; below the
    // corner the gain should stay at 1.
    for (std::size_t i = low.size() / 2; i < low.size(); ++i) peak = std::max(peak, std::abs(low[i]));
    EXPECT_NEAR(peak, 1.0f, 5e-3);
}

TEST(AudioPostProcessorTests, ConstantSignalsAndShortArrays) {
    std::vector<float> constant(100, 0.5f);
    // After the first sample every input difference is zero, so y stays exactly 0, while out[0]
    // keeps 0.5.
    AudioPostProcessor::removeRumble(constant, 24000.0f, 80.0f);
    EXPECT_EQ(constant[0], 0.5f);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);
    std::vector<float> steady(100, 0.5f);
    AudioPostProcessor::smoothHighFrequencies(steady, 24000.0f, 10000.0f);
    for (const float sample : steady) EXPECT_NEAR(sample, 0.5f, 1e-6f);

    // Empty and single-sample buffers come back identical from the whole chain, smoothing
    // included.
    for (const std::vector<float>& shortInput : {std::vector<float>{}, std::vector<float>{0.7f}}) {
        auto samples = shortInput;
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0f, -6.0f, true);
        EXPECT_EQ(samples, shortInput);
    }
    std::vector<float> pair = {1.0f, -1.0f};
    auto shelved = pair;
    AudioPostProcessor::deEss(shelved, 24000.0f, 6000.0f, -6.0f);
    EXPECT_EQ(shelved, pair);  // the shelf needs three samples
    auto highPassed = pair;
    AudioPostProcessor::removeRumble(highPassed, 24000.0f, 80.0f);
    // The second sample becomes alpha·(−1 − 1) ≈ −1.96, so the two-sample pair is changed.
    EXPECT_NE(highPassed, pair);
    auto lowPassed = pair;
    AudioPostProcessor::smoothHighFrequencies(lowPassed, 24000.0f, 10000.0f);
    // The second sample becomes (1 − alpha)·1 + alpha·(−1) = 1 − 2·alpha ≈ −0.447 at 24 kHz.
    EXPECT_NE(lowPassed, pair);
}

// At 8 or 11.025 kHz the 6 kHz corner lies at or above half the sample rate, where the shelf's
// pole leaves the unit circle: the shelf is skipped and the output stays bounded.
TEST(AudioPostProcessorTests, LowSampleRatesStayBounded) {
    const auto input = testing::noise(16000, 2, 1.0f);
    // 8 kHz and 11.025 kHz put the 6 kHz corner above Nyquist, and 12 kHz puts it exactly at
    // Nyquist; deEss must leave all three untouched.
    for (const float rate : {8000.0f, 11025.0f, 12000.0f}) {
        auto samples = input;
        AudioPostProcessor::applyTtsPostProcessing(samples, rate, -6.0f, true);
        for (const float sample : samples) ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) < 4.0f) << rate;
        auto shelved = input;
        AudioPostProcessor::deEss(shelved, rate, 6000.0f, -6.0f);
        EXPECT_EQ(shelved, input) << rate;
    }
    // Zero, negative, infinite and NaN rates leave the buffer bit-for-bit unchanged through the
    // whole chain.
    for (const float rate : {0.0f, -16000.0f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()}) {
        auto samples = input;
        AudioPostProcessor::applyTtsPostProcessing(samples, rate, -6.0f, true);
        EXPECT_EQ(samples, input) << rate;
    }
}

}  // namespace
}  // namespace tessaphone
