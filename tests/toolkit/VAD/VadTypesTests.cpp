/*
 * Checks the VAD value types without any model. It covers the default configs and the zeroed
 * initial state, and how the speech and negative thresholds derive from each other. It also covers
 * the full segmentation constructor's range checks, segment-to-sample conversion with truncation
 * and saturation, and the error messages and event kinds.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

#include "toolkit/VAD/VadError.hpp"
#include "toolkit/VAD/VadManager.hpp"
#include "toolkit/VAD/VadSegment.hpp"
#include "toolkit/VAD/VadSegmentationConfig.hpp"
#include "toolkit/VAD/VadStreamEvent.hpp"

namespace tessaphone {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(VadTypesTest, DefaultsAndTheInitialState) {
    const auto config = VadConfig::defaultConfig();
    EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    const auto segmentation = VadSegmentationConfig::defaultConfig();
    // The arguments run: min speech, min silence, max speech, padding, split threshold, negative
    // threshold, negative offset, min silence at max speech, and the flag that picks the longest
    // silence at the maximum.
    EXPECT_EQ(segmentation, VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));

    const auto state = VadState::initial();
    // Hidden and cell states are 128 zeros each; the context is 64 zeros.
    EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.context, std::vector<float>(64, 0.0f));
    EXPECT_EQ(VadManager::makeStreamState(), VadStreamState::initial());
    EXPECT_EQ(VadStreamState::initial().processedSamples, 0);
}

TEST(VadTypesTest, SpeechAndNegativeThresholds) {
    struct Case {
        float defaultThreshold;
        std::optional<float> negativeThreshold;
        float speech;
        float negative;
    };
    // Without a negative threshold, the speech threshold is the default and the negative one sits
    // 0.15 below it, floored at 0.01. With one, the speech threshold is that value plus 0.15,
    // capped at 1.0.
    const Case cases[] = {
        {0.85f, std::nullopt, 0.85f, 0.70f},
        {0.1f, std::nullopt, 0.1f, 0.01f},  // floored, not -0.05
        {0.85f, 0.5f, 0.65f, 0.5f},
        {0.85f, 0.9f, 1.0f, 0.9f},  // capped, not 1.05
    };
    for (const auto& c : cases) {
        VadSegmentationConfig config;
        config.negativeThreshold = c.negativeThreshold;
        const float speech = config.speechThreshold(c.defaultThreshold);
        EXPECT_FLOAT_EQ(speech, c.speech);
        EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(speech), c.negative);
    }
}

TEST(VadTypesTest, TheFullConstructorRefusesValuesOutsideTheirRanges) {
    struct Case {
        double minSpeech = 0.15, minSilence = 0.75, maxSpeech = 14, padding = 0.1;
        float split = 0.3f;
        std::optional<float> negative = std::nullopt;
        float offset = 0.15f;
        double minSplitSilence = 0.098;
        const char* field = "";
    };
    // Each case breaks one argument, NaN included, and the thrown invalid_argument's message must
    // name that field.
    const Case cases[] = {
        {.maxSpeech = 0, .field = "maxSpeechDuration"},
        {.maxSpeech = nan, .field = "maxSpeechDuration"},
        {.minSpeech = -0.1, .field = "minSpeechDuration"},
        {.minSilence = nan, .field = "minSilenceDuration"},
        {.padding = -1, .field = "speechPadding"},
        {.split = 1.5f, .field = "silenceThresholdForSplit"},
        {.negative = -0.1f, .field = "negativeThreshold"},
        {.negative = std::nanf(""), .field = "negativeThreshold"},
        {.offset = -0.01f, .field = "negativeThresholdOffset"},
        {.minSplitSilence = -0.5, .field = "minSilenceAtMaxSpeech"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        try {
            VadSegmentationConfig(c.minSpeech, c.minSilence, c.maxSpeech, c.padding, c.split, c.negative, c.offset,
                                  c.minSplitSilence, true);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
    // The boundaries themselves are accepted: zero durations and padding, an infinite maximum, a
    // split threshold of 1 and a negative threshold of 0.
    EXPECT_NO_THROW(VadSegmentationConfig(0, 0, infinity, 0, 1.0f, 0.0f, 0, 0, false));
}

TEST(VadTypesTest, SegmentSamplesTruncateAndSaturate) {
    const VadSegment segment{1.5, 2.25};
    EXPECT_DOUBLE_EQ(segment.duration(), 0.75);
    // Samples truncate time × rate: 1.5 × 16000 = 24000 and 2.25 × 16000 = 36000.
    EXPECT_EQ(segment.startSample(16000), 24000);
    EXPECT_EQ(segment.endSample(16000), 36000);
    EXPECT_EQ(segment.sampleCount(16000), 12000);
    // The count is the difference of the truncated ends, 3 − 1, not the truncated duration 1.6 →
    // 1.
    EXPECT_EQ((VadSegment{0.00009, 0.00019}.sampleCount(16000)), 2);  // 1.44 -> 1, 3.04 -> 3

    constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
    constexpr int64_t minimum = std::numeric_limits<int64_t>::min();
    // Non-finite and out-of-range times saturate. NaN gives 0, −1e300 gives the int64 minimum, and
    // 1e300 or infinity give the maximum. A count from the minimum to the maximum stays at the
    // maximum instead of overflowing.
    EXPECT_EQ((VadSegment{nan, 1e300}.startSample(16000)), 0);
    EXPECT_EQ((VadSegment{nan, 1e300}.endSample(16000)), maximum);
    EXPECT_EQ((VadSegment{-1e300, infinity}.startSample(16000)), minimum);
    EXPECT_EQ((VadSegment{-1e300, infinity}.sampleCount(16000)), maximum);
}

TEST(VadTypesTest, MessagesAndEventKinds) {
    EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
    // The third field is the optional time, absent here.
    const VadStreamEvent end{VadStreamEvent::Kind::speechEnd, 10, std::nullopt};
    EXPECT_TRUE(end.isEnd());
    EXPECT_FALSE(end.isStart());
    EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, std::nullopt}.isStart()));
}

}  // namespace
}  // namespace tessaphone
