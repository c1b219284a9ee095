/*
 * Checks the keyword spotter's stages around the models using hand-built inputs: spotting terms in
 * log-probability matrices, relaxing the threshold for long terms, handling empty inputs, turning
 * encoder outputs into log-softmax rows, trimming rows to the real audio and building the
 * encoder's input. None of these calls runs a model, so a spotter over an empty CtcModels is
 * enough. Matrices are written as probabilities, which are easier to read, and logOf turns them
 * into the log domain the spotter consumes.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

namespace tessaphone {
namespace {

using Matrix = std::vector<std::vector<float>>;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Takes the natural log of each entry, so every input probability must be above zero or the entry
// becomes minus infinity.
Matrix logOf(const Matrix& probabilities) {
    Matrix out = probabilities;
    for (auto& row : out)
        for (float& value : row)
            value = std::log(value);
    return out;
}

/// A spotter over a model set without models: enough for everything after the models ran.
CtcKeywordSpotter spotterWithBlank(int64_t blankId) {
    // A default CtcModels holds no loaded models; the callers below only reach code that works on
    // rows, or on empty audio, which returns before any model would run.
    return CtcKeywordSpotter(CtcModels{}, blankId);
}

// Weight and aliases stay unset, so the only inputs to spotting are the CTC ids and, when those
// are absent, the optional general token ids.
CustomVocabularyTerm termWithIds(std::string text, std::vector<int64_t> ctcIds,
                                 std::optional<std::vector<int64_t>> tokenIds = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::move(tokenIds),
                                std::move(ctcIds));
}

TEST(CtcKeywordSpotterDetectionTests, SpotsTermsInVocabularyOrderWithFramesAndTimes) {
    // Columns: ids 0, 1, 2 and the blank 3. "ab" (0 1) at frames 1-2 and again at 5-6, "c" (2) at frame 3.
    const float h = 0.91F, l = 0.03F;
    const Matrix matrix = logOf({{l, l, l, h},
                                 {h, l, l, l},
                                 {l, h, l, l},
                                 {l, l, h, l},
                                 {l, l, l, h},
                                 {h, l, l, l},
                                 {l, h, l, l},
                                 {l, l, l, h}});
    // With a minimum length of 2, the one-letter "c" is skipped even though its id fires, while
    // "cc", which has the same single id, is long enough and is found at frame 3.
    CustomVocabularyContext vocabulary;
    vocabulary.minTermLength = 2;
    // The last term has no CTC ids, only token ids {2}, and it is found at frame 3, so absent CTC
    // ids fall back to the token ids. "abc" has CTC ids that are present but empty and is skipped.
    vocabulary.terms = {
        termWithIds("ab", {0, 1}),
        termWithIds("c", {2}),                            // shorter than minTermLength: skipped
        termWithIds("abc", {}, std::vector<int64_t>{2}),  // empty CTC ids: skipped, no fallback
        termWithIds("cc", {2}),
        CustomVocabularyTerm("fallback", std::nullopt, std::nullopt, std::vector<int64_t>{2}),
    };
    const auto spotter = spotterWithBlank(3);
    const auto result = spotter.spotKeywordsFromLogProbs(matrix, 0.08, vocabulary, -2.0F);
    EXPECT_EQ(result.totalFrames, 8);
    // The matrix comes back unchanged in the result, so callers can inspect the rows that were
    // searched.
    EXPECT_EQ(result.logProbs, matrix);
    EXPECT_DOUBLE_EQ(result.frameDuration, 0.08);

    struct Expected {
        const char* text;
        int64_t start, end;
    };
    // End frames are exclusive: "ab" fills frames 1 and 2 and ends at 3. Times are frame times
    // 0.08. Detections follow vocabulary order, and repeats of a term follow time order.
    const Expected expected[] = {{"ab", 1, 3}, {"ab", 5, 7}, {"cc", 3, 4}, {"fallback", 3, 4}};
    ASSERT_EQ(result.detections.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& detection = result.detections[i];
        EXPECT_EQ(detection.term.text, expected[i].text);
        EXPECT_EQ(detection.startFrame, expected[i].start) << i;
        EXPECT_EQ(detection.endFrame, expected[i].end) << i;
        EXPECT_EQ(detection.totalFrames, 8);
        EXPECT_DOUBLE_EQ(detection.startTime, 0.08 * static_cast<double>(expected[i].start));
        EXPECT_DOUBLE_EQ(detection.endTime, 0.08 * static_cast<double>(expected[i].end));
    }
    // Although "ab" matched two frames, its score is log h, the per-frame value, rather than 2·log
    // h.
    EXPECT_NEAR(result.detections[0].score, std::log(h), 1e-5);
}

TEST(CtcKeywordSpotterDetectionTests, GivenThresholdRelaxesByOnePerIdBeyondThree) {
    // One frame per id, every id at probability e^-11 (the blank holds the rest): each occurrence scores
    // exactly -11 per id. With -10 given, ids beyond the third lower the bar by 1 each.
    const float p = std::exp(-11.0F);
    // Five frames over six columns: ids 0 to 4 and the blank at 5, which takes 1 − 5p so that each
    // row sums to one.
    Matrix matrix;
    for (int i = 0; i < 5; ++i) {
        std::vector<float> row(6, p);
        row[5] = 1 - 5 * p;
        matrix.push_back(row);
    }
    matrix = logOf(matrix);
    const struct {
        std::vector<int64_t> ids;
        std::optional<float> minScore;
        bool found;
    } cases[] = {
        {{0, 1}, -10.0F, false},                // threshold -10
        {{0, 1, 2}, -10.0F, false},             // -10: three ids are not relaxed
        {{0, 1, 2, 3}, -10.5F, true},           // -11.5
        {{0, 1, 2, 3}, -9.5F, false},           // -10.5
        {{0, 1, 2, 3, 4}, -9.5F, true},         // -11.5
        {{0, 1, 2, 3, 4}, -8.5F, false},        // -10.5
        {{0, 1, 2, 3, 4}, std::nullopt, true},  // -15 for every length
    };
    // Blank id 5 is the last column of the matrix above.
    const auto spotter = spotterWithBlank(5);
    for (const auto& c : cases) {
        CustomVocabularyContext vocabulary;
        vocabulary.terms = {termWithIds("term", c.ids)};
        // The frame duration only affects times, not whether a term is found; the cases differ
        // only in the number of ids and in the threshold.
        const auto result = spotter.spotKeywordsFromLogProbs(matrix, 0.04, vocabulary, c.minScore);
        EXPECT_EQ(!result.detections.empty(), c.found) << c.ids.size() << " ids";
    }
}

TEST(CtcKeywordSpotterDetectionTests, EmptyInputsGiveEmptyResults) {
    const auto spotter = spotterWithBlank(1);
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {termWithIds("abc", {0})};
    // With an empty matrix the given 0.08 is not used: the frame duration comes back as 0, with no
    // frames and no detections.
    const auto none = spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary);
    EXPECT_TRUE(none.detections.empty() && none.logProbs.empty());
    EXPECT_EQ(none.frameDuration, 0.0);
    EXPECT_EQ(none.totalFrames, 0);
    // No model runs for empty audio (this spotter has none).
    const auto silent = spotter.spotKeywordsWithLogProbs({}, vocabulary);
    EXPECT_TRUE(silent.logProbs.empty());
    EXPECT_EQ(silent.totalFrames, 0);

    const Matrix matrix = logOf({{0.5F, 0.5F}});
    // With no terms the rows still pass through and are counted, here as one frame.
    const auto noTerms = spotter.spotKeywordsFromLogProbs(matrix, 0.08, CustomVocabularyContext{});
    EXPECT_TRUE(noTerms.detections.empty());
    EXPECT_EQ(noTerms.logProbs, matrix);
    EXPECT_EQ(noTerms.totalFrames, 1);
}

// Writes the values by flat index in order; when no values are given, the array is left as
// constructed and only its shape matters.
std::shared_ptr<MLMultiArray> arrayOf(std::vector<int64_t> shape, MLMultiArrayDataType type,
                                      const std::vector<float>& values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (size_t i = 0; i < values.size(); ++i)
        array->setValue(static_cast<int64_t>(i), values[i]);
    return array;
}

TEST(CtcKeywordSpotterLogProbTests, BothOutputLayoutsGiveTheSameRowsThatSumToOne) {
    // Three frames over two classes: rank 3 is [1, T, V], rank 4 is [1, V, 1, T].
    const std::vector<float> byFrame{1, 2, 3, 4, -1, 5};
    const std::vector<float> byClass{1, 3, -1, 2, 4, 5};
    const auto spotter = spotterWithBlank(1);
    const Matrix rank3 =
        spotter.makeLogProbs(*arrayOf({1, 3, 2}, MLMultiArrayDataType::float32, byFrame), 1.0F, 0.0F);
    const Matrix rank4 =
        spotter.makeLogProbs(*arrayOf({1, 2, 1, 3}, MLMultiArrayDataType::float16, byClass), 1.0F, 0.0F);
    ASSERT_EQ(rank3.size(), 3U);
    for (size_t t = 0; t < 3; ++t) {
        ASSERT_EQ(rank3[t].size(), 2U);
        EXPECT_NEAR(std::exp(rank3[t][0]) + std::exp(rank3[t][1]), 1.0F, 1e-6);
        // Log-softmax subtracts the same normaliser from every entry in a row, so the difference
        // between the two columns equals the difference between the raw logits.
        EXPECT_NEAR(rank3[t][0] - rank3[t][1], byFrame[2 * t] - byFrame[2 * t + 1], 1e-5);
        for (size_t v = 0; v < 2; ++v)
            EXPECT_NEAR(rank3[t][v], rank4[t][v], 1e-5);
    }
    // The blank bias lowers the blank column after the softmax, without renormalising.
    const Matrix biased =
        spotter.makeLogProbs(*arrayOf({1, 3, 2}, MLMultiArrayDataType::float32, byFrame), 1.0F, 0.5F);
    // Column 1 is the blank here, since the spotter's blank id is 1; only that column drops by
    // 0.5, so the row no longer sums to one.
    EXPECT_NEAR(biased[0][1], rank3[0][1] - 0.5F, 1e-6);
    EXPECT_EQ(biased[0][0], rank3[0][0]);
    // The static form with blank 1, temperature 1 and bias 0.5, applied to the same three frames
    // as rows, matches the array path exactly.
    EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax({{1, 2}, {3, 4}, {-1, 5}}, 1, 1.0F, 0.5F), biased);
    // A temperature divides the scores first.
    EXPECT_NEAR(CtcKeywordSpotter::logSoftmax(std::vector<float>{0, 2}, 2.0F)[1],
                -std::log1p(std::exp(-1.0F)), 1e-6);
    // Empty scores give an empty row, and a rank-3 array with zero frames ([1, 0, 5]) gives no
    // rows.
    EXPECT_TRUE(CtcKeywordSpotter::logSoftmax({}, 1.0F).empty());
    EXPECT_TRUE(spotter.makeLogProbs(*arrayOf({1, 0, 5}, MLMultiArrayDataType::float32, {}), 1, 0).empty());
    try {
        // A rank-2 shape fits neither layout and is refused, with the shape in the message.
        spotter.makeLogProbs(*arrayOf({1, 2}, MLMultiArrayDataType::float32, {}), 1, 0);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unexpected CTC output rank: [1, 2]");
    }
}

TEST(CtcKeywordSpotterLogProbTests, TrimKeepsTheFramesThatCoverRealAudio) {
    const auto spotter = spotterWithBlank(0);
    // 188 rows is one full 15 s window; the single column is enough because trimming only counts
    // rows.
    const Matrix full(188, std::vector<float>{0.0F});
    const struct {
        int64_t samples;
        size_t kept;
    } cases[] = {{240000, 188}, {16000, 13}, {1, 1}, {0, 1}, {239999, 188}, {120000, 94}};
    for (const auto& c : cases)
        EXPECT_EQ(spotter.trimLogProbs(full, c.samples).size(), c.kept) << c.samples;
    EXPECT_TRUE(spotter.trimLogProbs({}, 100).empty());
}

TEST(CtcKeywordSpotterLogProbTests, EncoderInputNeedsAPositiveFrameCount) {
    auto features = arrayOf({1, 4, 7}, MLMultiArrayDataType::float32, {});
    // With no length given, mel_length is taken from the features' last dimension, here 7.
    const auto input = CtcKeywordSpotter::makeEncoderInput(features, std::nullopt);
    EXPECT_EQ(input->featureValue("mel_length")->multiArrayValue()->value(0), 7.0);
    EXPECT_EQ(input->featureValue("input_1")->multiArrayValue()->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(input->featureValue("input_1")->multiArrayValue()->value(0), 1.0);
    // The features array is passed in as the same object, not copied, so the pointers compare
    // equal.
    EXPECT_EQ(input->featureValue("melspectrogram_features")->multiArrayValue(), features);
    // Zero and negative lengths are both refused with the same ASRError.
    for (const std::optional<int64_t> length : {std::optional<int64_t>(0), std::optional<int64_t>(-3)}) {
        try {
            CtcKeywordSpotter::makeEncoderInput(features, length);
            FAIL();
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Invalid mel_length for CTC encoder input");
        }
    }
}

}  // namespace
}  // namespace tessaphone
