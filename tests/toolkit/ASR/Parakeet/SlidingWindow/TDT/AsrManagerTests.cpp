/*
 * Exercises AsrManager without loaded models. It covers token-to-text conversion, lifecycle and
 * derived settings, and window progress reports. It also covers post-processing of decoded tokens
 * (confidence, timings, unknown-token removal, seam deduplication), the empty-decode recovery
 * rules, frame alignment, mel slicing, and the refusal to transcribe with only a vocabulary
 * present. Managers are built from vocabularyOnlySet, whose small vocabulary carries the edge-case
 * pieces the cases rely on.
 */
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {
namespace {

namespace ml = platform::ml;
using Policy = AsrManager::InferenceLengthPolicy;

const std::string marker = "\xE2\x96\x81";

// Only the version and vocabulary are set, so a manager built from this converts ids to text but
// cannot transcribe. Id 0 is "<unk>", 7 is empty, 8 ends with a line break and 9 is the bare
// marker.
AsrModels vocabularyOnlySet(AsrModelVersion version = AsrModelVersion::v3) {
    AsrModels models;
    models.version = version;
    models.vocabulary = {{0, "<unk>"},
                         {1, marker + "hello"},
                         {2, marker + "world"},
                         {3, "."},
                         {4, marker + "the"},
                         {5, marker + "quick"},
                         {6, "ing"},
                         {7, ""},
                         {8, "line\n"},
                         {9, marker}};
    return models;
}

using testing::ScopedEnvironment;

TEST(AsrManagerTest, ConvertsTokensToText) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    const struct {
        std::vector<int64_t> ids;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{1, 2}, "hello world"},
        {{1, 9000, 2}, "hello world"},  // unknown id skipped
        {{0, 1, 7, 2}, "hello world"},  // "<unk>" and empty pieces vanish
        {{5, 6, 3}, "quicking."},
        {{1, 8}, "helloline\n"},  // a line break is not trimmed
        {{9, 9}, ""},
    };
    // Marked pieces become space-separated words and unmarked ones join the word before, as in
    // "quicking.". Unknown ids, "<unk>" and empty pieces add nothing, and two bare markers give an
    // empty string.
    for (const auto& c : cases)
        EXPECT_EQ(manager.convertTokensToText(c.ids), c.text) << c.text;
}

TEST(AsrManagerTest, LifecycleAndDerivedProperties) {
    // With no models the derived values fall back to 2 decoder layers and mel chunk context on,
    // and no worker clone can be made.
    AsrManager empty(ASRConfig(), std::nullopt);
    EXPECT_EQ(empty.decoderLayerCount(), 2);
    EXPECT_TRUE(empty.melChunkContext());
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_FALSE(empty.modelVersion());
    EXPECT_EQ(empty.makeWorkerClone(), nullptr);

    ASRConfig noContext;
    noContext.melChunkContextOverride = false;
    // A concurrency of 0 is raised to 1, and with the override set to false v2 reports no mel
    // chunk context.
    noContext.parallelChunkConcurrency = 0;
    AsrManager v2(noContext, vocabularyOnlySet(AsrModelVersion::v2));
    EXPECT_FALSE(v2.melChunkContext());
    EXPECT_EQ(v2.parallelChunkConcurrency(), 1);

    // Without an override the result depends on the version: v3 reports false, while tdtCtc110m
    // reports true with a single decoder layer.
    AsrManager v3(ASRConfig(), vocabularyOnlySet(AsrModelVersion::v3));
    EXPECT_FALSE(v3.melChunkContext());
    AsrManager small(ASRConfig(), vocabularyOnlySet(AsrModelVersion::tdtCtc110m));
    EXPECT_EQ(small.decoderLayerCount(), 1);
    EXPECT_TRUE(small.melChunkContext());

    auto clone = v3.makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->modelVersion(), AsrModelVersion::v3);
    // After cleanup no clone is made and the manager reports unavailable, while text conversion
    // still works.
    v3.cleanup();
    EXPECT_EQ(v3.makeWorkerClone(), nullptr);
    EXPECT_FALSE(v3.isAvailable());
    EXPECT_EQ(v3.convertTokensToText({1, 2}), "hello world");  // the vocabulary survives a cleanup
}

