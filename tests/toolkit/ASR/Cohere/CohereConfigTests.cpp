// Cohere's constants, languages, prompt, decoder variants and error texts; its mel front end.

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "toolkit/ASR/Cohere/CohereAsrConfig.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {
namespace {

using CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

// Checks Cohere's fixed tables and its mel front end. The config tests cover language codes, which
// must round-trip exactly through rawValue, the prompt ids, the decoder variant file names and
// which variants use a static self mask, the error text prefixes and the compute-unit names. The
// mel tests cover frame and valid-frame counts, where the analysis window sits inside the FFT,
// agreement of the filter bank with AudioMelSpectrogram, normalisation with a zero epsilon,
// refusal of windows and hops that cannot frame, pre-emphasis and padOrTruncate. melConfig fills a
// CohereMelSpectrogram::Config positionally, and only the window length, hop, pre-emphasis and
// CMVN epsilon vary between tests.
CohereMelSpectrogram::Config melConfig(float cmvnEpsilon = 1e-5f, int64_t winLength = 400, int64_t hop = 160,
                                       float preemph = 0.97f) {
    return {16000, winLength, hop, 128, 0, 8000, preemph, 2.0f, 0x1p-24f, cmvnEpsilon};
}

// amplitude × sin(2π · frequency · i / 16000), computed in double and narrowed to float, gives a
// tone at a 16 kHz sample rate.
std::vector<float> sine(size_t count, double frequency, float amplitude = 0.3f) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
    return samples;
}

TEST(CohereAsrConfigTest, LanguagesPromptsAndConstants) {
    EXPECT_EQ(cohereLanguageFromRawValue("en"), Language::english);
    // Lookup is exact and case-sensitive: "EN", a three-letter code and the empty string give no
    // language.
    for (const char* code : {"EN", "eng", ""}) EXPECT_FALSE(cohereLanguageFromRawValue(code)) << code;
    ASSERT_EQ(CohereAsrConfig::allLanguages().size(), 14u);
    // Every one of the 14 languages must come back from its own raw value.
    for (const auto language : CohereAsrConfig::allLanguages())
        EXPECT_EQ(cohereLanguageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(CohereAsrConfig::allLanguages().front(), Language::english);
    EXPECT_EQ(CohereAsrConfig::allLanguages().back(), Language::korean);
    EXPECT_EQ(englishName(Language::greek), "Greek");
    EXPECT_EQ(rawValue(Language::greek), "el");
    // The Korean and Arabic sequences differ only at indices 4 and 5 (110 against 28); all other
    // ids are shared.
    EXPECT_EQ(promptSequence(Language::korean), (std::vector<int64_t>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    EXPECT_EQ(promptSequence(Language::arabic), (std::vector<int64_t>{13764, 7, 4, 16, 28, 28, 5, 9, 11, 13}));
    EXPECT_EQ(CohereAsrConfig::chunkHopSeconds, 30.0f);
    // maxSamples is 35 s of audio, 5 s more than the 30 s chunk hop.
    EXPECT_EQ(CohereAsrConfig::maxSamples, CohereAsrConfig::sampleRate * 35);
}

TEST(CohereAsrConfigTest, DecoderVariantsAndErrorTexts) {
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v1), "cohere_decoder_cache_external.mlmodelc");
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v3), "cohere_decoder_cache_external_v3.mlmodelc");
    // Only v1 builds a self mask without a static length; v2 and v3 both use the static one.
    EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(Variant::v1));
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v2));
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v3));
    EXPECT_STREQ(CohereAsrError::invalidInput("x y").what(), "Invalid input: x y");
    EXPECT_STREQ(CohereAsrError::modelNotFound("m").what(), "Model not found: m");
    EXPECT_STREQ(CohereAsrError::encodingFailed("e").what(), "Encoding failed: e");
    EXPECT_STREQ(CohereAsrError::decodingFailed("d").what(), "Decoding failed: d");
    EXPECT_STREQ(CohereAsrError::generationFailed("g").what(), "Generation failed: g");
    EXPECT_EQ(CohereAsrError::decodingFailed("d").kind(), CohereAsrError::Kind::decodingFailed);
    // Each compute-unit setting maps to a short name used in descriptions.
    EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuAndNeuralEngine), "cpu-ane");
    EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuOnly), "cpu-only");
    EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuAndGPU), "cpu-gpu");
    EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::all), "all");
}

