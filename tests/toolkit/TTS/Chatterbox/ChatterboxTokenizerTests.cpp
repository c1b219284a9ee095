// The Chatterbox text tokenizer and the engine's messages: punctuation normalisation, language tags,
// added-token split, scalar BPE, file faults and the vocabulary check.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

// Empty input becomes a fixed sentence and whitespace alone becomes ".". A first lower-case letter
// is capitalised only when it opens the text, so "  hello" stays lower-case. "..." becomes ",",
// and whitespace runs collapse while the double space after the ellipsis stays. Colons, semicolons
// and dashes map as shown, and curly quotes become straight. Input already ending in a full stop,
// a fullwidth mark, "?", "-" or "," gets no "." added.
TEST(ChatterboxTokenizerTest, PunctuationNormalisation) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello world", "Hello world."},
        {"  hello", "hello."},
        {"Wait... what", "Wait,  what."},
        {"Wait...", "Wait,"},
        {"a\t\tb\nc", "A b c."},
        {"Say: yes; no \u2014 maybe \u2013 so - it", "Say, yes,  no - maybe - so, it."},
        {"\u201Cquoted\u201D \u2018single\u2019", "\"quoted\" 'single'."},
        {"word ,next", "Word,next."},
        {"\u00e9t\u00e9", "\u00c9t\u00e9."},
        {"\u4f60\u597d\u3002", "\u4f60\u597d\u3002"},
        {"Hey\uFF01", "Hey\uFF01"},
        {"Really?", "Really?"},
        {"ends with dash-", "Ends with dash-"},
        {"trailing   ", "Trailing."},
    };
    // The input is streamed so a failing case shows which one.
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(input), expected) << input;
}

// Writes tokenizer.json into a temporary directory and maps construction or validation faults to
// their payload.
class ChatterboxTokenizerFileTest : public ::testing::Test {
protected:
    fs::path write(const std::string& json) {
        const auto path = directory_ / "tokenizer.json";
        std::ofstream(path, std::ios::binary) << json;
        return path;
    }
    // A negative `rows` skips validate, so only the file's own faults are checked.
    std::string detail(const std::string& json, int64_t rows = -1) {
        try {
            const ChatterboxTokenizer tokenizer(write(json));
            if (rows >= 0) tokenizer.validate(rows);
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
            return error.payload();
        }
        return "accepted";
    }
    testing::TemporaryDirectory directory_;
};

// "[e" (id 9) is a prefix of "[en]" to test longest-first matching. Merges mix the string form "t
// h", the array form ["th","e"] and a bare number. The highest id is 19, for 'er'.
const std::string sample = R"({
  "added_tokens": [
    {"id": 2, "content": "[SPACE]"}, {"id": 3, "content": "[en]"}, {"id": 9, "content": "[e"},
    {"id": 4, "content": "[fr]"}],
  "model": {"vocab": {"[UNK]": 1, "[SPACE]": 2, "[en]": 3, "[fr]": 4, "h": 10, "i": 11, "t": 12,
                      "e": 13, "r": 14, "th": 15, "the": 16, "[": 17, "!": 18, "er": 19, "[e": 9},
            "merges": ["t h", ["th", "e"], 5, "e r"]}
})";

// In "there", t h merges first, then th e gives "the" (16). That leaves r e, and "e r" never
// applies because the e it needs went into "the"; hence 16, 14, 13. The language "EN" is
// lower-cased to the tag [en] (3), and the space becomes [SPACE] (2).
TEST_F(ChatterboxTokenizerFileTest, EncodesTagsSpacesAndMergedWords) {
    const ChatterboxTokenizer tokenizer(write(sample));
    // '[en]hi[SPACE]there': the tag, h i (no merge), space, then th+e and e+r merges by rank.
    EXPECT_EQ(tokenizer.encode("Hi there", "EN"), (std::vector<int64_t>{3, 10, 11, 2, 16, 14, 13}));
    // A "[" that begins no added token stays text, inside its punctuation run; unknown scalars are [UNK].
    EXPECT_EQ(tokenizer.encode("[x", "fr"), (std::vector<int64_t>{4, 17, 1}));
    // Both "[" and "!" are plain vocab entries, so they encode as 17 and 18.
    EXPECT_EQ(tokenizer.encode("[!", "fr"), (std::vector<int64_t>{4, 17, 18}));
    // Longest added token first: "[en]" wins over "[e".
    EXPECT_EQ(tokenizer.addedTokens().front().first, "[SPACE]");
    // "[e[en]" splits into "[e" (9) then "[en]" (3).
    EXPECT_EQ(tokenizer.encode("[e[en]", "fr"), (std::vector<int64_t>{4, 9, 3}));
    // Lower-casing then NFKD: an accented capital splits into its letter and a mark.
    EXPECT_EQ(tokenizer.encode("\u00c9", "fr"), (std::vector<int64_t>{4, 13, 1}));
    EXPECT_EQ(tokenizer.unkId(), 1);
}

