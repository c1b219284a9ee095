#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "toolkit/Shared/TokenLanguageFilter.hpp"

namespace tessaphone {
namespace {

const std::unordered_map<int64_t, std::string> vocabulary = {
    {10, "\u043F\u0440\u0438"},  // three Cyrillic letters
    {11, "\u2581hello"},         // a word mark and five Latin letters
    {12, "\u2581"},              // the word mark alone
    {13, "\u03BA\u03B1\u03B9"},  // three Greek letters
    {14, "caf\u00E9"},
    {15, "42!"},
};

TEST(TokenLanguageFilterTest, PicksTheMostLikelyCandidateInTheScript) {
    struct Case {
        std::vector<int64_t> ids;
        std::vector<float> logits;
        Script script;
        std::optional<int64_t> tokenId;
        float probability;
    };
    const float e1 = std::exp(1.0f), e2 = std::exp(2.0f);
    const Case cases[] = {
        {{10, 11}, {2.0f, 1.0f}, Script::latin, 11, e1 / (e2 + e1)},
        {{10, 11}, {2.0f, 1.0f}, Script::cyrillic, 10, e2 / (e2 + e1)},
        {{13, 11}, {2.0f, 1.0f}, Script::greek, 13, e2 / (e2 + e1)},
        // A bare word mark passes any script.
        {{10, 12}, {3.0f, 1.0f}, Script::greek, 12, e1 / (std::exp(3.0f) + e1)},
        // Digits and ASCII punctuation pass every script; accented Latin passes latin.
        {{15, 14}, {0.0f, 1.0f}, Script::cyrillic, 15, 1.0f / (1.0f + e1)},
        {{15, 14}, {0.0f, 1.0f}, Script::latin, 14, e1 / (1.0f + e1)},
        // A candidate missing from the vocabulary is skipped but counts in the softmax.
        {{99, 11}, {2.0f, 1.0f}, Script::latin, 11, e1 / (e2 + e1)},
        // Equal logits: the earlier candidate stays.
        {{11, 14}, {1.0f, 1.0f}, Script::latin, 11, 0.5f},
        // Only the shorter list's length counts.
        {{11, 14}, {1.0f}, Script::latin, 11, 1.0f},
        // Non-finite logits give the winner probability 0.
        {{11, 10}, {1.0f, std::numeric_limits<float>::infinity()}, Script::latin, 11, 0.0f},
        {{11}, {std::numeric_limits<float>::quiet_NaN()}, Script::latin, 11, 0.0f},
        // Nothing qualifies.
        {{10, 13}, {1.0f, 2.0f}, Script::latin, std::nullopt, 0},
        {{}, {}, Script::latin, std::nullopt, 0},
        {{11}, {}, Script::latin, std::nullopt, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto choice = TokenLanguageFilter::filterTopK(c.ids, c.logits, vocabulary, c.script);
        ASSERT_EQ(choice.has_value(), c.tokenId.has_value()) << "case " << i;
        if (!choice) continue;
        EXPECT_EQ(choice->tokenId, *c.tokenId) << "case " << i;
        EXPECT_NEAR(choice->probability, c.probability, 1e-6) << "case " << i;
    }
}

TEST(LanguageTest, CodesScriptsAndOrder) {
    ASSERT_EQ(platform::allCases<Language>().size(), 28u);
    EXPECT_EQ(platform::allCases<Language>().front(), Language::english);
    EXPECT_EQ(platform::allCases<Language>().back(), Language::greek);
    for (Language language : platform::allCases<Language>()) {
        EXPECT_EQ(platform::fromRawValue<Language>(rawValue(language)), language) << rawValue(language);
    }
    EXPECT_EQ(rawValue(Language::slovenian), "sl");
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(script(Language::maltese), Script::latin);
    for (const char* code : {"EN", "", "en-US", "zh", "e"}) {
        EXPECT_FALSE(platform::fromRawValue<Language>(code).has_value()) << code;
    }
}

TEST(TokenLanguageFilterTest, ScriptRanges) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    const Case cases[] = {
        {"abc", true, false, false},
        {"123 !?", true, true, true},
        {"\u00E9t\u00E9", true, false, false},
        {"1\u0301", true, false, true},  // a combining acute lies in the Latin and Greek ranges
        {"\u0434\u0430", false, true, false},
        {"\u1F00\u03B1", false, false, true},
        {"\u4E2D", false, false, false},
        {"", true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

}  // namespace
}  // namespace tessaphone