TEST(CohereMelSpectrogramTest, FrameCountsAndValidFrames) {
    const CohereMelSpectrogram mel(melConfig());
    // A 400-sample window gets a 512-point FFT.
    EXPECT_EQ(mel.nFFT(), 512);
    struct Row {
        size_t samples;
        size_t frames;
        int64_t valid;
    };
    // With a 160-sample hop, valid = samples / 160 and frames = valid + 1: 16000 samples give 100
    // valid frames and 101 frames, and 159 samples give 0 and 1.
    for (const auto& row : std::vector<Row>{{0, 1, 0}, {159, 1, 0}, {160, 2, 1}, {16000, 101, 100}, {560000, 3501, 3500}}) {
        const auto output = mel.compute(sine(row.samples, 1000));
        ASSERT_EQ(output.mel.size(), 128u);
        EXPECT_EQ(output.mel[0].size(), row.frames) << row.samples;
        EXPECT_EQ(output.validFrames, row.valid) << row.samples;
        EXPECT_EQ(mel.validFrameCount(static_cast<int64_t>(row.samples)), row.valid);
        // Frames from the valid count on are zero in every band; with one valid frame nothing is
        // normalised, so it keeps its logarithm.
        for (const auto& band : output.mel)
            for (size_t t = static_cast<size_t>(row.valid); t < band.size(); ++t) ASSERT_EQ(band[t], 0.0f);
        if (row.valid == 1) {
            EXPECT_NE(output.mel[20][0], 0.0f);
        }
    }
    // A negative sample count gives zero valid frames, not a negative count.
    EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogramTest, WindowPlacementAndFilterBank) {
    const CohereMelSpectrogram mel(melConfig());
    // The 400-point window is centred in the 512 FFT points: (512 − 400) / 2 = 56, so it runs from
    // index 56 to 455 and peaks near 56 + 200 = 256, with zeros on both sides.
    const auto& window = mel.paddedWindow();
    ASSERT_EQ(window.size(), 512u);
    EXPECT_EQ(window[55], 0.0f);
    EXPECT_EQ(window[56], 0.0f);   // the symmetric window's first point
    EXPECT_GT(window[57], 0.0f);
    EXPECT_NEAR(window[56 + 200], 1.0f, 1e-4f);
    EXPECT_GT(window[454], 0.0f);
    EXPECT_EQ(window[455], 0.0f);  // and its last
    EXPECT_EQ(window[456], 0.0f);
    // The Slaney filter bank agrees with the shared front end's.
    const auto shared = AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000);
    for (size_t band = 0; band < 128; ++band)
        for (size_t bin = 0; bin < 257; ++bin)
            ASSERT_NEAR(mel.melFilter()[band][bin], shared[band][bin], 1e-4f * std::max(1.0f, shared[band][bin]))
                << band << " " << bin;
}

TEST(CohereMelSpectrogramTest, ConstantBandsNormaliseToZeroEvenWithoutEpsilon) {
    // Epsilon 0 checks that a band with no spread still comes out as 0 and not as the result of
    // dividing by a zero variance.
    for (const float epsilon : {1e-5f, 0.0f}) {
        const CohereMelSpectrogram mel(melConfig(epsilon));
        // Digital silence: every band is ln(guard) in every frame.
        const auto output = mel.compute(std::vector<float>(3200, 0.0f));
        for (const auto& band : output.mel)
            for (const float value : band) ASSERT_EQ(value, 0.0f) << epsilon;
    }
    // A varying band still gets unit variance.
    const CohereMelSpectrogram mel(melConfig(0.0f));
    auto audio = sine(16000, 1000);
    // Scaling the second half by 0.1 makes band 40 change over time, so its normalisation is
    // really tested.
    for (size_t i = 8000; i < audio.size(); ++i) audio[i] *= 0.1f;
    const auto output = mel.compute(audio);
    double sum = 0, squares = 0;
    const auto& band = output.mel[40];
    for (int64_t t = 0; t < output.validFrames; ++t) sum += band[static_cast<size_t>(t)];
    for (int64_t t = 0; t < output.validFrames; ++t) squares += band[static_cast<size_t>(t)] * band[static_cast<size_t>(t)];
    EXPECT_NEAR(sum / static_cast<double>(output.validFrames), 0.0, 1e-4);
    // The variance is taken with n − 1 in the denominator and must come out near 1, with the mean
    // near 0.
    EXPECT_NEAR(squares / static_cast<double>(output.validFrames - 1), 1.0, 1e-3);
}

