#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Ids: 0 blank, 1 "▁the", 2 "▁cat", 3 "▁cap", 4 "s", 5 "▁hel", 6 "lo", 7 "▁world".
const TokenVocabulary& vocabulary() {
    static const TokenVocabulary pieces{{0, "<blank>"}, {1, "\xE2\x96\x81the"}, {2, "\xE2\x96\x81" "cat"},
                                        {3, "\xE2\x96\x81" "cap"}, {4, "s"}, {5, "\xE2\x96\x81hel"},
                                        {6, "lo"}, {7, "\xE2\x96\x81world"}};
    return pieces;
}

/// A frame of 8 natural-log probabilities: `best` gets `p`, the rest share what is left.
std::vector<float> frame(std::vector<std::pair<int, float>> probabilities) {
    std::vector<float> values(8, std::log(1e-6f));
    for (const auto& [id, p] : probabilities)
        values[static_cast<size_t>(id)] = std::log(p);
    return values;
}

std::shared_ptr<MLMultiArray> array(const std::vector<std::vector<float>>& frames, MLMultiArrayDataType type) {
    const auto width = static_cast<int64_t>(frames.front().size());
    auto result = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(frames.size()), width}, type);
    for (size_t t = 0; t < frames.size(); ++t)
        for (int64_t v = 0; v < width; ++v)
            result->setValue(static_cast<int64_t>(t) * width + v, frames[t][static_cast<size_t>(v)]);
    return result;
}

TEST(CtcDecodingTest, TokenIdsToText) {
    const struct {
        std::vector<int64_t> ids;
        const char* text;
    } cases[] = {
        {{5, 6, 7}, "hello world"},
        {{1}, "the"},
        {{99, 1, 42}, "the"},
        {{}, ""},
        {{2, 4}, "cats"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeCtcTokenIds(c.ids, vocabulary()), c.text);
    EXPECT_EQ(decodeCtcTokenIds({0, 1}, {{0, "a\t"}, {1, "\xE2\x96\x81\xE2\x96\x81 b \n"}}), "a\t   b \n");
}

TEST(CtcDecodingTest, GreedyCollapsesRepeatsAndDropsBlanks) {
    const auto a = frame({{2, 0.9f}}), blank = frame({{0, 0.9f}}), b = frame({{4, 0.9f}});
    const struct {
        const char* name;
        std::vector<std::vector<float>> frames;
        const char* text;
    } cases[] = {
        {"a a blank a", {a, a, blank, a}, "cat cat"},
        {"a a a", {a, a, a}, "cat"},
        {"blanks only", {blank, blank}, ""},
        {"a b a", {a, b, a}, "cats cat"},
        {"empty frame between repeats", {a, {}, a}, "cat"},
        {"ties take the lowest id", {std::vector<float>(8, 0.0f)}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctcGreedyDecode(c.frames, vocabulary(), 0), c.text) << c.name;
        if (std::none_of(c.frames.begin(), c.frames.end(), [](const auto& f) { return f.empty(); })) {
            for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16})
                EXPECT_EQ(ctcGreedyDecode(*array(c.frames, type), vocabulary(), 0), c.text) << c.name;
        }
    }
    // Frames of −∞ and NaN give id 0 in the array form (here not the blank).
    EXPECT_EQ(ctcGreedyDecode(*array({std::vector<float>(8, -inf), std::vector<float>(8, nan)}, MLMultiArrayDataType::float32),
                              vocabulary(), 3),
              "<blank>");
}

TEST(CtcDecodingTest, ArraysOfOtherLayoutsAreReadThroughTheirStridesOrRefused) {
    const std::vector<std::vector<float>> frames{frame({{5, 0.9f}}), frame({{6, 0.9f}}), frame({{7, 0.9f}})};
    // The frames [1, 3, 8] inside a padded storage of 10 values per frame.
    std::vector<float> storage(30, -100.0f);
    for (size_t t = 0; t < 3; ++t)
        std::copy(frames[t].begin(), frames[t].end(), storage.begin() + static_cast<std::ptrdiff_t>(t * 10));
    storage[8] = storage[18] = storage[28] = 100.0f;  // padding that must never be read
    MLMultiArray padded(storage.data(), {1, 3, 8}, MLMultiArrayDataType::float32, {30, 10, 1});
    EXPECT_EQ(ctcGreedyDecode(padded, vocabulary(), 0), "hello world");
    EXPECT_EQ(ctcBeamSearch(padded, vocabulary(), nullptr, 4, 0, 0, 0, 3), "hello world");

    MLMultiArray flat({3, 8}, MLMultiArrayDataType::float32);
    EXPECT_EQ(ctcGreedyDecode(flat, vocabulary(), 0), "");
    EXPECT_EQ(ctcBeamSearch(flat, vocabulary(), nullptr, 4, 0, 0, 0, 3), "");
    MLMultiArray integers({1, 3, 8}, MLMultiArrayDataType::int32);
    EXPECT_EQ(ctcGreedyDecode(integers, vocabulary(), 0), "");
    EXPECT_EQ(ctcBeamSearch(*array(frames, MLMultiArrayDataType::float16), vocabulary(), nullptr, 4, 0, 0, 0, 3),
              "hello world");
}

