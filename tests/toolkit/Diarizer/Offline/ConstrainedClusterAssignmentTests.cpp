/*
 * Tests ConstrainedClusterAssignment::assign, which takes a score per cluster and a window id for
 * each embedding and matches the embeddings of each window to distinct clusters with the largest
 * total score. Windows are matched independently, and when a window has more embeddings than there
 * are clusters, the leftover embedding gets -2.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "toolkit/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

namespace tessaphone {
namespace {

TEST(ConstrainedClusterAssignmentTest, EachWindowMatchesItsSpeakersToDistinctClusters) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        std::vector<int64_t> chunks;
        std::vector<int64_t> clusters;
    };
    // In the interleaved case, window 0 (rows 0 and 3) scores 0.9 + 0.3 for clusters 0 and 1.
    // Window 1 (rows 1 and 2) scores 0.85 + 0.8 for clusters 1 and 0 against 1.0 the other way,
    // giving 0, 1, 0, 1.
    const std::vector<Case> cases = {
        {"no rows", {}, {}, {}},
        // Both prefer cluster 0; the larger total (0.8 + 0.85) splits them.
        {"split within a window", {{0.9, 0.8}, {0.85, 0.1}}, {4, 4}, {1, 0}},
        {"windows never interact", {{0.9, 0.8}, {0.85, 0.1}}, {4, 5}, {0, 0}},
        {"single embedding takes its best", {{0.1, 0.7, 0.3}}, {0}, {1}},
        {"interleaved windows", {{0.9, 0.1}, {0.9, 0.85}, {0.8, 0.1}, {0.1, 0.3}}, {0, 1, 1, 0}, {0, 1, 0, 1}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ConstrainedClusterAssignment::assign(testCase.scores, testCase.chunks), testCase.clusters);
    }
}

TEST(ConstrainedClusterAssignmentTest, SurplusSpeakersOfAWindowGetNoCluster) {
    const auto clusters = ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}}, {2, 2, 2});
    // Which of the three rows is left over is not pinned down; only the counts are.
    EXPECT_EQ(std::count(clusters.begin(), clusters.end(), -2), 1);
    EXPECT_EQ(std::count(clusters.begin(), clusters.end(), 0), 1);
    EXPECT_EQ(std::count(clusters.begin(), clusters.end(), 1), 1);
}

}  // namespace
}  // namespace tessaphone
