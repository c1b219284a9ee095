#include <cmath>
#include <gtest/gtest.h>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

namespace tessaphone {
namespace {

using Ids = std::vector<int64_t>;
using Occurrences = std::vector<CtcDPAlgorithm::Occurrence>;
constexpr float NEG = CtcDPAlgorithm::NEG;

/// Natural logarithms of per-frame probabilities.
CtcDPAlgorithm::LogProbs logOf(const std::vector<std::vector<float>>& probabilities) {
    CtcDPAlgorithm::LogProbs out;
    for (const auto& frame : probabilities) {
        std::vector<float> row;
        for (const float p : frame)
            row.push_back(std::log(p));
        out.push_back(row);
    }
    return out;
}

void expectOccurrences(const Occurrences& actual, const Occurrences& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].score, expected[i].score, 1e-4) << i;
        EXPECT_EQ(actual[i].startFrame, expected[i].startFrame) << i;
        EXPECT_EQ(actual[i].endFrame, expected[i].endFrame) << i;
    }
}

// Columns: id 0, id 1, blank (id 2).
const CtcDPAlgorithm::LogProbs kWorked = logOf({{0.1F, 0.1F, 0.8F},
                                                {0.8F, 0.1F, 0.1F},
                                                {0.6F, 0.2F, 0.2F},
                                                {0.1F, 0.1F, 0.8F},
                                                {0.1F, 0.8F, 0.1F},
                                                {0.1F, 0.1F, 0.8F}});

TEST(CtcDPAlgorithmTests, WorkedExampleGivesScoresStartsAndEndsPerFrame) {
    const Ids keyword{0, 1};
    const auto states = CtcDPAlgorithm::terminalStates(kWorked, keyword, 2);
    const std::vector<float> scores{NEG, NEG, -4.6052F, -1.8326F, -2.0557F, -0.9571F, -1.1803F};
    ASSERT_EQ(states.scores.size(), 7U);
    for (size_t t = 0; t < scores.size(); ++t)
        EXPECT_NEAR(states.scores[t], scores[t], t < 2 ? 0 : 1e-4) << t;
    EXPECT_EQ(states.starts, (Ids{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(states.ends, (Ids{0, 0, 2, 3, 3, 5, 5}));

    expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, keyword, -15, false, 2),
                      {{-0.9163F, 1, 3}, {-0.4786F, 2, 5}});
    // The two occurrences overlap: the better one's score and start, the later end.
    expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, keyword, -15, true, 2),
                      {{-0.4786F, 2, 5}});
    // A threshold between the peaks keeps only the better one.
    expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, keyword, -0.6F, false, 2),
                      {{-0.4786F, 2, 5}});
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, keyword, -0.1F, false, 2).empty());
}

TEST(CtcDPAlgorithmTests, EmptyInputsAndShortMatrices) {
    const auto empty = CtcDPAlgorithm::terminalStates(kWorked, Ids{}, 2);
    EXPECT_EQ(empty.scores, std::vector<float>(7, 0.0F));
    EXPECT_EQ(empty.starts, Ids(7, 0));
    EXPECT_EQ(empty.ends, Ids(7, 0));
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, Ids{}, NEG, true, 2).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, Ids{0}, NEG, true, 2).empty());
    const CtcDPAlgorithm::LogProbs two(kWorked.begin(), kWorked.begin() + 2);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(two, Ids{0, 1, 0}, NEG, false, 2).empty());
}

TEST(CtcDPAlgorithmTests, RepeatedTokenNeedsABlankFrameBetweenItsCopies) {
    // id 0 is certain on every frame: "0 0" cannot be read from two frames, only from token-blank-token.
    const auto certain = logOf({{1.0F, 1e-6F}, {1.0F, 1e-6F}, {1.0F, 1e-6F}});
    const auto states = CtcDPAlgorithm::terminalStates(certain, Ids{0, 0}, 1);
    EXPECT_LT(states.scores[2], -20.0F);  // 0, 0 directly is impossible: the second frame must be blank
    EXPECT_NEAR(states.scores[3], std::log(1e-6F), 1e-3);  // 0, blank, 0
    // With a wildcard between them, four frames suffice and cost nothing.
    const auto four = logOf({{1.0F, 1e-6F}, {1.0F, 1e-6F}, {1.0F, 1e-6F}, {1.0F, 1e-6F}});
    const auto wild = CtcDPAlgorithm::terminalStates(four, Ids{0, -1, 0}, 1);
    EXPECT_NEAR(wild.scores[3], 0.0F, 1e-5);
    EXPECT_EQ(wild.starts[3], 0);
    EXPECT_EQ(wild.ends[3], 3);
}