TEST(CtcDecodingTest, BeamSearchSumsPathsAndHandlesOddInput) {
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
    EXPECT_EQ(logAddExp(-inf, 2.0f), 2.0f);
    EXPECT_EQ(logAddExp(2.0f, -inf), 2.0f);

    // Greedy says blank for both frames; summed over its paths "cat" is likelier (0.36+0.24+0.24 > 0.16).
    const std::vector<std::vector<float>> split{frame({{0, 0.4f}, {2, 0.3f}, {3, 0.3f}}),
                                                frame({{0, 0.4f}, {2, 0.3f}, {3, 0.3f}})};
    EXPECT_EQ(ctcGreedyDecode(split, vocabulary(), 0), "");
    EXPECT_EQ(ctcBeamSearch(split, vocabulary(), nullptr, 8, 0, 0, 0, 7), "cat");

    const auto good = frame({{2, 0.9f}});
    const struct {
        const char* name;
        std::vector<std::vector<float>> frames;
        int64_t beamWidth, blankId, candidates;
        const char* text;
    } cases[] = {
        {"no frames", {}, 4, 0, 3, ""},
        {"empty first frame", {{}, good}, 4, 0, 3, ""},
        {"beam width 0", {good}, 0, 0, 3, ""},
        {"negative beam width", {good}, -3, 0, 3, ""},
        {"no candidates", {good}, 4, 0, 0, ""},
        {"negative candidates", {good}, 4, 0, -1, ""},
        {"blank outside the frame", {good, good}, 4, 99, 3, "cat"},
        {"a short frame reads its missing values as impossible", {good, {0.0f}}, 4, 0, 3, "cat"},
        {"more candidates than ids", {good}, 4, 0, 1000, "cat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary(), nullptr, c.beamWidth, 0, 0, c.blankId, c.candidates), c.text)
            << c.name;

    // A NaN score makes its extension's total NaN, which ranks after every number and is cut.
    auto withNaN = frame({{0, 0.1f}, {3, 0.8f}});
    withNaN[2] = nan;
    EXPECT_EQ(ctcBeamSearch({withNaN}, vocabulary(), nullptr, 2, 0, 0, 0, 7), "cap");
    // All totals NaN: still an answer, the same every time.
    const std::vector<std::vector<float>> allNaN{good, std::vector<float>(8, nan), good};
    EXPECT_EQ(ctcBeamSearch(allNaN, vocabulary(), nullptr, 4, 0, 0, 0, 3),
              ctcBeamSearch(allNaN, vocabulary(), nullptr, 4, 0, 0, 0, 3));
}

TEST(CtcDecodingTest, TheBigramModelFlipsANearTie) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / "lm.arpa";
    std::ofstream(file) << "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1.0\tthe\t-1.0\n-1.0\tcat\n-1.0\tcap\n"
                           "\\2-grams:\n-0.1\tthe cat\n\\end\\\n";
    const auto lm = ARPALanguageModel::load(file);
    // "the", then "cap" a little likelier than "cat".
    const std::vector<std::vector<float>> frames{frame({{1, 0.9f}}), frame({{0, 0.9f}}),
                                                 frame({{3, 0.5f}, {2, 0.45f}}), frame({{0, 0.9f}})};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), nullptr, 8, 1.0f, 0, 0, 4), "the cap");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), &lm, 8, 1.0f, 0, 0, 4), "the cat");
    // A single word is scored in the final step: the known word wins over the unknown one.
    const std::vector<std::vector<float>> single{frame({{7, 0.5f}, {2, 0.45f}})};
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), nullptr, 8, 1.0f, 0, 0, 4), "world");
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), &lm, 8, 1.0f, 0, 0, 4), "cat");
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), &lm, 8, 0.0f, 5.0f, 0, 4), "world");
}

}  // namespace
}  // namespace tessaphone
