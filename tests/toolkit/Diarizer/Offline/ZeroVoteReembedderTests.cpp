/*
 * Table-driven tests pin down three helpers: ZeroVoteReembedder::detectRuns, which, as the cases
 * expect, returns half-open runs of frames whose count is exactly 1 and whose sum row is all zero
 * or empty, keeping only runs at least `minimum` seconds long; ZeroVoteReembedder::assignment,
 * which scores an embedding against every centroid by cosine similarity and picks the best; and
 * VDSPOperations::logSumExp. Each case is named, and SCOPED_TRACE attaches that name to any
 * failure so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

namespace tessaphone {
namespace {

using FrameRun = ZeroVoteReembedder::Run;

// Builds `count` sum rows of two zeros each, the rows a frame needs for it to count as carrying no
// vote.
std::vector<std::vector<double>> zeroRows(size_t count) { return std::vector<std::vector<double>>(count, {0.0, 0.0}); }

TEST(ZeroVoteReembedderTest, DetectRuns) {
    struct Case {
        const char* name;
        std::vector<int64_t> counts;
        std::vector<std::vector<double>> sums;
        double frameDuration;
        double minimum;
        std::vector<FrameRun> runs;
    };
    // Row 2 gets a small non-zero sum, so frame 2 breaks the run even though its count is 1.
    auto interrupted = zeroRows(6);
    interrupted[2] = {0.0, 0.01};
    // Three rows with no values at all; the cases expect them to be read like zero rows.
    auto emptyRows = std::vector<std::vector<double>>(3);
    // Worked example for the first case: frames 0 to 2 give a run of 3 × 0.2 = 0.6 s, which is at
    // least 0.4 and is kept. Frame 3 has count 2 and breaks the run. Frame 4 alone lasts only 0.2
    // s and is dropped. In the second case each half lasts 2 × 0.1 = 0.2 s, equal to the minimum,
    // so the minimum is inclusive. With 10 counts and 8 sums, only the 8 frames present in both
    // lists are examined. A count of 0 is not zero-vote either.
    const std::vector<Case> cases = {
        {"short run dropped", {1, 1, 1, 2, 1}, zeroRows(5), 0.2, 0.4, {{0, 3}}},
        {"a vote interrupts a run", {1, 1, 1, 1, 1, 1}, interrupted, 0.1, 0.2, {{0, 2}, {3, 6}}},
        {"only frames both lists cover", std::vector<int64_t>(10, 1), zeroRows(8), 0.1, 0.1, {{0, 8}}},
        {"frame duration 0", {1, 1, 1}, zeroRows(3), 0.0, 0.0, {}},
        {"empty rows count as zero", {1, 1, 1}, emptyRows, 0.5, 1.5, {{0, 3}}},
        {"two speakers are not zero-vote", {2, 0, 2}, zeroRows(3), 0.5, 0.0, {}},
        {"nothing to examine", {}, {}, 0.5, 0.0, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(testCase.counts, testCase.sums, testCase.frameDuration,
                                                 testCase.minimum),
                  testCase.runs);
    }
}

TEST(ZeroVoteReembedderTest, Assignment) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> embedding;
        std::vector<std::vector<double>> centroids;
        std::optional<int64_t> cluster;
    };
    // For {1, 1}, both unit centroids score 1/√2, and the tie goes to index 0. A single
    // zero-length centroid voids the whole result, even when another centroid matches exactly.
    const std::vector<Case> cases = {
        {"closest centroid", {0.0, 1.0}, {{1.0, 0.0}, {0.2, 0.9}, {-1.0, 0.1}}, 1},
        {"equal similarities give the first", {1.0, 1.0}, {{1.0, 0.0}, {0.0, 1.0}}, 0},
        {"NaN in the embedding", {nan, 1.0}, {{1.0, 0.0}}, std::nullopt},
        {"centroid of another length", std::vector<double>(256, 1.0), {std::vector<double>(192, 1.0)}, std::nullopt},
        {"zero centroid", {1.0, 0.0}, {{1.0, 0.0}, {0.0, 0.0}}, std::nullopt},
        {"no centroids", {1.0}, {}, std::nullopt},
        {"empty embedding", {}, {{1.0}}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto result = ZeroVoteReembedder::assignment(testCase.embedding, testCase.centroids);
        ASSERT_EQ(result.has_value(), testCase.cluster.has_value());
        if (!result) continue;
        EXPECT_EQ(result->cluster, *testCase.cluster);
        // There is one similarity per centroid, in centroid order.
        ASSERT_EQ(result->similarities.size(), testCase.centroids.size());
    }
    // Worked example: |(3, 4)| = 5, so (1, 0) gives 3/5 = 0.6, (0, 2) gives 8/(5·2) = 0.8 and (−3,
    // −4) gives −25/25 = −1. The centroid's own length is divided out too.
    const auto scored = ZeroVoteReembedder::assignment(std::vector<double>{3.0, 4.0},
                                                       {{1.0, 0.0}, {0.0, 2.0}, {-3.0, -4.0}});
    ASSERT_TRUE(scored);
    EXPECT_NEAR(scored->similarities[0], 0.6, 1e-12);
    EXPECT_NEAR(scored->similarities[1], 0.8, 1e-12);
    EXPECT_NEAR(scored->similarities[2], -1.0, 1e-12);
}

TEST(VDSPOperationsTest, LogSumExp) {
    struct Case {
        std::vector<float> values;
        float expected;
    };
    // exp(1000) overflows a float, so the ±1000 cases come out finite only if the raw values are
    // never exponentiated directly. An entry of −∞ adds nothing to the sum.
    const std::vector<Case> cases = {
        {{0.0f, 0.0f}, std::log(2.0f)},
        {{1000.0f, 1000.0f}, 1000.0f + std::log(2.0f)},
        {{-1000.0f, -1000.0f, -1000.0f}, -1000.0f + std::log(3.0f)},
        {{5.0f}, 5.0f},
        {{0.0f, -std::numeric_limits<float>::infinity()}, 0.0f},
    };
    for (const auto& testCase : cases) EXPECT_NEAR(VDSPOperations::logSumExp(testCase.values), testCase.expected, 1e-4f);
    // An empty input gives −∞, the log of an empty sum.
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace tessaphone
