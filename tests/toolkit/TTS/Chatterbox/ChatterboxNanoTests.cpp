// Chatterbox Nano pieces without models: the tokenizer (normalisation, added tokens, merges file,
// faults, vocabulary check), the output capacities and the sampler.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

TEST(ChatterboxNanoTokenizerTest, PunctuationNormalisation) {
    // Empty text gets a fallback sentence while whitespace alone becomes empty; blanks, tabs and
    // newlines collapse to one space, the first letter is uppercased ("ß" becomes "SS"), a colon
    // turns into a comma, dashes into "-", curly quotes into straight ones, a space before a comma
    // is dropped, and a period is added unless the text ends in ?, !, - or a comma. The ellipsis
    // case keeps two spaces after its comma.
    const std::pair<std::string, std::string> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"hello   world", "Hello world."},
        {"wait\u2026 what", "Wait,  what."},
        {"Note: this", "Note, this."},
        {"Really?  ", "Really?"},
        {"   ", ""},
        {"\u00df is", "SS is."},
        {"a\t\nb", "A b."},
        {"x \u2014 y \u2013 z ,w", "X - y - z,w."},
        {"\u201Cq\u201D \u2018s\u2019", "\"q\" 's'."},
        {"end-", "End-"},
        {"end,", "End,"},
        {"Wow!", "Wow!"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

class ChatterboxNanoTokenizerFileTest : public ::testing::Test {
protected:
    // Writes the three files byte for byte, overwriting the previous ones, and builds a tokenizer
    // from them, so parse errors surface from this call.
    ChatterboxNanoTokenizer make(const std::string& vocab, const std::string& merges, const std::string& added) {
        std::ofstream(directory / "vocab.json", std::ios::binary) << vocab;
        std::ofstream(directory / "merges.txt", std::ios::binary) << merges;
        std::ofstream(directory / "added_tokens.json", std::ios::binary) << added;
        return {directory / "vocab.json", directory / "merges.txt", directory / "added_tokens.json"};
    }
    testing::TemporaryDirectory directory;
};

TEST_F(ChatterboxNanoTokenizerFileTest, EncodesWithAddedTokensAndMerges) {
    const std::string vocab = R"({"h": 0, "i": 1, "hi": 2, "\u0120": 3, "\u0120hi": 4, ".": 5})";
    // The comment line does not take a rank; the empty line is ignored.
    const std::string merges = "#version: 0.2\nh i\n\n\u0120 hi\n";
    const std::string added = R"({"[x]": 100, "[xy]": 101, "[START]": 102})";
    const auto tokenizer = make(vocab, merges, added);
    EXPECT_EQ(tokenizer.encode("hi hi."), (std::vector<int64_t>{2, 4, 5}));
    // The longer added token wins where both match; text around added tokens is encoded on its own.
    EXPECT_EQ(tokenizer.encode("[xy]hi[x]hi"), (std::vector<int64_t>{101, 2, 100, 2}));
    EXPECT_EQ(tokenizer.encode("[START]"), (std::vector<int64_t>{102}));
    EXPECT_TRUE(tokenizer.encode("").empty());
    EXPECT_TRUE(tokenizer.encode("\u00e9\u00e9").empty());  // characters outside the vocabulary give no ids
    // The first added token is the 7-byte "[START]", the longest of the three; longestEntryBytes
    // also gives 7, as no vocabulary entry is longer ("Ġhi" is 4 bytes in UTF-8).
    EXPECT_EQ(tokenizer.addedTokens().front().first.size(), 7u);
    EXPECT_EQ(tokenizer.longestEntryBytes(), 7);
    // The highest id is 102, so a bound of 103 accepts every entry.
    EXPECT_NO_THROW(tokenizer.validate(103));
}

TEST_F(ChatterboxNanoTokenizerFileTest, ValidationAndFaults) {
    const auto tokenizer = make(R"({"a": 5})", "", R"({"[s]": 9})");
    try {
        // Ids must lie below the bound: vocabulary id 5 against bound 5 fails, and what() puts the
        // malformed-asset prefix before the payload.
        tokenizer.validate(5);
        ADD_FAILURE();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: vocab id 5 for 'a' outside 0..<5");
    }
    try {
        // With bound 9 the vocabulary passes and the added token's id 9 is the first to fail.
        tokenizer.validate(9);
        ADD_FAILURE();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.payload(), "added-token id 9 for '[s]' outside 0..<9");
    }
    // Each fault is built with an empty merges file; ids must be JSON integers, so a string, 1.5
    // or null is refused as malformedAsset with the file named in the payload.
    const std::tuple<std::string, std::string, std::string> faults[] = {
        {"[1]", "{}", "vocab.json: not an object"},
        {R"({"a": "1"})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 1.5})", "{}", "vocab.json: non-integer id for 'a'"},
        {"{}", "[]", "added_tokens.json: not an object"},
        {"{}", R"({"[s]": null})", "added_tokens.json: non-integer id for '[s]'"},
    };
    for (const auto& [vocab, added, detail] : faults) {
        try {
            make(vocab, "", added);
            ADD_FAILURE() << detail;
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
            EXPECT_EQ(error.payload(), detail);
        }
    }
    // Unparseable JSON throws; the error type is not pinned here.
    EXPECT_ANY_THROW(make("{bad", "", "{}"));
}

