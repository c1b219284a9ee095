#include <gtest/gtest.h>

#include <map>

#include "textnorm/CustomRules.hpp"
#include "textnorm/Pretokenizer.hpp"
#include "textnorm/SpanSearch.hpp"
#include "textnorm/SpokenToWritten.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/WrittenToSpoken.hpp"

namespace {

using namespace wordshaper;

std::string rebuild(const std::vector<Pretoken>& tokens) {
    std::string out;
    for (const auto& t : tokens) push_detokenized(out, t.separator, t.text);
    return out;
}

TEST(Pretokenizer, CutsAndRebuildsSentences) {
    struct Case {
        const char* input;
        std::vector<Pretoken> tokens;
        const char* rebuilt;
    };
    const std::vector<Case> cases = {
        {"Hi, (there)!",
         {{"Hi", ""}, {",", ""}, {"(", " "}, {"there", ""}, {")", ""}, {"!", ""}},
         "Hi, (there)!"},
        {"...", {{".", ""}, {".", ""}, {".", ""}}, "..."},
        {"rock'n'roll", {{"rock", ""}, {"'", ""}, {"n", ""}, {"'", ""}, {"roll", ""}}, "rock'n'roll"},
        {"x)y", {{"x", ""}, {")", ""}, {"y", ""}}, "x) y"},
        {"\u2003 lead\t\ttrail \u3000", {{"lead", ""}, {"trail", " "}}, "lead trail"},
        {"3.14, \"quoted\"", {{"3.14", ""}, {",", ""}, {"\"", " "}, {"quoted", ""}, {"\"", ""}},
         "3.14, \"quoted\""},
        {"a\u2013b \u00A7", {{"a", ""}, {"\u2013", ""}, {"b", ""}, {"\u00A7", " "}}, "a\u2013 b \u00A7"},
        {"don't!", {{"don", ""}, {"'", ""}, {"t", ""}, {"!", ""}}, "don't!"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        const auto tokens = pretokenize(c.input);
        EXPECT_EQ(tokens, c.tokens) << c.input;
        EXPECT_EQ(rebuild(tokens), c.rebuilt) << c.input;
    }
}

// A fake chain: span texts mapped to (replacement, score); records what it was asked.
struct FakeChain {
    std::map<std::string, SpanResult> answers;
    mutable std::vector<std::string> asked;
    std::optional<SpanResult> operator()(std::string_view span, std::size_t) const {
        asked.emplace_back(span);
        const auto it = answers.find(std::string(span));
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

TEST(SpanSearch, KeepsTheLongestAcceptedSpan) {
    FakeChain chain;
    chain.answers = {{"one two three", {"123", 70}},
                     {"one two", {"12", 100}},
                     {"two three", {"23", 100}},
                     {"four", {"four", 90}},   // equal to the span: no change
                     {"five", {"  ", 90}},     // empty after trimming: no change
                     {"six", {" 6 ", 50}}};    // kept untrimmed
    EXPECT_EQ(span_search(" one two three four five six. ", 16, false, chain),
              "123 four five  6 .");
    // Spans are tried longest first from each position, and no longer than the limit.
    chain.asked.clear();
    EXPECT_EQ(span_search("one two three", 2, false, chain), "12 three");
    EXPECT_EQ(chain.asked.front(), "one two");
    chain.asked.clear();
    EXPECT_EQ(span_search("one two three", 0, false, chain), "one two three");  // 0 works as 1
    for (const auto& span : chain.asked) EXPECT_EQ(countWords(span), 1u) << span;
    EXPECT_EQ(span_search(" \t ", 16, false, chain), "");
    EXPECT_EQ(span_search("``a`` ```", 16, true, chain), "\"a\" \"`");
}

class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { clear_rules(); }
    void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, AddReplaceRemoveAndMatch) {
    add_rule("Open Paren", "(");
    add_rule("open paren", "[");
    EXPECT_EQ(rule_count(), 1u);
    EXPECT_EQ(custom_rules::parse("  OPEN PAREN "), "[");
    EXPECT_EQ(custom_rules::parse("open  paren"), std::nullopt);  // inner spacing must agree

    add_rule(" padded ", "P");  // stored with its spaces: never matches a trimmed span
    EXPECT_EQ(custom_rules::parse("padded"), std::nullopt);
    EXPECT_EQ(custom_rules::parse(" padded "), std::nullopt);
    EXPECT_FALSE(remove_rule("padded"));
    EXPECT_TRUE(remove_rule(" PADDED "));

    add_rule("ÉCOLE", "school");  // Unicode lower-casing on both sides
    EXPECT_EQ(custom_rules::parse("école"), "school");
    EXPECT_FALSE(remove_rule("nothing"));
    EXPECT_EQ(rule_count(), 2u);
    clear_rules();
    EXPECT_EQ(rule_count(), 0u);
}

TEST_F(CustomRules, DriveBothLevelsOfSpokenToWritten) {
    add_rule("nothing", "");
    add_rule("same", "same");
    add_rule("new line", "\n");
    add_rule("full stop", ".");
    // Expression level: an empty written form empties the text.
    EXPECT_EQ(normalize("  nothing "), "");
    // Sentence level: an empty or unchanged replacement is no change; others replace spans.
    EXPECT_EQ(normalize_sentence("say nothing the same full stop"), "say nothing the same .");
    // The rules are looked up per span in German, Spanish and French too, and first there.
    EXPECT_EQ(normalize_sentence_lang("full stop", "fr"), ".");
    EXPECT_EQ(normalize_with_lang("Full stop!", "de"), ". !");  // core recognised, mark kept
    EXPECT_EQ(normalize_with_lang("full stop", "zh"), "full stop");
}

TEST(SpokenToWritten, OptionsAndLanguageRouting) {
    EXPECT_EQ(normalize_with_options("  Second ", {std::nullopt, false, true}), "Second");
    EXPECT_EQ(normalize_sentence_with_options("a  b", {0, true, true}), "a b");
    const auto split = strip_trailing_punctuation(" done?! ");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, "done?");
    EXPECT_EQ(split->second, "!");
    EXPECT_EQ(strip_trailing_punctuation(" ... "), std::make_optional(std::pair<std::string, std::string>("..", ".")));
    EXPECT_EQ(strip_trailing_punctuation("!"), std::nullopt);
    EXPECT_EQ(strip_trailing_punctuation("wait\u2026"), std::make_optional(std::pair<std::string, std::string>("wait", "\u2026")));
    // Hindi: the eight precomposed nukta letters are decomposed before the rewriters run.
    EXPECT_EQ(normalize_with_lang(" \u0958\u095F ", "hi"), "\u0915\u093C\u092F\u093C");
    for (const char* code : {"EN", "eng", "", "e"}) {
        EXPECT_EQ(normalize_sentence_with_max_span_lang("x)y", code, 16), "x) y") << code;
        EXPECT_EQ(tn_normalize_sentence_with_max_span_lang("``x", code, 16), "\"x") << code;
        EXPECT_EQ(tn_normalize_lang(" x ", code), "x") << code;
    }
    EXPECT_EQ(normalize_sentence_with_max_span_lang(" ja  text ", "ja", 16), "ja  text");
}

}  // namespace