TEST(CtcDPAlgorithmTests, WildcardOnlyKeywordScoresZeroEverywhere) {
    const auto states = CtcDPAlgorithm::terminalStates(kWorked, Ids{-1}, 2);
    for (size_t t = 1; t <= 6; ++t) {
        EXPECT_EQ(states.scores[t], 0.0F);
        EXPECT_EQ(states.starts[t], 0);
        EXPECT_EQ(states.ends[t], static_cast<int64_t>(t));
    }
    expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, Ids{-1}, -1, true, 2), {{0.0F, 0, 6}});
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(Ids{-1, 3, -1, 4}), 2);
    // Two wildcards need a blank frame between them, whose blank log-probability counts.
    const auto pair = CtcDPAlgorithm::terminalStates(kWorked, Ids{-1, -1}, 2);
    EXPECT_EQ(pair.scores[2], NEG);
    EXPECT_NEAR(pair.scores[3], std::log(0.1F), 1e-5);  // wildcard, blank at frame 1, wildcard
}

TEST(CtcDPAlgorithmTests, OutOfRangeIdsAndBlank) {
    // A token outside the rows is impossible; a blank outside them is free.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, Ids{0, 7}, NEG / 4, false, 2).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(kWorked, Ids{-3}, NEG / 4, false, 2).empty());
    const auto freeBlank = CtcDPAlgorithm::terminalStates(kWorked, Ids{0, 1}, 9);
    EXPECT_NEAR(freeBlank.scores[5], std::log(0.8F) + std::log(0.8F),
                1e-4);  // 0 at frame 1, blanks free, 1 at frame 4
    EXPECT_EQ(freeBlank.starts[5], 1);
    EXPECT_EQ(freeBlank.ends[5], 5);
}

TEST(CtcDPAlgorithmTests, PlateauReportsItsLastFrameAndTrailingBlanksDoNotExtendTheEnd) {
    // Blank (id 1) is certain after the token: the score stays flat while the path sits in the trailing
    // blank, so only the plateau's last frame is a peak, and its end is still the token's frame.
    const auto matrix = logOf({{0.5F, 0.5F}, {1.0F, 1e-30F}, {1e-30F, 1.0F}, {1e-30F, 1.0F}, {1e-30F, 1.0F}});
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, Ids{0}, -15, false, 1);
    expectOccurrences(found, {{0.0F, 1, 2}});
    const auto states = CtcDPAlgorithm::terminalStates(matrix, Ids{0}, 1);
    EXPECT_EQ(states.ends[5], 2);
}

TEST(CtcDPAlgorithmTests, MultipleSeparateOccurrencesAndTouchingOnesMerge) {
    // Token 0 at frames 1 and 5, blank (1) elsewhere.
    const float hi = 0.9F, lo = 0.1F;
    const auto matrix = logOf({{lo, hi}, {hi, lo}, {lo, hi}, {lo, hi}, {lo, hi}, {hi, lo}, {lo, hi}});
    expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, Ids{0}, -5, true, 1),
                      {{std::log(hi), 1, 2}, {std::log(hi), 5, 6}});
    // "0 1" read at frames 0-1 and again at 2-3: the ranges [0, 2) and [2, 4) touch and merge into one,
    // which keeps the better occurrence's score and start (the earlier one's on a tie).
    const struct {
        float second;
        CtcDPAlgorithm::Occurrence merged;
    } cases[] = {{0.9F, {std::log(0.9F), 0, 4}}, {0.99F, {std::log(0.99F), 2, 4}}};
    for (const auto& c : cases) {
        const float rest = (1 - c.second) / 2;
        const auto touching = logOf(
            {{0.9F, 0.05F, 0.05F}, {0.05F, 0.9F, 0.05F}, {c.second, rest, rest}, {rest, c.second, rest}});
        expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(touching, Ids{0, 1}, -15, false, 2),
                          {{std::log(0.9F), 0, 2}, {std::log(c.second), 2, 4}});
        expectOccurrences(CtcDPAlgorithm::ctcWordSpotMultiple(touching, Ids{0, 1}, -15, true, 2), {c.merged});
    }
}

}  // namespace
}  // namespace tessaphone