TEST(ChatterboxNanoCapacityTest, FilesBucketsAndBudgets) {
    using Capacity = ChatterboxNanoOutputCapacity;
    EXPECT_EQ(flowTokenBucket(Capacity::standard), 500);
    EXPECT_EQ(melFrameBucket(Capacity::standard), 1000);
    EXPECT_EQ(flowTokenBucket(Capacity::extended), 1000);
    EXPECT_EQ(melFrameBucket(Capacity::extended), 2000);
    EXPECT_EQ(flowFile(Capacity::standard), "FlowMean-N500-fp16.mlmodelc");
    EXPECT_EQ(vocoderFile(Capacity::standard), "HiFT-T1000-fp16.mlmodelc");
    EXPECT_EQ(flowFile(Capacity::extended), "FlowMean-N1000-fp16.mlmodelc");
    EXPECT_EQ(vocoderFile(Capacity::extended), "HiFT-T2000-fp16.mlmodelc");
    // Budget = token bucket − prompt − 3, floored at 0: 500 − 150 − 3 = 347, 1000 − 150 − 3 = 847,
    // 500 − 0 − 3 = 497, while prompts of 497 or 500 leave 0 rather than a negative budget.
    const std::tuple<Capacity, int64_t, int64_t> budgets[] = {
        {Capacity::standard, 150, 347}, {Capacity::standard, 497, 0}, {Capacity::standard, 500, 0},
        {Capacity::standard, 0, 497},   {Capacity::extended, 150, 847},
    };
    for (const auto& [capacity, prompt, budget] : budgets) EXPECT_EQ(generationBudget(capacity, prompt), budget);
    // The extended required set names its own flow and vocoder files.
    const auto extended = ModelNames::ChatterboxNano::requiredModels(Capacity::extended);
    EXPECT_TRUE(extended.contains(std::string(flowFile(Capacity::extended))));
    EXPECT_TRUE(extended.contains(std::string(vocoderFile(Capacity::extended))));
    EXPECT_EQ(ChatterboxNanoConstants::layerElements, 1179648);
}

/// How often each id is drawn over `runs` seeds.
std::vector<int> histogram(const std::vector<float>& logits, const std::vector<int64_t>& history, float temperature,
                           int64_t topK, float topP, float penalty, int runs = 400) {
    // Each seed gets a fresh SplitMix64, so the counts repeat on every run and whole histograms
    // can be compared for equality.
    std::vector<int> counts(logits.size(), 0);
    for (int seed = 1; seed <= runs; ++seed) {
        SplitMix64 rng(static_cast<uint64_t>(seed));
        ++counts[static_cast<size_t>(
            ChatterboxNanoSynthesizer::sample(logits, history, temperature, topK, topP, penalty, rng))];
    }
    return counts;
}