TEST(CohereMelSpectrogramTest, RefusesWindowsAndHopsThatCannotFrame) {
    struct Row {
        int64_t winLength;
        int64_t hop;
        const char* message;
    };
    // A window shorter than 2 samples and a hop below 1 are both refused in the constructor with
    // invalidInput, and the message repeats the value given.
    for (const auto& row : std::vector<Row>{{1, 160, "Invalid input: mel window of 1 samples; at least 2 are needed"},
                                            {0, 160, "Invalid input: mel window of 0 samples; at least 2 are needed"},
                                            {400, 0, "Invalid input: mel hop of 0 samples; at least 1 is needed"},
                                            {400, -3, "Invalid input: mel hop of -3 samples; at least 1 is needed"}}) {
        try {
            CohereMelSpectrogram mel(melConfig(1e-5f, row.winLength, row.hop));
            ADD_FAILURE() << row.winLength << " " << row.hop;
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::invalidInput);
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    // The smallest usable window is a two-point FFT.
    const CohereMelSpectrogram two(melConfig(1e-5f, 2, 1));
    // With a 2-sample window and a hop of 1, 10 samples give 10 valid frames, following valid =
    // samples / hop.
    EXPECT_EQ(two.nFFT(), 2);
    EXPECT_EQ(two.compute(sine(10, 1000)).validFrames, 10);
}

TEST(CohereMelSpectrogramTest, PreemphasisIsSkippedWhenOffOrForOneSample) {
    const CohereMelSpectrogram withEmphasis(melConfig(1e-5f, 400, 160, 0.97f));
    const CohereMelSpectrogram without(melConfig(1e-5f, 400, 160, 0.0f));
    // A single sample has no earlier sample to subtract, so it gives the same mel with
    // pre-emphasis on as with it off.
    const std::vector<float> one{0.5f};
    EXPECT_EQ(withEmphasis.compute(one).mel, without.compute(one).mel);
    const auto audio = sine(1600, 300);
    // Over 1600 samples of a 300 Hz tone, pre-emphasis must change the output.
    EXPECT_NE(withEmphasis.compute(audio).mel, without.compute(audio).mel);
}

TEST(CohereMelSpectrogramTest, PadOrTruncate) {
    struct Row {
        size_t rows;
        size_t frames;
        int64_t valid;
        int64_t fixed;
        int64_t featureLength;
    };
    // Every band is made exactly `fixed` long, keeping the 1s for t below the frame count and
    // zero-filling the rest. The feature length is the valid count clamped to `fixed` (4000
    // becomes 3500) and is 0 when there are no rows, even with 5 valid frames given; 3501 frames
    // are truncated to 3500.
    for (const auto& row : std::vector<Row>{{0, 0, 5, 3500, 0},
                                            {128, 2000, 1999, 3500, 1999},
                                            {128, 3501, 3500, 3500, 3500},
                                            {2, 3500, 4000, 3500, 3500},
                                            {2, 10, 0, 3500, 0}}) {
        std::vector<std::vector<float>> mel(row.rows, std::vector<float>(row.frames, 1.0f));
        const auto [fitted, featureLength] = CohereMelSpectrogram::padOrTruncate(mel, row.valid, row.fixed);
        EXPECT_EQ(featureLength, row.featureLength);
        ASSERT_EQ(fitted.size(), row.rows);
        for (const auto& band : fitted) {
            ASSERT_EQ(band.size(), static_cast<size_t>(row.fixed));
            for (size_t t = 0; t < band.size(); ++t) ASSERT_EQ(band[t], t < row.frames ? 1.0f : 0.0f);
        }
    }
}

}  // namespace
}  // namespace tessaphone