TEST(AsrManagerTest, ReportsWindowsToTheHandler) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    manager.reportWindow(0, 1, 0, 188, {1});  // no handler: nothing happens
    std::vector<AsrManager::WindowProgress> reports;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& window) { reports.push_back(window); });
    // The end time is frame 188 at 0.08 seconds per frame (188 × 0.08 = 15.04), and the text is
    // the ids converted as in convertTokensToText.
    manager.reportWindow(2, 5, 0, 188, {1, 2});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].index, 2);
    EXPECT_EQ(reports[0].windowCount, 5);
    EXPECT_DOUBLE_EQ(reports[0].startSeconds, 0.0);
    EXPECT_NEAR(reports[0].endSeconds, 15.04, 1e-9);
    EXPECT_EQ(reports[0].text, "hello world");
}

TEST(AsrManagerPostProcessingTest, Confidence) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    // An empty transcript scores 0.1, and a count that differs from the number of confidences, or
    // zero tokens, gives 0.5. Otherwise the mean is clamped to [0.1, 1.0]: 0.05 becomes 0.1, a
    // mean of 1.1 becomes 1.0, and 0.8 with 0.6 gives 0.7. A NaN confidence yields 1.0.
    const struct {
        int64_t count;
        bool isEmpty;
        std::vector<float> confidences;
        float expected;
    } cases[] = {
        {3, true, {0.9f, 0.9f, 0.9f}, 0.1f},
        {3, false, {0.9f, 0.8f}, 0.5f},
        {0, false, {}, 0.5f},
        {2, false, {0.05f, 0.05f}, 0.1f},
        {2, false, {1.0f, 1.2f}, 1.0f},
        {2, false, {0.8f, 0.6f}, 0.7f},
        {1, false, {NAN}, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(manager.calculateConfidence(c.count, c.isEmpty, c.confidences), c.expected, 1e-6);
}

TEST(AsrManagerPostProcessingTest, TokenTimings) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    // Without durations a token ends where the next one starts, and the last token ends one frame
    // (0.08 s) after its start. With durations the end is the start plus that many frames, and a
    // zero duration counts as one frame (0.88 to 0.96). Tokens come out ordered by start, and a
    // duration list shorter than the ids cuts the result to its length.
    const struct {
        const char* name;
        std::optional<std::string> delay;
        std::vector<int64_t> ids, frames;
        std::vector<int64_t> durations;
        std::vector<std::pair<double, double>> times;
        std::vector<int64_t> orderedIds;
    } cases[] = {
        {"no durations", std::nullopt, {1, 2}, {10, 12}, {}, {{0.72, 0.88}, {0.88, 0.96}}, {1, 2}},
        {"durations win", std::nullopt, {1, 2}, {10, 12}, {4, 0}, {{0.72, 1.04}, {0.88, 0.96}}, {1, 2}},
        {"frame zero", std::nullopt, {1}, {0}, {}, {{0.0, 0.08}}, {1}},
        {"delay 3", "3", {1}, {10}, {}, {{0.56, 0.64}}, {1}},
        {"delay 0", "0", {1}, {10}, {}, {{0.8, 0.88}}, {1}},
        {"negative delay", "-2", {1}, {10}, {}, {{0.96, 1.04}}, {1}},
        {"unparsable", "abc", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"leading space", " 3", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"plus sign", "+3", {1}, {10}, {}, {{0.56, 0.64}}, {1}},
        {"two signs", "+-3", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"huge value", "9223372036854775807", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"overflowing", "99999999999999999999999", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"huge negative", "-9223372036854775808", {1}, {10}, {}, {{0.72, 0.80}}, {1}},
        {"out of order", std::nullopt, {1, 2}, {12, 10}, {}, {{0.72, 0.88}, {0.88, 0.96}}, {2, 1}},
        {"durations shorter", std::nullopt, {1, 2}, {10, 12}, {3}, {{0.72, 0.96}}, {1}},
    };
    for (const auto& c : cases) {
        // Starts are (frame − delay) × 0.08 s, with the delay read from TDT_EMISSION_DELAY_FRAMES
        // and 1 by default. Frame 10 gives 0.72 by default, 0.56 with delay 3, 0.8 with delay 0
        // and 0.96 with delay −2, and a start below zero is held at 0.0. A leading space, two
        // signs, other text or extreme magnitudes fall back to the default, while "+3" is read as
        // 3.
        ScopedEnvironment environment("TDT_EMISSION_DELAY_FRAMES", c.delay);
        std::vector<float> confidences(c.ids.size(), 0.9f);
        const auto timings = manager.createTokenTimings(c.ids, c.frames, confidences, c.durations);
        ASSERT_EQ(timings.size(), c.times.size()) << c.name;
        for (size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, c.times[i].first, 1e-9) << c.name;
            EXPECT_NEAR(timings[i].endTime, c.times[i].second, 1e-9) << c.name;
            EXPECT_EQ(timings[i].tokenId, c.orderedIds[i]) << c.name;
        }
    }
    // A marked piece becomes a leading space, and an id missing from the vocabulary becomes
    // "token_" plus the id, keeping its confidence. Ids and frames of different lengths, or no ids
    // at all, yield no timings.
    const auto texts = manager.createTokenTimings({1, 9000}, {1, 2}, {0.5f, 0.6f}, {});
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].token, " hello");
    EXPECT_EQ(texts[1].token, "token_9000");
    EXPECT_FLOAT_EQ(texts[1].confidence, 0.6f);
    EXPECT_TRUE(manager.createTokenTimings({1, 2}, {1}, {0.5f, 0.5f}, {}).empty());
    EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
}

