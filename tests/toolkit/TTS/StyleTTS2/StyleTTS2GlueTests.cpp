// The StyleTTS2 engine's arithmetic: constants and messages, noise levels, seeded noise, duration
// rounding, alignment, shift, style blending and the reference mel.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/AudioSignals.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"

namespace tessaphone {
namespace {

// Each factory's what() text is compared verbatim, so any change to punctuation or to the
// interpolated numbers and names in these messages fails here.
TEST(StyleTTS2Constants, MessagesAndDerivedValues) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    const std::pair<StyleTTS2Error, std::string> cases[] = {
        {StyleTTS2Error::noBucketAvailable(257), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("x.mlmodelc", "bad"), "StyleTTS2 model appears corrupted: x.mlmodelc (bad)"},
        {StyleTTS2Error::downloadFailed("t"), "StyleTTS2 download failed: t"},
        {StyleTTS2Error::unsupportedReferenceAudio("r"), "StyleTTS2 reference audio could not be loaded: r"},
        {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::phonemizationFailed("p"), "StyleTTS2 phonemization failed: p"},
        {StyleTTS2Error::inferenceFailed("bert", "u"), "StyleTTS2 bert inference failed: u"},
        {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 57]", "[1, 57]"),
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 57]"},
    };
    // what() returns a C string, so it is wrapped in std::string to compare contents rather than
    // pointers.
    for (const auto& [error, message] : cases) EXPECT_EQ(std::string(error.what()), message);
}

TEST(StyleTTS2DiffusionSchedule, KarrasLevelsOfTheEngine) {
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(StyleTTS2Constants::diffusionSteps,
                                                                 StyleTTS2Constants::sigmaMin, StyleTTS2Constants::sigmaMax,
                                                                 StyleTTS2Constants::rhoSchedule);
    // These are the levels from sigmaMax down to sigmaMin, followed by a trailing 0 that ends the
    // schedule.
    const double expected[] = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), 6u);
    // The tolerance scales with each expected value, so the final 0.0 must come out exactly zero.
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
    // A single step is rejected with invalid_argument rather than producing a one-level schedule.
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1, 7), std::invalid_argument);
}

TEST(StyleTTS2NoiseSource, SeededGaussiansFromSplitMix64) {
    // The published SplitMix64 sequence from state 0.
    SplitMix64 generator(0);
    // The first two outputs from state 0 must match bit for bit, which pins the mixing function
    // and the increment.
    EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(generator.next(), 0x6E789E6AA1B965F4ULL);

    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource replacement(0xDEADBEEFCAFEBABEULL);
    StyleTTS2NoiseSource one(1);
    const auto a = zero.nextGaussianArray(8);
    // A zero seed must give the same noise as the larger constant seed, so the source replaces 0
    // with that value; seed 1 must give different noise.
    EXPECT_EQ(a, replacement.nextGaussianArray(8));
    EXPECT_NE(a, one.nextGaussianArray(8));

    // Three values consume six draws, one value by hand from the Box-Muller cosine branch.
    StyleTTS2NoiseSource source(42);
    StyleTTS2NoiseSource single(42);
    const auto three = source.nextGaussianArray(3);
    // Each array element equals one scalar nextGaussian call in order, so the array is built from
    // repeated scalar draws.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[static_cast<size_t>(i)], single.nextGaussian());
    // The state advances by one increment per draw, so six increments means each Gaussian takes
    // two uniforms and the sine half of the pair is discarded.
    EXPECT_EQ(source.state(), 42 + 6 * SplitMix64::increment);
    EXPECT_TRUE(source.nextGaussianArray(0).empty());
    // An empty request returns nothing and consumes no draws.
    EXPECT_EQ(source.state(), 42 + 6 * SplitMix64::increment);

    SplitMix64 draws(42);
    // The top 53 bits scaled by 2^-53 give a double uniform in [0, 1), which is the conversion the
    // source must use for exact equality.
    const double u1 = static_cast<double>(draws.next() >> 11) * 0x1.0p-53;
    const double u2 = static_cast<double>(draws.next() >> 11) * 0x1.0p-53;
    // The value is computed in double and narrowed to float once, as the source must do for
    // EXPECT_EQ to hold.
    EXPECT_EQ(three[0], static_cast<float>(std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2)));
}

// Flattens row-major rows into a [1, rows, columns] float32 tensor; rows must be non-empty and
// each as wide as the first.
std::shared_ptr<platform::ml::MLMultiArray> logitRows(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return StyleTTS2MultiArray::makeFloat32(flat, {1, static_cast<int64_t>(rows.size()),
                                                   static_cast<int64_t>(rows.front().size())});
}

