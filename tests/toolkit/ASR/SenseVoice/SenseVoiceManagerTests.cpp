/*
 * Unit checks for SenseVoice that need no model files: bucket selection by frame count, how
 * encoder precisions map to names and compute units, how tags are split from decoded text, and how
 * greedy decoding is limited to the valid frames.
 */
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceManager.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Frames are rounded up to the next bucket of 128, 256, 1024 or 1800, and anything longer is
// capped at 1800. For example, 129 frames give 256, 513 give 1024, 1025 give 1800 and 5000 stay at
// 1800; zero frames get the smallest bucket.
TEST(SenseVoiceConfigTest, BucketsAndPrecisions) {
    const struct {
        int64_t frames, bucket;
    } cases[] = {{0, 128}, {1, 128}, {128, 128}, {129, 256}, {513, 1024}, {1024, 1024}, {1025, 1800},
                 {1800, 1800}, {5000, 1800}};
    for (const auto& c : cases)
        EXPECT_EQ(SenseVoiceConfig::pickBucket(c.frames), c.bucket) << c.frames;

    const struct {
        SenseVoiceEncoderPrecision precision;
        const char* text;
        const char* model;
        platform::ml::MLComputeUnits units;
    } precisions[] = {
        {SenseVoiceEncoderPrecision::fp16, "fp16", "SenseVoiceSmall", platform::ml::MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::int8, "int8", "SenseVoiceSmall_int8", platform::ml::MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::fp32, "fp32", "SenseVoiceSmall_fp32", platform::ml::MLComputeUnits::all},
    };
    // Each precision must round-trip through its raw text and have a fixed model name and compute
    // units; only fp32 uses all units.
    for (const auto& p : precisions) {
        EXPECT_EQ(rawValue(p.precision), p.text);
        EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue(p.text), p.precision);
        EXPECT_EQ(encoderModelName(p.precision), p.model);
        EXPECT_EQ(encoderComputeUnits(p.precision), p.units);
    }
    // An unknown raw value gives an empty optional rather than throwing.
    EXPECT_FALSE(senseVoiceEncoderPrecisionFromRawValue("int4"));
}

// Every "<|...|>" tag is removed and listed in order, and the remaining text is trimmed only at
// its ends. The language is the language tag where there is one, otherwise the first tag. An empty
// tag still counts, giving an empty language.
TEST(SenseVoiceManagerTest, TagsAreSeparatedFromTheText) {
    const struct {
        const char* name;
        const char* decoded;
        SenseVoiceTranscription expected;
    } cases[] = {
        {"four tags, then words", "<|en|><|NEUTRAL|><|Speech|><|woitn|>hello world",
         {"hello world", "en", {"en", "NEUTRAL", "Speech", "woitn"}}},
        {"no tags", " just words\t", {"just words", std::nullopt, {}}},
        {"the language second", "<|HAPPY|><|ko|> a  b", {"a  b", "ko", {"HAPPY", "ko"}}},
        {"no language: the first tag", "<|Speech|>x<|BGM|>", {"x", "Speech", {"Speech", "BGM"}}},
        {"an empty tag", "<||>y", {"y", "", {""}}},
        {"tags between words keep their spaces", "one <|en|> two", {"one  two", "en", {"en"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SenseVoiceManager::separateTags(c.decoded), c.expected) << c.name;
}

// decodeRaw takes the argmax of each frame up to the valid count, collapses repeats and drops
// blank id 0; the marker piece becomes a leading space.
TEST(SenseVoiceManagerTest, GreedyDecodingReadsOnlyTheValidFrames) {
    const TokenVocabulary vocabulary{{0, "<blank>"}, {1, "<|en|>"}, {2, "<|Speech|>"}, {3, "\xE2\x96\x81" "a"}};
    // The encoder and preprocessor are null because decodeRaw reads only the logits and the
    // vocabulary.
    const SenseVoiceManager manager(SenseVoiceModels{nullptr, nullptr, vocabulary}, 0, 15);
    // Best ids: tag, tag', blank, a, a, blank, a, then a padded frame holding tag.
    const std::vector<int64_t> best{1, 2, 0, 3, 3, 0, 3, 1};
    // Shape [1, 8, 4]: eight frames over four ids, with 5 on each frame's best id and -1
    // elsewhere.
    auto logits = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 8, 4}, MLMultiArrayDataType::float32);
    for (size_t t = 0; t < best.size(); ++t)
        for (int64_t v = 0; v < 4; ++v)
            logits->setValue(static_cast<int64_t>(t) * 4 + v, v == best[t] ? 5.0 : -1.0);
    // Seven frames decode as en, Speech, blank, a, a (collapsed to one), blank, a, giving two
    // separate "a".
    EXPECT_EQ(manager.decodeRaw(*logits, 7), "<|en|><|Speech|> a a");
    EXPECT_EQ(manager.decodeRaw(*logits, 8), "<|en|><|Speech|> a a<|en|>");
    // A count beyond the eight frames is clamped to them, while zero yields nothing.
    EXPECT_EQ(manager.decodeRaw(*logits, 100), "<|en|><|Speech|> a a<|en|>");
    EXPECT_EQ(manager.decodeRaw(*logits, 0), "");
}

}  // namespace
}  // namespace tessaphone