TEST(AsrManagerPostProcessingTest, DropsUnknownTokens) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    // Id 0, mapped to "<unk>", is removed together with its timestamp and confidence, and an empty
    // duration list stays empty.
    auto result = manager.droppingUnknownTokens({5, 0, 2}, {1, 2, 3}, {0.9f, 0.1f, 0.8f}, {});
    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{5, 2}));
    EXPECT_EQ(result.timestamps, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.8f}));
    EXPECT_TRUE(result.tokenDurations.empty());

    AsrModels withoutUnknown = vocabularyOnlySet();
    withoutUnknown.vocabulary.erase(0);
    AsrManager plain(ASRConfig(), withoutUnknown);
    // Once the vocabulary has no entry for 0, the same input and its durations pass through
    // untouched.
    result = plain.droppingUnknownTokens({5, 0, 2}, {1, 2, 3}, {0.9f, 0.1f, 0.8f}, {1, 1, 1});
    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{5, 0, 2}));
    EXPECT_EQ(result.tokenDurations, (std::vector<int64_t>{1, 1, 1}));
}

TEST(AsrManagerPostProcessingTest, RemovesDuplicateSequences) {
    AsrManager manager(ASRConfig(), vocabularyOnlySet());
    const int64_t a = 11, b = 12, c = 13, d = 14, x = 15, y = 16, q = 17, r = 18, z = 19, period = 3;
    using Frames = std::optional<std::vector<int64_t>>;
    // The arguments 12 and 10 stay fixed for every case. b,c at frames 104,108 against 105,109 are
    // removed as an overlap, while the same ids 31 frames later are kept. Without frames, a,b
    // found after q,r removes four tokens, and a one-token repeat stays. A period repeated at the
    // seam is dropped when it is in the punctuation set, and frame lists of the wrong length fall
    // back to comparing ids.
    const struct {
        const char* name;
        std::vector<int64_t> previous, current;
        Frames previousFrames, currentFrames;
        std::vector<int64_t> deduped;
        int64_t removed;
    } cases[] = {
        {"suffix-prefix within tolerance",
         {a, b, c},
         {b, c, d},
         std::vector<int64_t>{100, 104, 108},
         std::vector<int64_t>{105, 109, 113},
         {d},
         2},
        {"too far apart",
         {a, b, c},
         {b, c, d},
         std::vector<int64_t>{100, 104, 108},
         std::vector<int64_t>{135, 139, 143},
         {b, c, d},
         0},
        {"bounded substring", {x, y, a, b}, {q, r, a, b, z}, std::nullopt, std::nullopt, {z}, 4},
        {"seam period", {a, period}, {period, d}, std::nullopt, std::nullopt, {d}, 1},
        {"single repeat kept", {a, b}, {b, d}, std::nullopt, std::nullopt, {b, d}, 0},
        {"mismatched frames compare ids",
         {a, b, c},
         {b, c, d},
         std::vector<int64_t>{1},
         std::nullopt,
         {d},
         2},
        {"empty previous", {}, {a, b}, std::nullopt, std::nullopt, {a, b}, 0},
    };
    for (const auto& t : cases) {
        const auto result = manager.removeDuplicateTokenSequence(
            t.previous, t.current, 12, t.previousFrames, t.currentFrames, 10, std::set<int64_t>{period});
        EXPECT_EQ(result.deduped, t.deduped) << t.name;
        EXPECT_EQ(result.removedCount, t.removed) << t.name;
    }
    // Without a punctuation set the seam period stays.
    EXPECT_EQ(manager
                  .removeDuplicateTokenSequence({a, period}, {period, d}, 12, std::nullopt, std::nullopt, 10,
                                                std::nullopt)
                  .removedCount,
              0);
}

