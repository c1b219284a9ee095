// The multilingual model's metadata: independent keys with their defaults, and the prompt lookup.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

namespace tessaphone {
namespace {

// Overwrites metadata.json in the temporary directory with the given text and reads a
// configuration from it.
class NemotronMultilingualStreamingConfigTest : public ::testing::Test {
protected:
    NemotronMultilingualStreamingConfig read(const std::string& text) {
        const auto file = directory_.path() / "metadata.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return NemotronMultilingualStreamingConfig(file);
    }

    testing::TemporaryDirectory directory_;
};

TEST_F(NemotronMultilingualStreamingConfigTest, AnEmptyObjectGivesTheBuiltInDefaults) {
    const NemotronMultilingualStreamingConfig defaults;
    // An empty object reads as equal to a default-constructed configuration.
    EXPECT_EQ(read("{}"), defaults);
    EXPECT_EQ(defaults.chunkMelFrames(), 112);
    // The defaults hang together: 112 mel frames give 1120 ms, 1120 ms at 16 samples per ms give
    // 17920 samples, and 112 plus the default pre-encode cache of 9 gives 121 total frames.
    EXPECT_EQ(defaults.chunkMs(), 1120);
    EXPECT_EQ(defaults.totalMelFrames(), 121);
    EXPECT_EQ(defaults.chunkSamples(), 17920);
    // The blank index defaults to the vocabulary size.
    EXPECT_EQ(defaults.vocabSize(), 13087);
    EXPECT_EQ(defaults.blankIdx(), 13087);
    EXPECT_EQ(defaults.cacheChannelShape(), (std::vector<int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(defaults.numPrompts(), 128);
    EXPECT_EQ(defaults.defaultPromptId(), 101);
    EXPECT_EQ(defaults.promptDictionary(), (std::map<std::string, int64_t>{{"auto", 101}}));
    EXPECT_TRUE(defaults.langTagTokenIds().empty());
}

// For 56 mel frames alone: 560 ms, 56 + 9 = 65 total frames and 8960 samples; the other rows show
// which values follow a key read earlier and which keep their own default.
TEST_F(NemotronMultilingualStreamingConfigTest, KeysFallBackOnTheirOwnSomeOnValuesReadBefore) {
    struct Case {
        const char* json;
        int64_t chunkMs, preEncodeCache, totalMelFrames, chunkSamples, blankIdx, sampleRate;
    };
    const Case cases[] = {
        {R"({"chunk_mel_frames": 56})", 560, 9, 65, 8960, 13087, 16000},
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 5})", 560, 5, 65, 8960, 13087, 16000},
        {R"({"chunk_mel_frames": 56, "chunk_ms": 600, "total_mel_frames": 70})", 600, 9, 70, 8960, 13087, 16000},
        {R"({"vocab_size": 1024})", 1120, 9, 121, 17920, 1024, 16000},
        {R"({"vocab_size": 1024, "blank_idx": 0})", 1120, 9, 121, 17920, 0, 16000},
        {R"({"blank_idx": "x"})", 1120, 9, 121, 17920, 13087, 16000},
        {R"({"vocab_size": 1024.5, "blank_idx": "x"})", 1120, 9, 121, 17920, 13087, 16000},
        {R"({"sample_rate": 16000.5})", 1120, 9, 121, 17920, 13087, 16000},
        {R"({"sample_rate": 48000})", 1120, 9, 121, 17920, 13087, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto config = read(c.json);
        EXPECT_EQ(config.chunkMs(), c.chunkMs);
        EXPECT_EQ(config.preEncodeCache(), c.preEncodeCache);
        EXPECT_EQ(config.totalMelFrames(), c.totalMelFrames);
        EXPECT_EQ(config.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(config.blankIdx(), c.blankIdx);
        EXPECT_EQ(config.sampleRate(), c.sampleRate);
    }
}

TEST_F(NemotronMultilingualStreamingConfigTest, TablesAndSetsTakeTheirDefaultWhenOneElementIsWrong) {
    // Duplicate tag ids collapse into the set.
    EXPECT_EQ(read(R"({"lang_tag_token_ids": [5, 5, 7]})").langTagTokenIds(), (std::set<int64_t>{5, 7}));
    EXPECT_TRUE(read(R"({"lang_tag_token_ids": "5"})").langTagTokenIds().empty());
    // One wrong element throws away the whole list, not just that element.
    EXPECT_TRUE(read(R"({"lang_tag_token_ids": [5, "7"]})").langTagTokenIds().empty());
    EXPECT_EQ(read(R"({"prompt_dictionary": {"en": 1, "de": 2}})").promptDictionary(),
              (std::map<std::string, int64_t>{{"en", 1}, {"de", 2}}));
    EXPECT_EQ(read(R"({"prompt_dictionary": {"en": 1, "de": 2.5}})").promptDictionary(),
              (std::map<std::string, int64_t>{{"auto", 101}}));
    // The whole shape falls back to its default because of one string element.
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 2, "3"]})").cacheTimeShape(), (std::vector<int64_t>{1, 24, 1024, 8}));
    // Nothing is compared: a prompt id beyond the prompt count and a blank inside the vocabulary stay.
    const auto odd = read(R"({"num_prompts": 2, "default_prompt_id": 7, "vocab_size": 10, "blank_idx": 3})");
    EXPECT_EQ(odd.defaultPromptId(), 7);
    EXPECT_EQ(odd.blankIdx(), 3);
}

TEST_F(NemotronMultilingualStreamingConfigTest, OnlyAJsonObjectIsAConfiguration) {
    try {
        // A JSON array is rejected with ASRError and this exact message.
        read("[1]");
        FAIL() << "an array was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid multilingual metadata.json format");
    }
    EXPECT_ANY_THROW(read("{"));
    // Malformed JSON and a missing file throw as well, of whatever type.
    EXPECT_ANY_THROW(NemotronMultilingualStreamingConfig(directory_.path() / "absent.json"));
}

TEST_F(NemotronMultilingualStreamingConfigTest, PromptLookupTriesTheCodeThenItsNormalisedForms) {
    const auto config = read(R"({"default_prompt_id": 0, "prompt_dictionary": {"en-US": 1, "en": 2, "de": 3}})");
    // Underscores and case differences still find en-US; an unknown region falls back to the
    // language (de-AT to de); stray leading or trailing hyphens are ignored; anything unmatched,
    // empty or absent gives the default prompt id 0.
    const std::pair<std::optional<std::string_view>, int64_t> cases[] = {
        {"en-US", 1}, {"en_US", 1}, {"en-us", 1}, {"EN", 2},   {"de-AT", 3}, {"fr", 0},    {std::nullopt, 0},
        {"", 0},      {"-", 0},     {"-en-US", 1}, {"en-", 2}, {"--de", 3},  {"en--US", 2}, {"EN_us", 1},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code.value_or("(none)"));
        EXPECT_EQ(config.promptId(code), expected);
    }
    // zh_hant finds nothing although zh-Hant is a key, while zh-hant-tw finds zh-HANT-TW, so
    // matching does not simply ignore case.
    const auto hant = read(R"({"default_prompt_id": 0, "prompt_dictionary": {"zh-Hant": 9, "zh-HANT-TW": 8}})");
    EXPECT_EQ(hant.promptId("zh-Hant"), 9);
    EXPECT_EQ(hant.promptId("zh_hant"), 0);
    EXPECT_EQ(hant.promptId("zh-hant-tw"), 8);
}

}  // namespace
}  // namespace tessaphone