TEST(StyleTTS2GlueOps, DurationRounding) {
    // A logit of log(p / (1 - p)) has sigmoid p, so this column contributes 0.4 and the next one
    // 0.49; 20 contributes about 1, 0 contributes 0.5 and -30 about 0.
    const float forty = std::log(0.4f / 0.6f);
    const float fortyNine = std::log(0.49f / 0.51f);
    // Sums 0.4 (at least one frame), 2.5 (half away from zero), 3.49 and nearly 0.
    const auto logits = logitRows({{forty, -30, -30, -30}, {20, 20, 0, -30}, {20, 20, 20, fortyNine}, {-30, -30, -30, -30}});
    // Per row, 0.4 rounds to 0 but is raised to the one-frame minimum; 1 + 1 + 0.5 = 2.5 rounds to
    // 3; 3.49 rounds to 3; an all -30 row sums to about 0 and becomes 1.
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*logits), (std::vector<int64_t>{1, 3, 3, 1}));

    const auto flat = StyleTTS2MultiArray::makeFloat32(std::vector<float>(57, 0.0f), {1, 57});
    try {
        StyleTTS2GlueOps::roundDurations(*flat);
        FAIL();
    } catch (const StyleTTS2Error& error) {
        // A rank-2 tensor fails the shape check before any value is read, and the message names
        // the tensor duration_logits.
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 57]");
    }
    // A logit that is not a number cannot become a frame count.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Infinity would still have a finite sigmoid of 1, so the rejection must test the raw
        // logit and not only the summed result.
        const auto broken = logitRows({{1, 2}, {bad, 0}});
        try {
            StyleTTS2GlueOps::roundDurations(*broken);
            FAIL();
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
            // The payload names the stage, duration_predictor, rather than the tensor.
            EXPECT_EQ(error.payload(), "duration_predictor");
        }
    }
}

TEST(StyleTTS2GlueOps, AlignmentShiftTransposeAndBlend) {
    // Durations {2, 0, 3} give a tokens-by-frames matrix, 3 x 5, row-major, with each row's ones
    // starting at the running frame offset 0, 2 and 2.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix({2, 0, 3});
    EXPECT_EQ(alignment.totalFrames, 5);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 1, 1, 1}));
    // A negative duration is rejected rather than treated as zero.
    EXPECT_THROW(StyleTTS2GlueOps::buildAlignmentMatrix({1, -1}), std::invalid_argument);

    // Two channels over three tokens, expanded to the five frames.
    const auto aligned = StyleTTS2GlueOps::matmulAligned({1, 2, 3, 10, 20, 30}, 2, 3, alignment.matrix, 5);
    EXPECT_EQ(aligned, (std::vector<float>{1, 1, 3, 3, 3, 10, 10, 30, 30, 30}));
    // Two values cannot fill a 2 x 3 feature block, so the size check throws.
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned({1, 2}, 2, 3, alignment.matrix, 5), std::invalid_argument);

    // The two counts are rows and row length; each row moves one place right, repeating its first
    // value and dropping its last: {1, 2, 3} becomes {1, 1, 2}.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3}, 1, 3), (std::vector<float>{1, 1, 2}));
    // With two rows of two, {1, 2} and {3, 4} shift independently, so no value crosses a row
    // boundary.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3, 4}, 2, 2), (std::vector<float>{1, 1, 3, 3}));
    EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift({}, 0, 0).empty());
    // Two values do not match 1 x 3, so the call throws.
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift({1, 2}, 1, 3), std::invalid_argument);

    // A 2 x 3 row-major block becomes 3 x 2, and column j of the input turns into row j of the
    // output.
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    std::vector<float> predicted(256);
    std::vector<float> reference(256);
    for (size_t i = 0; i < 256; ++i) {
        predicted[i] = static_cast<float>(i);
        reference[i] = -static_cast<float>(i);
    }
    const auto ones = StyleTTS2GlueOps::blendStyle(predicted, reference, 1, 1);
    const auto zeros = StyleTTS2GlueOps::blendStyle(predicted, reference, 0, 0);
    // With weight 1 the first 128 values of predicted become ref128 and the last 128 become s128.
    EXPECT_EQ(ones.ref128, std::vector<float>(predicted.begin(), predicted.begin() + 128));
    EXPECT_EQ(ones.s128, std::vector<float>(predicted.begin() + 128, predicted.end()));
    EXPECT_EQ(zeros.ref128, std::vector<float>(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(zeros.s128, std::vector<float>(reference.begin() + 128, reference.end()));
    const auto mixed = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3f, 0.7f);
    // ref128 is w * predicted + (1 - w) * reference over the first half: 0.3 * 10 + 0.7 * -10 =
    // -4.
    EXPECT_FLOAT_EQ(mixed.ref128[10], 0.3f * 10 + 0.7f * -10);
    // s128 uses the fourth weight over the second half, so index 10 reads source index 138: 0.7 *
    // 138 - 0.3 * 138 = 55.2.
    EXPECT_FLOAT_EQ(mixed.s128[10], 0.7f * 138 + 0.3f * -138);
    // A predicted vector that is not 256 long throws.
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle({1, 2}, reference, 1, 1), std::invalid_argument);
}

