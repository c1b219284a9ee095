/*
 * Tests TextNormalizer through its shared instance. It covers masking symbol names used as
 * ordinary words with private-use placeholders and restoring them, applying added rules and the
 * library's text normalisation, and rewriting a recognition result. It also checks what comes back
 * for text the library cannot take.
 */
#include <gtest/gtest.h>

#include "toolkit/ITN/TextNormalizer.hpp"

namespace {

using tessaphone::ASRResult;
using tessaphone::TextNormalizer;

class TextNormalizerTest : public ::testing::Test {
protected:
    // The instance is shared across tests, so its rules are cleared before and after each test to
    // keep one test's rules out of the next.
    void SetUp() override { normalizer.clearRules(); }
    void TearDown() override { normalizer.clearRules(); }
    const TextNormalizer& normalizer = TextNormalizer::shared();
};

TEST_F(TextNormalizerTest, MasksSymbolNamesUsedAsWords) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const std::vector<Case> cases = {
        {"the period ended", "the \uE000 ended"},
        {"they want to dash off", "they want to \uE000 off"},
        {"five percent", "five percent"},                 // a number beside: kept
        {"hello period", "hello period"},                 // no class: kept
        {"period", "period"},                             // one word: kept
        {"the period, then", "the period, then"},         // punctuation attached: kept
        {"no  candidates   here", "no  candidates   here"},  // untouched, spacing included
        {"a  dot and  a pipe", "a \uE000 and a \uE001"},    // joined with single spaces
        // A repeated word is classed where it stands: only the first follows a determiner.
        {"the period ended period", "the \uE000 ended period"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextNormalizer::maskAmbiguousWords(c.text).text, c.masked) << c.text;
    }
    // Each masked word takes the next free placeholder starting at U+E000, and restore keeps the
    // word's own case. A placeholder may appear any number of times in the text being restored.
    const auto two = TextNormalizer::maskAmbiguousWords("the Dot and the Slash");
    ASSERT_EQ(two.restore.size(), 2u);
    EXPECT_EQ(two.restore.at(0xE000), "Dot");
    EXPECT_EQ(two.restore.at(0xE001), "Slash");
    EXPECT_EQ(TextNormalizer::restore("\uE001 x \uE000\uE000", two.restore), "Slash x DotDot");
}

TEST_F(TextNormalizerTest, SkipsPlaceholdersTheTextAlreadyHolds) {
    // Placeholders already present are skipped: U+E000 and U+E001 are taken, so the two words
    // become U+E002 and U+E003.
    const auto masked = TextNormalizer::maskAmbiguousWords("\uE000 the dot \uE001 the dash");
    EXPECT_EQ(masked.text, "\uE000 the \uE002 \uE001 the \uE003");
    EXPECT_EQ(masked.restore.at(0xE002), "dot");
    EXPECT_EQ(masked.restore.at(0xE003), "dash");
    // With every placeholder taken nothing is masked.
    std::string full = "the dot";
    // Appends every code point of U+E000..U+F8FF, each hand-encoded as three UTF-8 bytes; U+E000
    // becomes 0xEE 0x80 0x80.
    for (char32_t c = 0xE000; c <= 0xF8FF; ++c) {
        full.push_back(' ');
        std::string s;
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
        full += s;
    }
    const auto none = TextNormalizer::maskAmbiguousWords(full);
    EXPECT_EQ(none.text, full);
    EXPECT_TRUE(none.restore.empty());
}

TEST_F(TextNormalizerTest, NormalisesThroughTheLibraryAndRestores) {
    normalizer.addRule("period", ".");
    normalizer.addRule("open paren", "(");
    EXPECT_EQ(normalizer.ruleCount(), 2);
    // The first 'period' follows 'the' and is masked, so the rule rewrites only the last one. A
    // lone 'period' is not masked and is rewritten.
    EXPECT_EQ(normalizer.normalizeSentence("the period ended period"), "the period ended .");
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    // The two-word rule is applied only when the second argument is 2.
    EXPECT_EQ(normalizer.normalizeSentence("say open paren now", 1), "say open paren now");
    EXPECT_EQ(normalizer.normalizeSentence("say open paren now", 2), "say ( now");
    // normalize ignores case and the spaces around the whole text.
    EXPECT_EQ(normalizer.normalize("  Open Paren "), "(");
    EXPECT_EQ(normalizer.tnNormalize(" Dr. "), "doctor");
    EXPECT_EQ(normalizer.tnNormalizeSentence("Ask Dr. Who"), "Ask doctor Who");
    // A NUL makes the library unreachable for that text: it comes back as it was.
    const std::string withNul("open paren\0period", 17);
    EXPECT_EQ(normalizer.normalizeSentence(withNul), withNul);
    EXPECT_EQ(normalizer.normalize(withNul), withNul);
    // Text the library refuses (not UTF-8) comes back unmasked and unchanged.
    EXPECT_EQ(normalizer.normalizeSentence("the dot \xFF"), "the dot \xFF");
    // Rule removal ignores case and returns false once the rule is gone.
    EXPECT_TRUE(normalizer.removeRule("PERIOD"));
    EXPECT_FALSE(normalizer.removeRule("period"));
    EXPECT_EQ(normalizer.version(), "0.3.0");
    EXPECT_TRUE(normalizer.isNativeAvailable);
}

TEST_F(TextNormalizerTest, NormalisesARecognitionResult) {
    normalizer.addRule("question mark", "?");
    ASRResult result{"is it the dot question mark", 0.9F, 2.0, 0.1};
    result.tokenTimings = std::vector<tessaphone::TokenTiming>{};
    result.performanceMetrics = tessaphone::ASRPerformanceMetrics{};
    result.ctcAppliedTerms = std::vector<std::string>{"dot"};
    // A changed text keeps confidence, timings and applied terms but drops the performance
    // metrics.
    const ASRResult changed = normalizer.normalize(result);
    EXPECT_EQ(changed.text, "is it the dot ?");
    EXPECT_EQ(changed.confidence, result.confidence);
    EXPECT_EQ(changed.tokenTimings, result.tokenTimings);
    EXPECT_EQ(changed.ctcAppliedTerms, result.ctcAppliedTerms);
    EXPECT_EQ(changed.performanceMetrics, std::nullopt);
    // Nothing to change: the very same result, metrics included.
    ASRResult plain{"nothing here", 0.5F, 1.0, 0.1};
    plain.performanceMetrics = tessaphone::ASRPerformanceMetrics{};
    EXPECT_EQ(normalizer.normalize(plain), plain);
}

}  // namespace
