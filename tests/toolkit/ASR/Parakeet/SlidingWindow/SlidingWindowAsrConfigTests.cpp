/*
 * Checks the sliding-window configuration and its error type. The two presets and the custom
 * constructor are compared field by field, with sample counts derived at 16000 samples per second.
 * Validation is driven by a table of chunk and context lengths; each case is either accepted or
 * rejected with an invalidConfiguration error whose message holds a given fragment. Last, each
 * error factory's description text is pinned.
 */
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace tessaphone {
namespace {

TEST(SlidingWindowAsrConfigTest, PresetsAndDerivedValues) {
    const auto& standard = SlidingWindowAsrConfig::defaultConfig();
    const auto& streaming = SlidingWindowAsrConfig::streaming();
    const struct {
        const char* name;
        const SlidingWindowAsrConfig& config;
        double hypothesis;
        double threshold;
    } presets[] = {{"default", standard, 2.0, 0.85}, {"streaming", streaming, 1.0, 0.8}};
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.name);
        EXPECT_EQ(preset.config.chunkSeconds, 11.0);
        EXPECT_EQ(preset.config.hypothesisChunkSeconds, preset.hypothesis);
        EXPECT_EQ(preset.config.leftContextSeconds, 2.0);
        EXPECT_EQ(preset.config.rightContextSeconds, 2.0);
        EXPECT_EQ(preset.config.minContextForConfirmation, 10.0);
        EXPECT_EQ(preset.config.confirmationThreshold, preset.threshold);
        EXPECT_FALSE(preset.config.tdtConfig);
        EXPECT_FALSE(preset.config.language);
        // Both presets span 2 + 11 + 2 = 15 s, which at 16000 samples per second gives 240000
        // samples.
        EXPECT_EQ(preset.config.windowSamples(), 240000);
        EXPECT_NO_THROW(preset.config.validate());
    }
    EXPECT_EQ(standard.asrConfig().tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(standard.asrConfig().sampleRate, 16000);

    // The custom constructor halves the chunk for the hypothesis, at most 1 s.
    const struct {
        double chunk;
        double hypothesis;
    } customs[] = {{1.0, 0.5}, {4.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}};
    for (const auto& c : customs) {
        const auto config = SlidingWindowAsrConfig::custom(c.chunk, 0.7);
        EXPECT_EQ(config.hypothesisChunkSeconds, c.hypothesis) << c.chunk;
        EXPECT_EQ(config.confirmationThreshold, 0.7);
        EXPECT_EQ(config.leftContextSeconds, 2.0);
        EXPECT_EQ(config.minContextForConfirmation, 10.0);
    }
    // The constructor takes the threshold before the chunk, the reverse of custom's argument
    // order.
    EXPECT_EQ(SlidingWindowAsrConfig(0.7, 4.0), SlidingWindowAsrConfig::custom(4.0, 0.7));

    // Each length is truncated to samples on its own.
    const SlidingWindowAsrConfig odd(1.00003, 1, 0.00009, 0.5, 10, 0.8, std::nullopt, std::nullopt);
    // The chunk gives 16000.48 samples, truncated to 16000. The left context gives 1.44, truncated
    // to 1, and the right context gives exactly 8000.
    EXPECT_EQ(odd.windowSamples(), 16000 + 1 + 8000);
    // applying sets the language on a copy and keeps the other fields.
    EXPECT_EQ(standard.applying(Language::german).language, Language::german);
    EXPECT_EQ(standard.applying(Language::german).chunkSeconds, 11.0);
}

TEST(SlidingWindowAsrConfigTest, ValidationRefusesWindowsTheModelOrTheArithmeticCannotTake) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 11 + 2 + 2 = 15 s is exactly the model's limit and passes, while 16 s is 256000 samples and
    // fails. A chunk of 0.00005 s is 0.8 samples, so it holds none. A 1e300 s chunk is finite as a
    // double yet is refused with the finiteness message.
    const struct {
        const char* name;
        double chunk, left, right;
        const char* fragment;  // nullptr: accepted
    } cases[] = {
        {"exactly 15 s", 11, 2, 2, nullptr},
        {"no context", 15, 0, 0, nullptr},
        {"16 s", 12, 2, 2,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
         "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {"chunk of 0 s", 0, 2, 2, "chunkSeconds = 0.0s holds no sample"},
        {"chunk under one sample", 0.00005, 2, 2, "holds no sample"},
        {"negative chunk", -1, 2, 2, "holds no sample"},
        {"NaN chunk", nan, 2, 2, "chunkSeconds must be a finite number of seconds, got nan"},
        {"infinite left", 11, inf, 2, "leftContextSeconds must be a finite"},
        {"NaN right", 11, 2, nan, "rightContextSeconds must be a finite"},
        {"huge chunk", 1e300, 0, 0, "chunkSeconds must be a finite"},
        {"negative context", 11, -2, 2, "context lengths must not be negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SlidingWindowAsrConfig config(c.chunk, 1, c.left, c.right, 10, 0.8, std::nullopt, std::nullopt);
        if (!c.fragment) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        // try and catch are used instead of EXPECT_THROW so the error kind and message can be
        // read. find matches the fragment anywhere in the message.
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        }
    }
}

// An error that wraps an exception pointer appends the wrapped exception's message to its own
// prefix.
TEST(SlidingWindowAsrErrorTest, Descriptions) {
    const auto failure = std::make_exception_ptr(std::runtime_error("disk gone"));
    const struct {
        SlidingWindowAsrError error;
        const char* text;
    } cases[] = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(failure), "Audio buffer processing failed: disk gone"},
        {SlidingWindowAsrError::audioConversionFailed(failure), "Audio conversion failed: disk gone"},
        {SlidingWindowAsrError::modelProcessingFailed(failure), "Model processing failed: disk gone"},
        {SlidingWindowAsrError::invalidConfiguration("x"), "Invalid configuration: x"},
        {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
}

}  // namespace
}  // namespace tessaphone