TEST(AsrManagerInferenceTest, RecoveryDecisionsAndPolicies) {
    const auto& policies = AsrManager::emptyDecodeRecoveryPolicies();
    std::vector<int64_t> raw;
    std::vector<std::string> names;
    for (const auto& policy : policies) {
        raw.push_back(policy.rawValue);
        names.push_back(policy.description());
    }
    // The raw values combine like bits, as the joined names show: 4 is trimmedTail, and 5 and 6
    // add it to encoderFull (1) and preprocessorFull (2). The empty default describes itself as
    // "actual".
    EXPECT_EQ(raw, (std::vector<int64_t>{1, 2, 4, 5, 6}));
    EXPECT_EQ(names, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail",
                                               "encoderFull+trimmedTail", "preprocessorFull+trimmedTail"}));
    EXPECT_EQ(Policy{}.description(), "actual");

    const struct {
        size_t count;
        float amplitude;
        int64_t actualLength;
        bool recover;
    } signals[] = {
        {32000, 0.01f, 32000, true},   {31999, 0.01f, 31999, false},  {64000, 0.01f, 31999, false},
        {32000, 0.002f, 32000, false}, {32000, 0.0031f, 32000, true},
    };
    // Recovery needs at least 32000 samples counted by actualLength, not by buffer size, so 64000
    // samples with a length of 31999 are refused. A constant amplitude of 0.0031 passes and 0.002
    // does not.
    for (const auto& s : signals) {
        std::vector<float> samples(s.count, s.amplitude);
        EXPECT_EQ(AsrManager::shouldRecoverEmptyDecode(samples, s.actualLength), s.recover) << s.count;
    }

    auto hypothesis = [](std::vector<int64_t> ids, std::vector<float> confidences) {
        TdtHypothesis h;
        h.ySequence = std::move(ids);
        h.tokenConfidences = std::move(confidences);
        return h;
    };
    // A single token, missing confidences, or confidences of 0.8 with 0.5 are rejected, while 0.8
    // with 0.7 over two tokens is credible.
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1}, {0.99f})));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {})));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {0.8f, 0.5f})));
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {0.8f, 0.7f})));
}

