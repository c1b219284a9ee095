/*
 * Tests erhua detection and merging, and the two tone sandhi passes, on syllable lists built from
 * compact text like "bu4 bu4". run parses that text into syllables and written prints them back,
 * so each case reads as an input and an expected output. MandarinToneSandhi::apply works on a flat
 * run, while MandarinToneSandhiPOS::apply also takes word spans and part-of-speech tags.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace tessaphone {
namespace {

using MandarinPinyinNormalizer::Syllable;

// "bu4 bu4" style text to syllables; a trailing "r" after the digit marks an erhua suffix.
std::vector<Syllable> run(const std::string& text) {
    // Tokens are split on single spaces. Each ends in a tone digit, optionally followed by r, and
    // the base is everything before the digit.
    std::vector<Syllable> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string token = text.substr(start, end - start);
        // The r counts as the marker only when it follows a digit in a token of more than two
        // characters. So er5r sets the marker, while er5 has no marker to strip.
        const bool suffix = token.back() == 'r' && token.size() > 2 && isdigit(static_cast<unsigned char>(token[token.size() - 2]));
        if (suffix) token.pop_back();
        // The fourth field is set from the marker, and the third is always false here.
        out.push_back(Syllable{token.substr(0, token.size() - 1), token.back() - '0', false, suffix});
        start = end + 1;
    }
    return out;
}

std::string written(const std::vector<Syllable>& syllables) {
    std::string out;
    for (const auto& s : syllables) {
        if (!out.empty()) out += ' ';
        // A syllable with its erhua flag set prints as base and tone followed by +er.
        out += s.base + std::to_string(s.tone) + (s.erhua ? "+er" : "");
    }
    return out;
}

TEST(MandarinErhuaTests, IsSuffix) {
    using platform::text::characterStrings;
    const struct {
        const char* word;
        const char* preceding;
        bool expected;
    } cases[] = {
        {"女儿", "", false}, {"小院儿", "", true}, {"小婴幼儿", "", false}, {"一点儿", "", true},
        {"兒", "花", false}, {"儿", "", false},    {"儿", "一点", true},    {"", "", false},
        {"你好", "", false}, {"媳妇兒", "", true}, {"好孩儿", "", true},    {"儿", "我的猫", false},
    };
    // isSuffix looks at the word and the characters before it. A lone 儿 counts after 一点 but not
    // after nothing or after 我的猫, and empty input gives false.
    for (const auto& c : cases) {
        EXPECT_EQ(MandarinErhua::isSuffix(characterStrings(c.word), characterStrings(c.preceding)), c.expected)
            << c.word << " after " << c.preceding;
    }
}

TEST(MandarinErhuaTests, Merge) {
    const std::pair<std::string, std::string> cases[] = {
        {"hua1 er5r", "hua1+er"},
        {"er2 er5r", "er2 er5"},
        {"hua1 er5", "hua1 er5"},
        {"a1 er5r b3 er2r", "a1+er b3+er"},
        {"er5r", "er5"},
        {"hua1 er5r er5r", "hua1+er er5"},
    };
    // merge folds a marked er into the syllable before it, which then prints with +er. A marked er
    // at the start of the list, or right after another er, stays as er5 and loses the marker.
    for (const auto& [input, expected] : cases) {
        auto syllables = run(input);
        MandarinErhua::merge(syllables);
        EXPECT_EQ(written(syllables), expected) << input;
    }
}

TEST(MandarinToneSandhiTests, FlatRun) {
    const std::pair<std::string, std::string> cases[] = {
        {"bu4 bu4", "bu2 bu4"},      {"yi1 ge4", "yi2 ge4"},           {"yi1 tian1", "yi4 tian1"},
        {"yi1 de5", "yi1 de5"},      {"ni3 hao3 ma3", "ni2 hao2 ma3"}, {"shi4 bu4 shi4", "shi4 bu2 shi4"},
        {"ni3", "ni3"},              {"bu4 hao3 ni3", "bu4 hao2 ni3"}, {"yi1 yi1 yi1", "yi4 yi4 yi1"},
    };
    // These cases show a run of third tones turning all but the last into second tones, and bu
    // before a fourth tone becoming second. yi becomes second before a fourth tone and fourth
    // before a first tone, but stays unchanged before a neutral tone.
    for (const auto& [input, expected] : cases) {
        auto syllables = run(input);
        MandarinToneSandhi::apply(syllables);
        EXPECT_EQ(written(syllables), expected) << input;
    }
}

TEST(MandarinToneSandhiTests, WithWordsAndTags) {
    const struct {
        std::string input;
        std::vector<std::pair<size_t, size_t>> words;
        std::vector<std::string> tags;
        std::string expected;
    } cases[] = {
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
        {"ni3 hao3 ma3", {{0, 1}, {1, 2}, {2, 3}}, {"r", "a", "y"}, "ni2 hao2 ma3"},
        {"ni3 hao3 ma3", {{0, 2}, {2, 3}}, {"l", "y"}, "ni2 hao2 ma3"},
        {"ni3 hao3 ma3", {}, {}, "ni3 hao3 ma3"},
        {"shi4 bu4 shi4", {{0, 3}}, {"v"}, "shi4 bu4 shi4"},
        {"hao3 bu4 qu4", {{0, 1}, {1, 3}}, {"a", "v"}, "hao3 bu2 qu4"},
        {"ni3 hao3", {{0, 5}, {7, 9}}, {"x", "y"}, "ni2 hao3"},
    };
    // Words are half-open syllable spans, each with one tag. yi changes only when ge4 is inside
    // its word, and an empty span list leaves every tone as it is. Spans running past the last
    // syllable are accepted without throwing.
    for (const auto& c : cases) {
        auto syllables = run(c.input);
        MandarinToneSandhiPOS::apply(syllables, c.words, c.tags);
        EXPECT_EQ(written(syllables), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace tessaphone