TEST_F(ChatterboxTokenizerFileTest, FileFaultsAndVocabularyCheck) {
    EXPECT_EQ(detail(R"({"model": {}})"), "tokenizer json missing model.vocab");
    // A top-level array has no model.vocab either.
    EXPECT_EQ(detail(R"([1])"), "tokenizer json missing model.vocab");
    EXPECT_EQ(detail(R"({"model": {"vocab": {"a": 1.5}}})"), "tokenizer json: non-integer id for vocab entry 'a'");
    EXPECT_EQ(detail(R"({"model": {"vocab": {"a": 1}}, "added_tokens": [{"content": "x"}]})"),
              "tokenizer json: malformed added_tokens entry");
    // An added_tokens value that is not an array is ignored rather than refused.
    EXPECT_EQ(detail(R"({"model": {"vocab": {"a": 1}}, "added_tokens": "none"})"), "accepted");
    // Unparseable JSON throws some std::exception, not necessarily a ChatterboxError.
    EXPECT_THROW(ChatterboxTokenizer(write("{not json")), std::exception);
    // Id 19 needs at least 20 rows, so 19 rows name 'er'.
    EXPECT_EQ(detail(sample, 20), "accepted");
    EXPECT_EQ(detail(sample, 19), "tokenizer vocab id 19 for 'er' outside 0..<19");
    EXPECT_EQ(detail(R"({"model": {"vocab": {"a": 1}}, "added_tokens": [{"content": "[x]", "id": 5}]})", 3),
              "tokenizer added-token id 5 for '[x]' outside 0..<3");
    // The vocab has no "[UNK]" entry, and the id checked is 1, which lies outside 0..<1.
    EXPECT_EQ(detail(R"({"model": {"vocab": {"a": 0}}})", 1), "tokenizer [UNK] id 1 out of range");
}

TEST(ChatterboxErrorTest, Messages) {
    EXPECT_EQ(std::string(ChatterboxError::unsupportedLanguage("zh").what()),
              "Chatterbox language 'zh' is not supported by the Tarvic frontend yet (needs language-specific text "
              "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr");
    EXPECT_EQ(std::string(ChatterboxError::textTooLong(221, 220).what()),
              "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
              "conditioning); split the text");
    EXPECT_EQ(std::string(ChatterboxError::generationTooLong(351, 350).what()),
              "Generated 351 speech tokens but the usable budget is 350 \u2248 14.0 s of audio (the flow bucket minus "
              "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)");
    // The seconds figure matches tokens / 25 rounded to one decimal: 350 gives 14.0, 466 gives
    // 18.64 shown as 18.6, and 500 gives 20.0.
    EXPECT_NE(std::string(ChatterboxError::generationTooLong(1, 0).what()).find("\u2248 0.0 s"), std::string::npos);
    EXPECT_NE(std::string(ChatterboxError::generationTooLong(1, 466).what()).find("\u2248 18.6 s"), std::string::npos);
    EXPECT_NE(std::string(ChatterboxError::generationTooLong(1, 500).what()).find("\u2248 20.0 s"), std::string::npos);
    EXPECT_EQ(std::string(ChatterboxError::processingFailed("models unavailable").what()),
              "Chatterbox synthesis failed: models unavailable");
    EXPECT_EQ(std::string(ChatterboxError::downloadFailed("x").what()), "Chatterbox download failed: x");
    EXPECT_EQ(std::string(ChatterboxError::modelNotFound("x").what()), "Chatterbox model not found: x");
    // Eighteen, the same count as the codes listed in the unsupported-language message.
    EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18u);
    EXPECT_EQ(ChatterboxConstants::layerElements, 2097152);
}

}  // namespace
}  // namespace tessaphone
