/*
 * Tests three searches over char sequences built from strings and over (id, frame) pairs: a suffix
 * of the previous sequence that starts the current one, a run of the previous sequence found near
 * the start of the current one, and a longest common subsequence. The expected matches read as
 * start in the first sequence, start in the second, and length, so {2, 1, 3} in "xyabc" and
 * "qabcr" is "abc". The last test checks that the equality callback gets the first sequence's
 * element as its left argument.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "toolkit/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

namespace tessaphone {
namespace {

using Sequence = std::vector<char>;
// Turns text into a vector of its chars, so string literals can stand for token sequences.
Sequence seq(const std::string& text) {
    return Sequence(text.begin(), text.end());
}
const auto same = [](char a, char b) { return a == b; };

// One row, checked against both searches; std::nullopt means that search must find nothing.
struct MatchCase {
    const char* name;
    std::string previous;
    std::string current;
    std::optional<SequenceMatch> suffixPrefix;  // with maxOverlap 12
    std::optional<SequenceMatch> bounded;       // with maxSearchLength 15, boundarySearchFrames 20
};

TEST(SequenceMatcherTest, SuffixPrefixAndBoundedSubstring) {
    // In "abab" and "abz" the suffix search takes the tail "ab" at 2, while the bounded search
    // takes the leftmost "ab" at 0. In "ab" and "bc" the shared "b" has length 1, below the
    // two-element minimum.
    const MatchCase cases[] = {
        {"a tail that begins the next", "abcd", "cde", SequenceMatch{2, 0, 2}, SequenceMatch{2, 0, 2}},
        {"a one-element overlap is never reported", "ab", "bc", std::nullopt, std::nullopt},
        {"one element on a side", "a", "ab", std::nullopt, std::nullopt},
        {"a run inside the current sequence", "xyabc", "qabcr", std::nullopt, SequenceMatch{2, 1, 3}},
        {"the leftmost of equal runs", "abab", "abz", SequenceMatch{2, 0, 2}, SequenceMatch{0, 0, 2}},
        {"the longest overlap wins", "abab", "ababx", SequenceMatch{0, 0, 4}, SequenceMatch{0, 0, 4}},
        {"nothing in common", "abc", "xyz", std::nullopt, std::nullopt},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq(c.previous), seq(c.current), 12, same),
                  c.suffixPrefix)
            << c.name;
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq(c.previous), seq(c.current), 15, 20, same),
                  c.bounded)
            << c.name;
    }
}

TEST(SequenceMatcherTest, Bounds) {
    // maxOverlap below 2 finds nothing, and caps the overlap length.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq("abcd"), seq("cde"), 1, same), std::nullopt);
    // Length 4 is over the cap and length 3 ("bab" against "aba") differs, so the next candidate,
    // length 2, is the one that matches.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq("abab"), seq("ababx"), 3, same),
              (SequenceMatch{2, 0, 2}))
        << "the four-element overlap is beyond maxOverlap 3";
    // Only right start 0 is tried with one boundary position.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("xyabc"), seq("qabcr"), 15, 1, same),
              std::nullopt);
    // Only the last maxSearchLength elements of previous are searched.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("abxyz"), seq("abq"), 3, 20, same),
              std::nullopt);
    // With maxSearchLength 3 the searched tail is "xyz", which has no "ab"; with 5 the search
    // covers all of "abxyz".
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("abxyz"), seq("abq"), 5, 20, same),
              (SequenceMatch{0, 0, 2}));
    // Callers never pass these; they find nothing rather than misbehave.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("abab"), seq("abz"), 1, 20, same), std::nullopt);
    // A maxSearchLength of 1 is shorter than the two-element minimum, and a negative
    // boundarySearchFrames leaves no start to try.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("abab"), seq("abz"), 15, -4, same),
              std::nullopt);
}

TEST(SequenceMatcherTest, LongestCommonSubsequence) {
    struct Case {
        const char* name;
        std::string left;
        std::string right;
        std::vector<std::pair<int64_t, int64_t>> pairs;
    };
    // Expected pairs are (left index, right index), each turned into a length-1 match. In "abc"
    // and "bac", both "ac" and "bc" have length 2, and the "bc" pairing is the one expected. In
    // "aab" and "ab", the later 'a' of the left pairs with the right's 'a'.
    const Case cases[] = {
        {"ties step back along the right", "abc", "bac", {{1, 0}, {2, 2}}},
        {"nothing in common", "abc", "xyz", {}},
        {"an empty side", "", "abc", {}},
        {"interleaved", "axbycz", "abc", {{0, 0}, {2, 1}, {4, 2}}},
        {"repeats pair in order", "aab", "ab", {{1, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<SequenceMatch> expected;
        for (auto [l, r] : c.pairs)
            expected.push_back({l, r, 1});
        EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq(c.left), seq(c.right), same), expected)
            << c.name;
    }
}

TEST(SequenceMatcherTest, TheMatcherDecidesWithLeftFirst) {
    // Token ids with their frames; equal ids agree within a frame tolerance.
    using Token = std::pair<int64_t, int64_t>;
    const std::vector<Token> previous = {{7, 100}, {8, 110}};
    const std::vector<Token> current = {{7, 130}, {8, 140}};
    // Builds a matcher that needs the same id and frames at most tolerance apart; here the
    // previous frames trail the current ones by 30 (100 vs 130, 110 vs 140).
    auto within = [](int64_t tolerance) {
        return [tolerance](const Token& a, const Token& b) {
            return a.first == b.first && std::abs(a.second - b.second) <= tolerance;
        };
    };
    // A tolerance of 29 rejects the 30-frame gap, and 30 accepts it for both tokens.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, current, 15, 20, within(29)),
              std::nullopt);
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, current, 15, 20, within(30)),
              (SequenceMatch{0, 0, 2}));

    // An asymmetric matcher shows the argument order: left elements are always the previous ones.
    auto leftIsEarlier = [](const Token& left, const Token& right) {
        return left.first == right.first && left.second < right.second;
    };
    // Previous frames are earlier, so this callback holds only when previous elements arrive as
    // left; with the arguments swapped below, every comparison is false.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, current, 12, leftIsEarlier),
              (SequenceMatch{0, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(current, previous, 12, leftIsEarlier), std::nullopt);
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(previous, current, leftIsEarlier).size(), 2u);
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(current, previous, leftIsEarlier).empty());
}

}  // namespace
}  // namespace tessaphone