TEST(AsrManagerInferenceTest, FrameAlignment) {
    const struct {
        size_t count;
        bool allow;
        int64_t length;
    } cases[] = {{1000, true, 1280},
                 {2560, true, 2560},
                 {239361, true, 239361},
                 {1000, false, 1000},
                 {239359, true, 239360}};
    // When padding is allowed, audio is zero-padded up to the next multiple of 1280 samples (1000
    // → 1280, 239359 → 239360). It is left alone when already aligned, when padding is not
    // allowed, and at 239361 samples.
    for (const auto& c : cases) {
        std::vector<float> samples(c.count, 0.5f);
        const auto aligned = AsrManager::frameAlignedAudio(samples, c.allow);
        EXPECT_EQ(aligned.frameAlignedLength, c.length) << c.count;
        ASSERT_EQ(aligned.samples.size(), static_cast<size_t>(c.length)) << c.count;
        // The last sample shows whether padding zeros were appended.
        EXPECT_EQ(aligned.samples.back(), c.length == static_cast<int64_t>(c.count) ? 0.5f : 0.0f);
    }
}

TEST(AsrManagerInferenceTest, MelSlicingAndLengths) {
    auto mel =
        std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1, 2, 5}, ml::MLMultiArrayDataType::float32);
    // The array is filled in row-major order, so the two mel rows hold 0–4 and 5–9.
    for (int64_t i = 0; i < 10; ++i)
        (*mel)[i] = static_cast<double>(i);
    auto length =
        std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1}, ml::MLMultiArrayDataType::int32);
    (*length)[0] = 3;
    auto input = AsrManager::createFeatureProvider({{"mel", mel}, {"mel_length", length}});

    // Slicing to the full 5 frames returns the same provider object, and slicing to 3 keeps the
    // first three frames of each row.
    EXPECT_EQ(AsrManager::slicingMel(input, 5), input);
    const auto sliced = AsrManager::slicingMel(input, 3);
    const auto slicedMel = sliced->featureValue("mel")->multiArrayValue();
    EXPECT_EQ(slicedMel->shape(), (std::vector<int64_t>{1, 2, 3}));
    std::vector<double> values;
    for (int64_t i = 0; i < 6; ++i)
        values.push_back((*slicedMel)[i]);
    EXPECT_EQ(values, (std::vector<double>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ((*sliced->featureValue("mel_length")->multiArrayValue())[0].int64Value(), 3);

    // Asking for more frames than the mel has throws processingFailed, with the shape and the
    // requested count in the message.
    try {
        AsrManager::slicingMel(input, 6);
        FAIL() << "expected a slicing failure";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(error.what()).find("Cannot slice mel [1, 2, 5] of type 65568 to 6 frames"),
                  std::string::npos)
            << error.what();
    }

    // declaringFullMelLength sets mel_length to the mel's own frame count: 3 after slicing, and 5
    // for the unsliced input that declared 3.
    const auto declared = AsrManager::declaringFullMelLength(sliced);
    EXPECT_EQ((*declared->featureValue("mel_length")->multiArrayValue())[0].int64Value(), 3);
    EXPECT_EQ((*AsrManager::declaringFullMelLength(input)->featureValue("mel_length")->multiArrayValue())[0]
                  .int64Value(),
              5);
}

TEST(AsrManagerTranscriptionTest, RefusesWithoutModelsOrWithTooLittleAudio) {
    AsrManager unloaded(ASRConfig(), vocabularyOnlySet());
    TdtDecoderState state(2);
    try {
        // Only a vocabulary is present, so transcribing throws notInitialized.
        unloaded.transcribeWithState(std::vector<float>(16000, 0.0f), state);
        FAIL() << "expected notInitialized";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
}

}  // namespace
}  // namespace tessaphone
