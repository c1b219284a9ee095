/*
 * Checks the mel front end of the unified models and the feature providers that hand inputs to the
 * encoder, decoder and joint. The extractor turns a fixed 15 s window into a [1, 128, 1501]
 * float32 array plus an int32 count of valid frames. It normalises each band over the valid frames
 * and sets the rest to zero, and the test recomputes this from a reference front end's raw log-mel
 * values. The providers map fixed input names to the arrays they were built with and give nothing
 * for other names.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/AudioSignals.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// 15 s at 16 kHz.
constexpr int64_t windowSamples = 240000;
// With a hop of 160 and centred frames, 240000/160 + 1 = 1501 frames.
constexpr int64_t totalFrames = 1501;

/// `validCount` samples of a tone in noise, zeros after, in a 15 s window.
std::vector<float> windowWith(int64_t validCount) {
    std::vector<float> window(windowSamples, 0.0f);
    // Clamped so that a valid count beyond the window, as in the 300000 row, fills the whole
    // window and no more.
    const auto real = static_cast<size_t>(std::min(validCount, windowSamples));
    const auto tone = testing::sine(440, 16000, real, 0.3f);
    // Noise on the tone keeps bands varying over time, so normalisation is checked on non-constant
    // values rather than only the all-zero case below.
    const auto hiss = testing::noise(real, 11, 0.05f);
    for (size_t i = 0; i < real; ++i)
        window[i] = tone[i] + hiss[i];
    return window;
}

TEST(UnifiedMelExtractorTest, NormalisesEachBandOverTheValidFramesOnly) {
    auto extractor = UnifiedMelExtractor::make(128, windowSamples);
    EXPECT_EQ(extractor.totalFrames(), totalFrames);
    EXPECT_EQ(extractor.hopLength(), 160);
    // A reference front end with the same settings, for the raw log-mel values.
    auto reference = UnifiedMelExtractor::makeFrontEnd(128);

    struct Row {
        int64_t validCount;
        int64_t frames;
    };
    // Valid frames are validCount/160 rounded down and capped at the total: 159 gives 0, 160 gives
    // 1, 239360 gives 1496 and 300000 gives 1501.
    const Row rows[] = {{0, 0}, {159, 0}, {160, 1}, {16000, 100}, {239360, 1496}, {300000, 1501}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.validCount);
        const auto window = windowWith(row.validCount);
        const auto [mel, length] = extractor.features(window, row.validCount);
        ASSERT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, totalFrames}));
        ASSERT_EQ(mel->dataType(), MLMultiArrayDataType::float32);
        ASSERT_EQ(length->shape(), (std::vector<int64_t>{1}));
        ASSERT_EQ(length->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ(length->value(0), row.frames);

        // Raw values are frame-major with 128 bands per frame, hence the index f × 128 + band.
        const auto raw =
            reference->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, totalFrames)
                .mel;
        const int64_t n = row.frames;
        double worst = 0;
        for (int64_t band = 0; band < 128; ++band) {
            double mean = 0, squares = 0;
            for (int64_t f = 0; f < n; ++f)
                mean += raw[f * 128 + band];
            // Mean and deviation use only the first n frames. max(n, 1) keeps n = 0 from dividing
            // by zero, and then no frame is compared, only checked for zero.
            mean /= std::max<int64_t>(n, 1);
            for (int64_t f = 0; f < n; ++f)
                squares += std::pow(raw[f * 128 + band] - mean, 2);
            // Sample deviation uses n − 1, plus 1e-5 so that a constant band divides by a tiny
            // number instead of zero. With n = 1 the single value equals the mean and must come
            // out as 0.
            const double deviation = std::sqrt(squares / std::max<int64_t>(n - 1, 1)) + 1e-5;
            for (int64_t f = 0; f < totalFrames; ++f) {
                const double got = mel->value(std::vector<int64_t>{0, band, f});
                if (f >= n) {
                    // Padding is exactly zero, even where the front end saw the last real samples.
                    ASSERT_EQ(got, 0.0) << "band " << band << " frame " << f;
                } else {
                    worst = std::max(worst, std::abs(got - (raw[f * 128 + band] - mean) / deviation));
                }
            }
        }
        // Allows for float32 rounding against this double-precision recomputation.
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(UnifiedMelExtractorTest, ConstantBandsBecomeZeros) {
    auto extractor = UnifiedMelExtractor::make(128, windowSamples);
    const std::vector<float> silence(windowSamples, 0.0f);
    // All-zero samples make every band constant over the 100 valid frames, so normalised values
    // are 0 there as well as in the padding.
    const auto [mel, length] = extractor.features(silence, 16000);
    EXPECT_EQ(length->value(0), 100);
    for (int64_t i = 0; i < mel->count(); ++i)
        ASSERT_EQ(mel->value(i), 0.0) << i;
}

TEST(UnifiedMelExtractorTest, ProvidersAnswerTheirOwnNames) {
    // Every array is a one-element int32, because the providers only pass arrays through, and the
    // checks compare shared pointers, not contents.
    auto array = [] {
        return std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    };
    const auto mel = array(), length = array(), prompt = array();
    const UnifiedEncoderFeatureProvider english(mel, length);
    EXPECT_EQ(english.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(english.featureValue("mel")->multiArrayValue(), mel);
    EXPECT_EQ(english.featureValue("mel_length")->multiArrayValue(), length);
    // The two-argument encoder provider has no prompt input at all; only the three-argument form
    // answers prompt_id.
    EXPECT_FALSE(english.featureValue("prompt_id").has_value());
    const UnifiedEncoderFeatureProvider prompted(mel, length, prompt);
    EXPECT_EQ(prompted.featureNames(), (std::set<std::string>{"mel", "mel_length", "prompt_id"}));
    EXPECT_EQ(prompted.featureValue("prompt_id")->multiArrayValue(), prompt);
    EXPECT_FALSE(prompted.featureValue("encoder").has_value());

    const auto h = array(), c = array(), targets = array(), targetLength = array();
    const UnifiedDecoderFeatureProvider decoder(h, c, targets, targetLength);
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(decoder.featureValue("h_in")->multiArrayValue(), h);
    EXPECT_EQ(decoder.featureValue("c_in")->multiArrayValue(), c);
    EXPECT_EQ(decoder.featureValue("targets")->multiArrayValue(), targets);
    EXPECT_EQ(decoder.featureValue("target_length")->multiArrayValue(), targetLength);

    // The joint provider takes the encoder step first and the decoder step second. Reusing h and c
    // here only checks that order.
    const UnifiedJointDecisionFeatureProvider joint(h, c);
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(joint.featureValue("encoder_step")->multiArrayValue(), h);
    EXPECT_EQ(joint.featureValue("decoder_step")->multiArrayValue(), c);
}

}  // namespace
}  // namespace tessaphone
