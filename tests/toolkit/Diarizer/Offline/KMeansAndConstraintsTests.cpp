/*
 * Tests k-means clustering: its seeded generator's draws, the results for empty, zero-width and
 * zero-cluster input, and that a fixed seed repeats and recovers KnownSpeakers labels. Further
 * tests run SpeakerCountConstraints::resolve over a table of exact, minimum and maximum counts,
 * including the warning when the minimum exceeds the maximum. VBxClustering::applyConstraints is
 * checked to keep a VBx output whose count fits the constraints and otherwise recluster the rows
 * to an allowed count. The helper vbxOutput builds outputs whose votes and active weights are set
 * by hand. Cluster labels are compared through byFirstAppearance because their numbering is
 * arbitrary.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/toolkit/Diarizer/Offline/KnownSpeakers.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "toolkit/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"

namespace tessaphone {
namespace {

using testing::KnownSpeakers;

TEST(KMeansClusteringTest, GeneratorDraws) {
    KMeansClustering::SeededRNG rng{0};
    // The first two draws from seed 0 are pinned, so any change to the generator's sequence shows
    // here.
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1876011003808476466ULL);
    // Draws below a bound are the high half of draw × bound.
    KMeansClustering::SeededRNG bounded{0};
    // The 128-bit product of the first draw and 10, shifted right by 64, is floor(draw × 10 /
    // 2^64), which always lies in [0, 10).
    EXPECT_EQ(bounded.nextBelow(10), static_cast<uint64_t>((static_cast<unsigned __int128>(1442695040888963407ULL) * 10) >> 64));
}

TEST(KMeansClusteringTest, DegenerateCallsAndIdentity) {
    const std::vector<std::vector<double>> rows = {{3, 0}, {0, 2}, {1, 1}};
    // No rows give no clusters.
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 100, 0).clusters.empty());
    // Rows of zero width: both rows land in cluster 0 and no centroids come back.
    const auto hollow = KMeansClustering::clusterWithCentroids({{}, {}}, 2, 100, 0);
    EXPECT_EQ(hollow.clusters, (std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(hollow.centroids.empty());
    // A cluster count of 0 puts every row in cluster 0 and yields no centroids.
    const auto none = KMeansClustering::clusterWithCentroids(rows, 0, 100, 0);
    EXPECT_EQ(none.clusters, (std::vector<int64_t>{0, 0, 0}));
    EXPECT_TRUE(none.centroids.empty());
    // As many clusters as rows: every row its own, the rows themselves (not normalised) as centroids.
    const auto identity = KMeansClustering::clusterWithCentroids(rows, 3, 100, std::nullopt);
    EXPECT_EQ(identity.clusters, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(identity.centroids, rows);
    // No iteration: zeros with the normalised rows picked by the shuffle.
    const auto unstarted = KMeansClustering::clusterWithCentroids(rows, 2, 0, 0);
    EXPECT_EQ(unstarted.clusters, (std::vector<int64_t>{0, 0, 0}));
    ASSERT_EQ(unstarted.centroids.size(), 2u);
    // Squared norm of each centroid must be 1, showing the seeding rows were normalised.
    for (const auto& centroid : unstarted.centroids)
        EXPECT_NEAR(centroid[0] * centroid[0] + centroid[1] * centroid[1], 1.0, 1e-12);
}

// Ten, eight and six rows of three orthogonal speakers at noise 0.4, shuffled with seed 11; two
// runs with seed 4 must agree exactly and match the true labels up to renumbering.
TEST(KMeansClusteringTest, SeededRunsRepeatAndFindKnownSpeakers) {
    auto speakers = KnownSpeakers::orthogonal(3);
    const auto labels = KnownSpeakers::shuffledLabels({10, 8, 6}, 11);
    const auto rows = speakers.embeddings(labels, 0.4);
    const auto first = KMeansClustering::clusterWithCentroids(rows, 3, 100, 4);
    const auto again = KMeansClustering::clusterWithCentroids(rows, 3, 100, 4);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);
    EXPECT_EQ(testing::byFirstAppearance(first.clusters), testing::byFirstAppearance(labels));
}

TEST(SpeakerCountConstraintsTest, Resolve) {
    testing::RecordingLogSink sink;
    // The scoped sink records log entries so the clamping warning can be found afterwards.
    platform::log::ScopedLogSink installed(sink);
    using Optional = std::optional<int64_t>;
    struct Case {
        int64_t embeddings;
        Optional exact, min, max;
        SpeakerCountConstraints expected;
    };
    // Expected triples read as exact, minimum, maximum. An exact count is capped by the number of
    // embeddings (4 with 2 embeddings gives 2). No bounds give 1 to the embedding count, and a
    // minimum of 0 behaves as none. Minimum 6 above maximum 4 collapses to 4. Zero embeddings
    // still give one speaker. An exact count wins over bounds, and a maximum of 30 is capped at
    // 10.
    const std::vector<Case> cases = {
        {5, 3, {}, {}, {3, 3, 3}},
        {2, 4, {}, {}, {2, 2, 2}},
        {10, {}, {}, {}, {std::nullopt, 1, 10}},
        {10, {}, 6, 4, {4, 4, 4}},
        {0, {}, {}, {}, {1, 1, 1}},
        {10, {}, 0, {}, {std::nullopt, 1, 10}},
        {10, {}, {}, 1, {1, 1, 1}},
        {10, 4, 2, 8, {4, 4, 4}},
        {10, {}, 2, 30, {std::nullopt, 2, 10}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.embeddings);
        EXPECT_EQ(SpeakerCountConstraints::resolve(testCase.embeddings, testCase.exact, testCase.min, testCase.max),
                  testCase.expected);
    }
    // Scans every recorded entry for the exact warning text produced by the min-above-max case.
    bool warned = false;
    for (const auto& entry : sink.entries())
        warned |= entry.message == "minSpeakers (6) > maxSpeakers (4); clamping minSpeakers to 4";
    EXPECT_TRUE(warned);
}

/// A VBx output whose rows vote for `votes` and whose mixture has `activeWeights` active entries.
VBxOutput vbxOutput(const std::vector<int64_t>& votes, size_t activeWeights) {
    VBxOutput output;
    for (int64_t vote : votes) {
        // Every cluster gets 0.01 and the voted one 0.9, so each row's largest entry is its vote;
        // votes must be below activeWeights.
        std::vector<double> row(activeWeights, 0.01);
        row[static_cast<size_t>(vote)] = 0.9;
        output.gamma.push_back(row);
    }
    // Uniform weights, so every one of the activeWeights entries counts as active.
    output.pi.assign(activeWeights, 1.0 / static_cast<double>(activeWeights));
    output.numClusters = static_cast<int64_t>(activeWeights);
    output.hardClusters = {votes};
    // Fixed values that adjusted outputs must pass through unchanged.
    output.elbos = {-3.0, -2.0};
    return output;
}

TEST(ApplyConstraintsTest, ReclustersToTheNearestAllowedCount) {
    // Speakers 0 and 1 lie at cosine 0.83; 2 and 3 are orthogonal to both: three clusters must merge
    // the first two.
    KnownSpeakers speakers = KnownSpeakers::orthogonal(1);
    // Cosine 0.83 puts this speaker near speaker 0, making that pair the natural one to merge.
    speakers.add(KnownSpeakers::turned(0.83));
    speakers.add(KnownSpeakers::axis(2));
    speakers.add(KnownSpeakers::axis(3));
    // Six rows for each of the four speakers, shuffled with seed 5, embedded at low noise 0.1.
    const auto labels = KnownSpeakers::shuffledLabels({6, 6, 6, 6}, 5);
    const auto rows = speakers.embeddings(labels, 0.1);

    // Four clusters against a maximum of 3 forces reclustering into three.
    const auto adjusted = VBxClustering::applyConstraints(vbxOutput(labels, 4), rows, SpeakerCountConstraints{std::nullopt, 1, 3});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 4);
    EXPECT_EQ(adjusted.numClusters, 3);
    EXPECT_EQ(adjusted.centroids.size(), 3u);
    EXPECT_EQ(adjusted.elbos, (std::vector<double>{-3.0, -2.0}));
    ASSERT_EQ(adjusted.hardClusters.size(), 1u);
    // The expected labels fold speaker 1 into speaker 0, the close pair.
    std::vector<int64_t> merged = labels;
    for (auto& label : merged)
        if (label == 1) label = 0;
    EXPECT_EQ(testing::byFirstAppearance(adjusted.hardClusters[0]), testing::byFirstAppearance(merged));

    // Two assigned clusters lie within [2, 3], so the four active weights decide: three clusters.
    std::vector<int64_t> twoVotes = labels;
    // Speakers 0 and 2 vote for cluster 0, speakers 1 and 3 for cluster 1.
    for (auto& label : twoVotes) label %= 2;
    const auto byWeights =
        VBxClustering::applyConstraints(vbxOutput(twoVotes, 4), rows, SpeakerCountConstraints{std::nullopt, 2, 3});
    EXPECT_TRUE(byWeights.wasAdjusted);
    EXPECT_EQ(byWeights.originalClusterCount, 4);
    EXPECT_EQ(byWeights.numClusters, 3);

    // Below the lower bound and at least as many speakers as embeddings: every embedding its own.
    const std::vector<std::vector<double>> few(rows.begin(), rows.begin() + 4);
    // Four rows in one cluster with a minimum of 5: the count becomes 5 but only four rows exist,
    // so each row takes its own cluster 0 to 3.
    const auto raised = VBxClustering::applyConstraints(vbxOutput({0, 0, 0, 0}, 1), few,
                                                        SpeakerCountConstraints{std::nullopt, 5, 6});
    EXPECT_EQ(raised.numClusters, 5);
    EXPECT_EQ(raised.originalClusterCount, 1);
    EXPECT_EQ(raised.hardClusters, (std::vector<std::vector<int64_t>>{{0, 1, 2, 3}}));
}

TEST(ApplyConstraintsTest, CountWithinBoundsOrNoConstraintsKeepsTheOutput) {
    // Three active weights and votes for three distinct clusters, a count every constraint set
    // below accepts.
    const auto output = vbxOutput({0, 1, 2, 0}, 3);
    const std::vector<std::vector<double>> rows(4, std::vector<double>{1.0, 0.0});
    for (const auto& constraints :
         std::vector<std::optional<SpeakerCountConstraints>>{std::nullopt, SpeakerCountConstraints{3, 3, 3},
                                                             SpeakerCountConstraints{std::nullopt, 2, 4}}) {
        const auto kept = VBxClustering::applyConstraints(output, rows, constraints);
        EXPECT_FALSE(kept.wasAdjusted);
        EXPECT_EQ(kept.hardClusters, output.hardClusters);
        EXPECT_EQ(kept.numClusters, 3);
        // The original count is set only when an adjustment happened.
        EXPECT_FALSE(kept.originalClusterCount);
    }
}

}  // namespace
}  // namespace tessaphone
