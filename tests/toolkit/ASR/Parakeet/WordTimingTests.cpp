/*
 * Checks how buildWordTimings groups token pieces into words, taking each word's start from its
 * first piece and its end from its last, and checks how a WordTiming goes to and from JSON.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "toolkit/ASR/Parakeet/WordTiming.hpp"

namespace tessaphone {
namespace {

// Token id 0 and confidence 1.0; only the text and times matter to word building.
TokenTiming token(const std::string& text, double start, double end) {
    return {text, 0, start, end, 1.0f};
}

TEST(WordTimingTest, BuildWordTimings) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    // A marker or a leading blank starts a word; an unmarked token joins the word before it. Exact
    // "<blank>", "<pad>" and empty tokens are skipped, while "<BLANK>" is joined as text. A lone
    // marker closes the word, so "lo" starts a new one. Blanks, tabs and the ideographic space are
    // trimmed but newlines are not, and a word that trims to nothing is dropped.
    const Case cases[] = {
        {"marked pieces start words",
         {token("▁Hel", 0.0, 0.1), token("lo", 0.1, 0.2), token("▁world", 0.3, 0.5)},
         {{"Hello", 0.0, 0.2}, {"world", 0.3, 0.5}}},
        {"a leading blank marks a word like the marker",
         {token(" Hel", 0.0, 0.1), token("lo", 0.1, 0.2), token(" world", 0.3, 0.5)},
         {{"Hello", 0.0, 0.2}, {"world", 0.3, 0.5}}},
        {"an unmarked first token still starts a word", {token("lo", 0.1, 0.2)}, {{"lo", 0.1, 0.2}}},
        {"blank and pad tokens change nothing",
         {token("▁Hel", 0.0, 0.1), token("<blank>", 0.1, 0.1), token("<pad>", 0.1, 0.1), token("", 0.1, 0.1),
          token("lo", 0.1, 0.2)},
         {{"Hello", 0.0, 0.2}}},
        {"only the exact special names are skipped",
         {token("▁a", 0.0, 0.1), token("<BLANK>", 0.1, 0.2)},
         {{"a<BLANK>", 0.0, 0.2}}},
        {"a lone marker ends the word; the next unmarked token starts afresh",
         {token("▁Hel", 0.0, 0.1), token("▁", 0.2, 0.3), token("lo", 0.4, 0.5)},
         {{"Hel", 0.0, 0.1}, {"lo", 0.4, 0.5}}},
        {"a blank and full stop starts a word; a bare full stop joins",
         {token("▁end", 0.0, 0.1), token(" .", 0.1, 0.2), token("▁yes", 0.3, 0.4), token(".", 0.4, 0.5)},
         {{"end", 0.0, 0.1}, {".", 0.1, 0.2}, {"yes.", 0.3, 0.5}}},
        {"a word of blanks is dropped", {token("▁ ", 0.0, 0.1), token("\t", 0.1, 0.2)}, {}},
        {"blanks and tabs are trimmed, line breaks are kept",
         {token("▁\tok\u3000", 0.0, 0.1), token("▁line\n", 0.2, 0.3)},
         {{"ok", 0.0, 0.1}, {"line\n", 0.2, 0.3}}},
        {"no tokens", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
    }
}

// ordered_json keeps the declared key order, so the dump shows word, startTime, endTime; removing
// any one key makes get throw.
TEST(WordTimingTest, JsonKeysInOrderAndAllRequired) {
    const WordTiming word{"hello", 0.25, 0.5};
    const nlohmann::ordered_json json = word;
    EXPECT_EQ(json.dump(), R"({"word":"hello","startTime":0.25,"endTime":0.5})");
    EXPECT_EQ(nlohmann::json(word).get<WordTiming>(), word);
    for (const char* key : {"word", "startTime", "endTime"}) {
        nlohmann::json partial = word;
        partial.erase(key);
        EXPECT_THROW(partial.get<WordTiming>(), nlohmann::json::exception) << key;
    }
}

}  // namespace
}  // namespace tessaphone