TEST(ChatterboxNanoSamplerTest, StepsInOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    // Temperature at or below 0 leaves the logits as they are (not greedy); a small one sharpens.
    const auto unscaled = histogram({0, 1}, {}, 0.0f, 0, 1.0f, 1.0f);
    EXPECT_GT(unscaled[0], 60);
    EXPECT_EQ(histogram({0, 1}, {}, -2.0f, 0, 1.0f, 1.0f), unscaled);
    EXPECT_EQ(histogram({0, 1}, {}, 0.01f, 0, 1.0f, 1.0f)[0], 0);
    // Top-k keeps every logit equal to the threshold.
    const auto ties = histogram({5, 5, 5, 1}, {}, 1.0f, 1, 1.0f, 1.0f);
    EXPECT_EQ(ties[3], 0);
    for (int id = 0; id < 3; ++id) EXPECT_GT(ties[static_cast<size_t>(id)], 60);
    // topK 0 or at least the vocabulary size keeps everything.
    EXPECT_GT(histogram({1, 1, 1, 0}, {}, 1.0f, 4, 1.0f, 1.0f)[3], 20);
    EXPECT_GT(histogram({1, 1, 1, 0}, {}, 1.0f, 0, 1.0f, 1.0f)[3], 20);
    // Top-p keeps the smallest head that reaches it.
    EXPECT_EQ(histogram({3, 2, 1, 0}, {}, 1.0f, 0, 0.5f, 1.0f)[0], 400);
    const auto head = histogram({3, 2, 1, 0}, {}, 1.0f, 0, 0.8f, 1.0f);
    EXPECT_EQ(head[2] + head[3], 0);
    EXPECT_GT(head[1], 40);
    // The penalty divides positive and multiplies negative logits of history ids, once per id, and
    // leaves masked ones alone.
    EXPECT_EQ(histogram({-1, -1}, {0, 0, 0}, 1.0f, 0, 1.0f, 10.0f)[0], 0);
    // Id 0 falls from 4 to 0.004, a chance near 1 in 55 against id 1's untouched 4; id 2 is −inf
    // and stays masked.
    const auto penalised = histogram({4, 4, -inf}, {0, 2}, 1.0f, 0, 1.0f, 1000.0f);
    EXPECT_EQ(penalised[2], 0);
    EXPECT_LT(penalised[0], 20);
    // NaN takes no part.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both NaN ids are never drawn, so id 1 takes all 400 draws.
    EXPECT_EQ(histogram({nan, 0, nan}, {}, 0.8f, 1000, 0.95f, 1.2f)[1], 400);
}

TEST(ChatterboxNanoSamplerTest, OneDrawPerTokenAndNonFiniteLogits) {
    SplitMix64 rng(42);
    SplitMix64 reference(42);
    // One sample call must take exactly one value from the generator: the reference, advanced
    // once, then yields the same next value.
    ChatterboxNanoSynthesizer::sample({1, 2, 3}, {1}, 0.8f, 2, 0.9f, 1.2f, rng);
    reference.next();
    EXPECT_EQ(rng.next(), reference.next());
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // All-NaN logits and {−inf, +inf} are both refused; the trailing 7 is the step named in the
    // error.
    for (const auto& logits : {std::vector<float>{nan, nan}, std::vector<float>{-inf, inf}}) {
        try {
            ChatterboxNanoSynthesizer::sample(logits, {}, 0.8f, 1000, 0.95f, 1.2f, rng, 7);
            ADD_FAILURE();
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.payload(), "non-finite logits at step 7");
        }
    }
}

}  // namespace
}  // namespace tessaphone
