/*
 * Tests AHCClustering, which turns embedding rows and a distance threshold into cluster labels
 * numbered by first appearance, and gives every row its own cluster when the linkage step fails.
 * The fixture's logger lets each test check the warnings it wrote through logged(). The last test
 * calls the static helpers directly: assignmentsFromDendrogram cuts a merge list of (left, right,
 * height, size) rows, and remapClusterIds renumbers ids by first appearance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "tests/toolkit/Diarizer/Offline/KnownSpeakers.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Offline/Clustering/AHCClustering.hpp"

namespace tessaphone {
namespace {

using testing::KnownSpeakers;

class AHCClusteringTest : public testing::LoggedTest {
protected:
    AHCClustering clustering{AppLogger("OfflineAHC"), {}};
};

TEST_F(AHCClusteringTest, CutsAtTheCentroidDistanceThreshold) {
    const auto axis0 = KnownSpeakers::axis(0);
    const auto axis1 = KnownSpeakers::axis(1);
    const auto far = KnownSpeakers::axis(2);
    const auto near0 = KnownSpeakers::turned(0.95);
    const std::vector<double> zero(KnownSpeakers::dimension, 0.0);
    std::vector<double> doubled = axis0;
    for (auto& value : doubled) value *= 2;  // normalised before clustering
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows;
        double threshold;
        std::vector<int64_t> labels;
    };
    // The threshold is a Euclidean distance between unit-length rows, sqrt(2 − 2·cosine).
    // Orthogonal rows sit about 1.414 apart, cosine 0.83 gives 0.583 and cosine 0.81 gives 0.616.
    // A zero row stays at distance 1 from a unit row, and a distance equal to the threshold still
    // merges.
    const std::vector<Case> cases = {
        {"none", {}, 0.6, {}},
        {"one", {axis0}, 0.6, {0}},
        {"empty rows", {{}, {}, {}}, 0.6, {0, 0, 0}},
        {"identical at threshold 0", {axis0, doubled}, 0.0, {0, 0}},
        {"orthogonal at 0.6", {axis0, axis1}, 0.6, {0, 1}},
        {"orthogonal at 1.5", {axis0, axis1}, 1.5, {0, 0}},
        {"cosine 0.83 merges", {axis0, KnownSpeakers::turned(0.83)}, 0.6, {0, 0}},
        {"cosine 0.81 stays apart", {axis0, KnownSpeakers::turned(0.81)}, 0.6, {0, 1}},
        {"numbered by first appearance", {axis0, far, near0}, 0.6, {0, 1, 0}},
        {"threshold 2 merges everything", {axis0, axis1, far}, 2.0, {0, 0, 0}},
        {"zero row at distance 1 merges at 1", {zero, axis0}, 1.0, {0, 0}},
        {"zero row at distance 1 stays below", {zero, axis0}, 0.99, {0, 1}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(clustering.cluster(testCase.rows, testCase.threshold), testCase.labels);
    }
    // Thresholds inside [0, 2] are used as given, so none of these cases logs a threshold warning.
    EXPECT_FALSE(logged("Clustering threshold"));
}

TEST_F(AHCClusteringTest, UnusableThresholdsAreClampedWithAWarning) {
    const auto axis0 = KnownSpeakers::axis(0);
    std::vector<double> doubled = axis0;
    for (auto& value : doubled) value *= 3;
    const std::vector<std::vector<double>> rows = {axis0, doubled, KnownSpeakers::turned(0.99)};

    // When the threshold is clamped to 0, only the scaled copies merge, because the third row sits
    // about 0.141 from the first; 2 is the largest distance between unit rows, so clamping 7 to it
    // merges everything.
    EXPECT_EQ(clustering.cluster(rows, -1.0), (std::vector<int64_t>{0, 0, 1}));
    EXPECT_TRUE(logged("Clustering threshold -1.0 outside [0, 2]; clamping"));
    EXPECT_EQ(clustering.cluster(rows, std::nan("")), (std::vector<int64_t>{0, 0, 1}));
    EXPECT_TRUE(logged("Clustering threshold is NaN; disabling AHC merging"));
    EXPECT_EQ(clustering.cluster(rows, 7.0), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_TRUE(logged("Clustering threshold 7.0 outside [0, 2]; clamping"));
}

TEST_F(AHCClusteringTest, NonFiniteRowMakesEveryRowItsOwnCluster) {
    auto broken = KnownSpeakers::axis(1);
    // A NaN in one row makes the linkage report status 5, and the two identical axis0 rows then
    // still get separate labels.
    broken[5] = std::nan("");
    EXPECT_EQ(clustering.cluster({KnownSpeakers::axis(0), broken, KnownSpeakers::axis(0)}, 0.6),
              (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(logged("fastcluster failed with status 5"));
}

TEST_F(AHCClusteringTest, RecoversKnownSpeakersByFirstAppearance) {
    auto speakers = KnownSpeakers::orthogonal(4);
    // A fifth speaker at cosine 0.5 from the first and orthogonal to the others.
    auto fifth = KnownSpeakers::axis(10);
    // The fifth speaker has unit length (0.25 + 0.75 = 1) and lies sqrt(2 − 1) = 1 from the first
    // speaker, well past the 0.6 cut.
    fifth[0] = 0.5;
    fifth[10] = std::sqrt(0.75);
    speakers.add(fifth);
    const auto labels = KnownSpeakers::shuffledLabels({12, 9, 6, 3, 5}, 3);
    const auto rows = speakers.embeddings(labels, 0.3);
    EXPECT_EQ(clustering.cluster(rows, 0.6), testing::byFirstAppearance(labels));
}

TEST(DendrogramCutTest, NodeAtOrBelowTheThresholdTakesItsWholeSubtree) {
    // Points 0..3: (0, 1) at 0.2, (2, 4) at 0.9, (3, 5) at 0.5: an inversion below the root.
    const std::vector<double> linkage = {0, 1, 0.2, 2, 2, 4, 0.9, 3, 3, 5, 0.5, 4};
    // At 0.6 the root, at height 0.5, is at or below the threshold, so all four points share one
    // id even though node 5 inside it sits at 0.9.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 4, 0.6), (std::vector<int64_t>{0, 0, 0, 0}));
    // Below every height the walk takes right children first: 1, 0, 2, 3.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 4, 0.1), (std::vector<int64_t>{1, 0, 2, 3}));
    // At 0.2 the root and node 5 split, node 4 at exactly 0.2 keeps points 0 and 1 together as id
    // 0, and points 2 and 3 follow as ids 1 and 2.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 4, 0.2), (std::vector<int64_t>{0, 0, 1, 2}));
    EXPECT_EQ(AHCClustering::remapClusterIds(std::vector<int64_t>{3, 2, 3, 0}), (std::vector<int64_t>{0, 1, 0, 2}));
    // One point needs no merge rows and gets cluster 0; zero points give no labels.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 0.5), (std::vector<int64_t>{0}));
    EXPECT_TRUE(AHCClustering::assignmentsFromDendrogram({}, 0, 0.5).empty());
}

}  // namespace
}  // namespace tessaphone
