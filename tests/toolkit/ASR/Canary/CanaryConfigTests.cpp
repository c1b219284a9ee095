/*
 * Checks the Canary recognizer's configuration and the pure helpers of its manager, each by
 * calling static members directly on hand-built inputs and comparing with tables of expected
 * results. The prompt, language and precision tests pin down which values are accepted and the
 * exact error text for refused ones. The merging, packing and range tests fix how token streams
 * and speech segments are joined, split, clamped or dropped. Only the vocabulary fixture touches
 * the file system: it writes a vocab.json into a temporary directory and builds a real manager
 * from it to exercise detokenizing. The last test drives argmax and floatReader over float32,
 * float16 and float64 arrays.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Canary/CanaryConfig.hpp"
#include "toolkit/ASR/Canary/CanaryManager.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The accepted prompts differ only in the fifth and sixth entries, which follow source and target
// (192 matches tokenId(ukrainian)), and in the seventh, which is 5 with pnc and 6 without.
TEST(CanaryConfigTest, PromptsAndTheRefusedPair) {
    using L = CanaryLanguage;
    const struct {
        L source, target;
        bool pnc;
        std::vector<int32_t> prompt;
    } accepted[] = {
        {L::english, L::english, true, {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}},
        {L::german, L::german, false, {16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}},
        {L::ukrainian, L::english, true, {16053, 7, 4, 16, 192, 64, 5, 9, 11, 13}},
        {L::english, L::ukrainian, true, {16053, 7, 4, 16, 64, 192, 5, 9, 11, 13}},
    };
    for (const auto& item : accepted)
        EXPECT_EQ(CanaryConfig::makePrompt(item.source, item.target, item.pnc), item.prompt);
    // The English transcribe-with-pnc prompt must equal the stored constant, element by element.
    const auto& constant = CanaryConfig::promptEnTranscribePnc;
    EXPECT_EQ(CanaryConfig::makePrompt(L::english, L::english, true), std::vector<int32_t>(constant.begin(), constant.end()));

    // Pairs with English on neither side throw ASRError, whose message names the pair; ADD_FAILURE
    // records a missing throw.
    for (const auto& [source, target, pair] : {std::tuple{L::french, L::spanish, "fr\u2192es"}, std::tuple{L::polish, L::german, "pl\u2192de"}}) {
        try {
            CanaryConfig::makePrompt(source, target, true);
            ADD_FAILURE() << pair;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.what(), std::string("ASR processing failed: canary-1b-v2 only supports translation to or "
                                                "from English; ") + pair + " is not a trained task");
        }
    }
}

TEST(CanaryManagerTest, AnEmptyPromptIsRefused) {
    // Decoding reads the state at the prompt's last position; with no prompt there is none.
    const auto failure = [&] { CanaryManager manager(CanaryModels{}, std::vector<int32_t>{}); };
    // The failure must be an ASRError of kind processingFailed, and its message is compared in
    // full.
    EXPECT_EQ(testing::failureOf<ASRError>(failure, ASRError::Kind::processingFailed),
              "ASR processing failed: canary-1b-v2 needs a decoder prompt of at least one token");
    // A one-token prompt is accepted and returned unchanged.
    EXPECT_EQ(CanaryManager(CanaryModels{}, std::vector<int32_t>{4}).prompt(), std::vector<int32_t>{4});
}

TEST(CanaryConfigTest, LanguagesPrecisionsAndTheSegmentationPreset) {
    // Raw values must match exactly: upper case, three letters and the empty string are refused
    // for languages, "INT8" for precisions.
    EXPECT_EQ(platform::allCases<CanaryLanguage>().size(), 25u);
    EXPECT_EQ(platform::fromRawValue<CanaryLanguage>("el"), CanaryLanguage::greek);
    EXPECT_EQ(tokenId(CanaryLanguage::greek), 79);
    EXPECT_EQ(tokenId(CanaryLanguage::ukrainian), 192);
    for (const char* refused : {"EN", "eng", ""})
        EXPECT_FALSE(platform::fromRawValue<CanaryLanguage>(refused)) << refused;
    EXPECT_FALSE(platform::fromRawValue<CanaryPrecision>("INT8"));
    EXPECT_EQ(platform::fromRawValue<CanaryPrecision>("int8"), CanaryPrecision::int8);

    // Only minSilenceDuration follows the argument here; the other fields are fixed values, with
    // no upper bound on speech duration.
    const auto preset = CanaryConfig::vadSegmentation(0.6);
    EXPECT_EQ(preset.minSpeechDuration, 0.15);
    EXPECT_EQ(preset.minSilenceDuration, 0.6);
    EXPECT_TRUE(std::isinf(preset.maxSpeechDuration));
    EXPECT_EQ(preset.speechPadding, 0.1);
    EXPECT_FLOAT_EQ(preset.silenceThresholdForSplit, 0.3f);
    EXPECT_FALSE(preset.negativeThreshold);
    EXPECT_FLOAT_EQ(preset.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(preset.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(preset.useMaxPossibleSilenceAtMaxSpeech);
}

// The cases show a suffix joined at an overlap of at least four tokens found in the prefix's last
// 32; an overlap of three, or one lying earlier, leaves plain concatenation.
TEST(CanaryManagerTest, TokenStreamMerge) {
    std::vector<int64_t> longPrefix;
    for (int64_t i = 0; i < 40; ++i)
        longPrefix.push_back(100 + i);
    // The run 100..103 lies beyond the prefix's last 32 tokens.
    const std::vector<int64_t> lateSuffix{100, 101, 102, 103, 7};
    auto joined = longPrefix;
    joined.insert(joined.end(), lateSuffix.begin(), lateSuffix.end());
    const struct {
        std::vector<int64_t> prefix, suffix, merged;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5}, {3, 4, 5, 9}, {1, 2, 3, 4, 5, 3, 4, 5, 9}},
        {{}, {1, 2}, {1, 2}},
        {{1, 2}, {}, {1, 2}},
        // Two runs of four: the one ending first in the scan wins.
        {{1, 2, 3, 4, 9, 1, 2, 3, 4}, {1, 2, 3, 4, 8}, {1, 2, 3, 4, 9, 1, 2, 3, 4, 8}},
        {longPrefix, lateSuffix, joined},
    };
    for (const auto& item : cases)
        EXPECT_EQ(CanaryManager::mergeTokenStreams(item.prefix, item.suffix, 32, 4), item.merged);
}

// With a limit of 240000 samples, ranges within one span merge, a single longer range stays whole
// and an empty range is dropped; {0, 16000} and {32000, 48000} join, {300000, 310000} starts a new
// group.
TEST(CanaryManagerTest, SegmentPacking) {
    using R = CanaryManager::SampleRange;
    const struct {
        std::vector<R> ranges, groups;
    } cases[] = {
        {{{0, 16000}, {32000, 48000}, {300000, 310000}}, {{0, 48000}, {300000, 310000}}},
        {{{0, 300000}}, {{0, 300000}}},
        {{{5, 5}, {10, 20}}, {{10, 20}}},
        // Unsorted and nested ranges: by start, the group reaching the furthest end.
        {{{300000, 310000}, {32000, 48000}, {0, 100000}, {10000, 20000}}, {{0, 100000}, {300000, 310000}}},
        {{}, {}},
    };
    for (const auto& item : cases)
        EXPECT_EQ(CanaryManager::packSegments(item.ranges, 240000), item.groups);
}

// The cases fix 16000 samples per second: 1.00001 s floors to 16000, 0.25 s gives 4000; ends clamp
// to 160000 samples and starts to 0.
TEST(CanaryManagerTest, SpeechSegmentsToSampleRanges) {
    using R = CanaryManager::SampleRange;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        VadSegment segment;
        std::vector<R> ranges;
    } cases[] = {
        {{-0.5, 0.25}, {{0, 4000}}},
        {{1.00001, 2.5}, {{16000, 40000}}},
        {{11.0, 12.0}, {}},  // after the end of 10 s of audio
        {{2.0, 20.0}, {{32000, 160000}}},
        {{3.0, 3.0}, {}},
        {{nan, 1.0}, {}},
        {{0.0, inf}, {}},
        {{-inf, 1.0}, {}},
    };
    for (const auto& item : cases)
        EXPECT_EQ(CanaryManager::speechRanges({item.segment}, 160000), item.ranges)
            << item.segment.startTime << " " << item.segment.endTime;
}

class CanaryVocabularyTest : public ::testing::Test {
protected:
    // Writes a vocabulary where "▁" starts a word, 3 is the end-of-text token, 1002 is two spaces
    // and 1003 ends in a newline.
    CanaryManager manager() {
        const auto file = directory_.path() / "vocab.json";
        // The temporary ofstream closes at the end of this statement, so the file is complete
        // before the tokenizer reads it.
        std::ofstream(file) << R"({"1000": "▁Hello", "1001": "▁world", "3": "<|endoftext|>", "1002": "  ", "1003": "a\n"})";
        CanaryModels models;
        models.tokenizer = std::make_shared<const Tokenizer>(file);
        return CanaryManager(std::move(models), CanaryConfig::makePrompt(CanaryLanguage::english,
                                                                          CanaryLanguage::english, true));
    }
    // The directory lives as long as the fixture, so vocab.json outlives the tokenizer's load.
    testing::TemporaryDirectory directory_;
};

// End-of-text and the unknown id 99999 add nothing; whitespace before the first word is dropped,
// so two 1002 tokens plus "▁world" leave five spaces, while the trailing newline of 1003 is kept.
TEST_F(CanaryVocabularyTest, Detokenizing) {
    auto canary = manager();
    const struct {
        std::vector<int64_t> ids;
        std::string text;
    } cases[] = {
        {{1000, 1001, 3}, "Hello world"},
        {{3, 1000, 99999}, "Hello"},
        {{1002, 1000, 1002, 1002, 1001}, "Hello     world"},
        {{1003}, "a\n"},
        {{}, ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(canary.detokenize(item.ids), item.text);
}

TEST(CanaryManagerTest, ArgmaxTiesAndFloat16Widening) {
    MLMultiArray tie({1, 4}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 4; ++i)
        tie[i] = std::vector<double>{1, 5, 5, 2}[static_cast<size_t>(i)];
    // On a tie the first maximum wins: index 1, not 2.
    EXPECT_EQ(CanaryManager::argmax(tie), 1);

    MLMultiArray negative({3}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 3; ++i)
        negative[i] = i == 1 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity();
    // NaN is never chosen; with every other value at negative infinity the result is the first
    // index.
    EXPECT_EQ(CanaryManager::argmax(negative), 0);

    // 0.5, the smallest subnormal and negative infinity, by their bits.
    MLMultiArray half({1, 3}, MLMultiArrayDataType::float16);
    // Writing raw bits through dataPointer sets exact float16 values.
    auto* bits = static_cast<uint16_t*>(half.dataPointer());
    bits[0] = 0x3800;
    bits[1] = 0x0001;
    bits[2] = 0xFC00;
    // floatReader widens each element to float whatever the array's storage type.
    const auto read = CanaryManager::floatReader(half);
    EXPECT_EQ(read(0), 0.5f);
    // The smallest float16 subnormal is 2^-24.
    EXPECT_EQ(read(1), std::ldexp(1.0f, -24));
    EXPECT_EQ(read(2), -std::numeric_limits<float>::infinity());
    // 0.5 is the largest of the three values, so argmax is 0.
    EXPECT_EQ(CanaryManager::argmax(half), 0);

    MLMultiArray wide({2}, MLMultiArrayDataType::float64);
    wide[0] = 1.5;
    wide[1] = 2.5;
    // A float64 element is narrowed to float; 2.5 is exact in both.
    EXPECT_EQ(CanaryManager::floatReader(wide)(1), 2.5f);
    EXPECT_EQ(CanaryManager::argmax(wide), 1);
}

}  // namespace
}  // namespace tessaphone
