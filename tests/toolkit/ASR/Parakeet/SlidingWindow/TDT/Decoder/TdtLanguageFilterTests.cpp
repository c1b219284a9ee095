/*
 * Tests two static helpers of TdtDecoderV3 directly, with no models. tokenLanguageFilter may
 * replace a label by a top-K candidate whose vocabulary piece is in the requested language's
 * script. applyEnglishBlocklist replaces a blocklisted label by the best Latin candidate. Both
 * edit label and score in place. In these cases, a change sets the score to the chosen candidate's
 * softmax share over the given logits, and a case that changes nothing leaves both as passed in.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

namespace tessaphone {
namespace {

// Passed to every helper as the blank id; it has no vocabulary entry.
constexpr int64_t blank = 8192;

const std::unordered_map<int64_t, std::string> vocabulary = {
    {5, "\u2581hello"},               // Latin letters
    {6, "\u2581\u043F\u0440\u0438"},  // Cyrillic letters
    {7, "\u2581"},                    // the word mark alone
    {8, "caf\u00E9"},                 // accented Latin
    {9, "a1"},                        // an ASCII letter and a digit
    {10, "\u03BA\u03B1\u03B9"},       // Greek letters
    {42, "\u2581oui"},                // a Latin piece off the blocklist
    {506, "\u2581the"},               // blocklisted
    {1502, "\u2581and"},              // blocklisted
    {77, "\u2581\u0434\u0430"},       // Cyrillic, not Latin
};

TEST(TdtLanguageFilterTest, ScriptFilterRelabelsTokensOutsideTheLanguagesScript) {
    struct Case {
        const char* what;
        int64_t label;
        std::optional<Language> language;
        std::optional<std::vector<int64_t>> ids;
        std::optional<std::vector<float>> logits;
        int64_t expectedLabel;
        float expectedScore;  // NaN: unchanged (0.9)
    };
    // With logits 3 and 1, switching to the second candidate gives e^1/(e^3+e^1), about 0.12.
    const float e1 = std::exp(1.0f), e3 = std::exp(3.0f);
    const float unchanged = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"Latin word in Russian: the Cyrillic candidate wins", 5, Language::russian,
         std::vector<int64_t>{5, 6}, std::vector<float>{3.0f, 1.0f}, 6, e1 / (e3 + e1)},
        {"the bare word mark has an empty piece", 7, Language::russian, std::vector<int64_t>{7, 6},
         std::vector<float>{3.0f, 1.0f}, 7, unchanged},
        {"accented Latin matches English", 8, Language::english, std::vector<int64_t>{8, 6},
         std::vector<float>{3.0f, 1.0f}, 8, unchanged},
        {"an ASCII letter fails the Greek set", 9, Language::greek, std::vector<int64_t>{9, 10},
         std::vector<float>{3.0f, 1.0f}, 10, e1 / (e3 + e1)},
        {"no language, no change", 5, std::nullopt, std::vector<int64_t>{5, 6},
         std::vector<float>{3.0f, 1.0f}, 5, unchanged},
        {"no top-K outputs, no change", 5, Language::russian, std::nullopt, std::nullopt, 5, unchanged},
        {"no candidate in the script, no change", 5, Language::russian, std::vector<int64_t>{5, 8},
         std::vector<float>{3.0f, 1.0f}, 5, unchanged},
        {"a label missing from the vocabulary stays", 4000, Language::russian, std::vector<int64_t>{4000, 6},
         std::vector<float>{3.0f, 1.0f}, 4000, unchanged},
        {"the blank is never replaced", blank, Language::russian, std::vector<int64_t>{5, 6},
         std::vector<float>{3.0f, 1.0f}, blank, unchanged},
    };
    for (const auto& c : cases) {
        // Each case starts from a score of 0.9, so an unchanged score is easy to recognise.
        int64_t label = c.label;
        float score = 0.9f;
        TdtDecoderV3::tokenLanguageFilter(label, score, c.ids, c.logits, c.language, &vocabulary, blank);
        EXPECT_EQ(label, c.expectedLabel) << c.what;
        if (std::isnan(c.expectedScore)) {
            EXPECT_FLOAT_EQ(score, 0.9f) << c.what;
        } else {
            EXPECT_FLOAT_EQ(score, c.expectedScore) << c.what;
        }
    }
}

TEST(TdtLanguageFilterTest, FrenchBlocklistPicksTheBestLatinCandidate) {
    int64_t label = 506;
    float score = 0.8f;
    // 506 and 1502 are both blocklisted, so 42 wins despite the lowest logit. Its score is
    // e^1/(e^3+e^2.5+e^1), written with 3 subtracted from each logit, about 0.078.
    TdtDecoderV3::applyEnglishBlocklist(label, score, {506, 1502, 42}, {3.0f, 2.5f, 1.0f}, vocabulary, blank);
    EXPECT_EQ(label, 42);
    EXPECT_FLOAT_EQ(score, std::exp(1.0f - 3.0f) / (1.0f + std::exp(-0.5f) + std::exp(-2.0f)));

    // Every other candidate blocklisted, blank or outside Latin: nothing changes.
    label = 506;
    score = 0.8f;
    TdtDecoderV3::applyEnglishBlocklist(label, score, {506, 1502, blank, 77}, {3.0f, 2.5f, 2.0f, 1.0f},
                                        vocabulary, blank);
    EXPECT_EQ(label, 506);
    EXPECT_FLOAT_EQ(score, 0.8f);

    // A token off the blocklist, and the blank, are left alone.
    for (int64_t kept : {int64_t{42}, blank}) {
        label = kept;
        score = 0.8f;
        TdtDecoderV3::applyEnglishBlocklist(label, score, {506, 42}, {3.0f, 1.0f}, vocabulary, blank);
        EXPECT_EQ(label, kept);
    }
    // The blocklist holds 44 ids; 506 and 1502 are among them and 42 is not.
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
}

}  // namespace
}  // namespace tessaphone