TEST(StyleTTS2MultiArray, ConversionsKeepOrderAndCheckCounts) {
    const auto array = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(StyleTTS2MultiArray::shape(*array), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*array), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const auto ints = StyleTTS2MultiArray::makeInt32({7, -8}, {2});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{7, -8}));
    // Three values cannot fill a 2 x 2 shape, so construction throws.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}), std::invalid_argument);
    platform::ml::MLMultiArray half({2}, platform::ml::MLMultiArrayDataType::float16);
    half.setValue(0, 1.5);
    half.setValue(1, -2);
    // 1.5 and -2 are exact in half precision, so float16 storage can be compared exactly after
    // conversion.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (std::vector<float>{1.5f, -2}));
}

TEST(StyleTTS2MelExtractor, FrameCountsWindowAndFilterbank) {
    StyleTTS2MelExtractor extractor;
    const auto empty = extractor.compute({});
    ASSERT_EQ(empty.frames, 1);
    // An empty signal gives one frame of zero energy, so each band is (log(1e-5) + 4) / 4 =
    // (-11.5129 + 4) / 4 = -1.87823.
    for (const float value : empty.mel) EXPECT_NEAR(value, -1.878231f, 1e-5f);
    // The frame count follows samples / 300 + 1 with integer division: 24000 gives 81, 299 gives
    // 1, 300 gives 2 and 1 gives 1.
    const std::pair<size_t, int64_t> counts[] = {{24000, 81}, {299, 1}, {300, 2}, {1, 1}};
    for (const auto& [samples, frames] : counts)
        EXPECT_EQ(extractor.compute(std::vector<float>(samples, 0.1f)).frames, frames) << samples;

    const auto& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    for (size_t i = 0; i <= 424; ++i) EXPECT_EQ(window[i], 0.0f) << i;
    for (size_t i = 1624; i < 2048; ++i) EXPECT_EQ(window[i], 0.0f) << i;
    // Nonzero weights lie only in 425 to 1623, and the largest is at the centre, 1024.
    EXPECT_EQ(std::max_element(window.begin(), window.end()) - window.begin(), 1024);

    const auto& bank = extractor.melFilterbankFlat();
    // The filterbank is row-major, with 80 bands of 1025 bins each, 2048 / 2 + 1.
    ASSERT_EQ(bank.size(), 80u * 1025u);
    EXPECT_TRUE(std::all_of(bank.begin(), bank.end(), [](float w) { return w >= 0; }));
    // The edges carry nothing: 0 Hz in band 0, 8 kHz (bin 1024, the top edge) in every band.
    EXPECT_EQ(bank[0], 0.0f);
    for (int64_t b = 0; b < 80; ++b) EXPECT_LT(bank[static_cast<size_t>(b * 1025 + 1024)], 1e-3f) << b;
    // Bins outside a band's edges carry 0 in its row: band 10 is zero at bin 0 and from bin 200 on.
    EXPECT_EQ(bank[10 * 1025], 0.0f);
    EXPECT_TRUE(std::all_of(bank.begin() + 10 * 1025 + 200, bank.begin() + 11 * 1025, [](float w) { return w == 0; }));

    // One sample pads to 2049 copies of itself.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({0.25f}, 1024), std::vector<float>(2049, 0.25f));
    // Reflection skips the edge sample, so padding {1, 2, 3, 4} by 2 prepends 3, 2 and appends 3,
    // 2.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3, 4}, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
}

TEST(StyleTTS2MelExtractor, FrameMatchesADirectTransform) {
    StyleTTS2MelExtractor extractor;
    const auto audio = testing::sine(440, 24000, 3000, 0.3f);
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 11);
    // Frame 5 starts at sample 5 x 300 of the padded signal.
    const auto padded = StyleTTS2MelExtractor::reflectPad(audio, 1024);
    std::vector<double> power(1025);
    for (size_t k = 0; k < 1025; ++k) {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < 2048; ++n)
            sum += static_cast<double>(padded[1500 + n] * extractor.window()[n]) *
                   std::polar(1.0, -2 * M_PI * static_cast<double>(k * n) / 2048);
        // The power spectrum is the squared magnitude of a direct double-precision DFT over the
        // windowed 2048 samples.
        power[k] = std::norm(sum);
    }
    for (const int64_t band : {5, 20, 40, 79}) {
        double energy = 0;
        // Band energy is the dot product of the band's filterbank row with that power spectrum.
        for (size_t k = 0; k < 1025; ++k) energy += extractor.melFilterbankFlat()[static_cast<size_t>(band) * 1025 + k] * power[k];
        // The 1e-5 floor keeps the log finite for silent bands; adding 4 and dividing by 4 matches
        // the extractor's scaling.
        const double expected = (std::log(1e-5 + energy) + 4) / 4;
        // The mel output is band-major, so band b at frame 5 is at b * 11 + 5, for example 60 for
        // band 5.
        EXPECT_NEAR(result.mel[static_cast<size_t>(band * 11 + 5)], expected, 1e-3) << band;
    }
}

}  // namespace
}  // namespace tessaphone
