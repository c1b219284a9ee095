/*
 * Tests VBxClustering::refine, which starts from warm-start labels over feature rows and returns
 * soft assignments (gamma), mixture weights (pi), hard clusters and the ELBO bound of each
 * iteration. The fixture's `make` sets the iteration limit, the tolerance and the PLDA psi vector,
 * and `features` supplies rows that repeat from run to run. The known-speaker test checks that
 * well-separated speakers keep their labels and proportions. The last test calls the static runVBx
 * with a frame count too large for the matrix routines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/toolkit/Diarizer/Offline/KnownSpeakers.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"

namespace tessaphone {
namespace {

using testing::KnownSpeakers;

class VBxClusteringTest : public testing::LoggedTest {
protected:
    VBxClustering make(int64_t maxIterations = 20, double tolerance = 1e-4, std::vector<double> psi = {}) const {
        OfflineDiarizerConfig config;
        config.vbx.maxIterations = maxIterations;
        config.vbx.convergenceTolerance = tolerance;
        // An empty psi becomes 128 entries of 2.0, matching the default 128-dimensional features;
        // other lengths fall back to identity.
        if (psi.empty()) psi.assign(128, 2.0);
        return VBxClustering{config, std::move(psi), AppLogger("OfflineVBx"), {}};
    }

    static std::vector<std::vector<double>> features(size_t rows, size_t dimension = 128) {
        std::vector<std::vector<double>> result(rows, std::vector<double>(dimension));
        for (size_t r = 0; r < rows; ++r)
            for (size_t d = 0; d < dimension; ++d) result[r][d] = std::sin(double(r * dimension + d));
        return result;
    }
};

TEST_F(VBxClusteringTest, EmptyInputGivesAnEmptyOutput) {
    // No rows at all returns an empty result with no log line. Rows of dimension zero also return
    // empty, but log a message.
    const auto silent = make().refine({}, {});
    EXPECT_EQ(silent.numClusters, 0);
    EXPECT_TRUE(silent.gamma.empty() && silent.pi.empty() && silent.hardClusters.empty() && silent.elbos.empty());
    EXPECT_FALSE(silent.originalClusterCount);
    EXPECT_TRUE(messages().empty());

    const auto hollow = make().refine({{}, {}}, {0, 0});
    EXPECT_EQ(hollow.numClusters, 0);
    EXPECT_TRUE(hollow.gamma.empty());
    EXPECT_TRUE(logged("VBx received empty feature vectors"));
}

TEST_F(VBxClusteringTest, SmoothedWarmStartWithoutIterations) {
    // With no iteration the output is the warm start smoothed by softmax(7 × one-hot).
    const auto output = make(0).refine(features(3), {0, 0, 1});
    ASSERT_EQ(output.gamma.size(), 3u);
    // 0.99909 is e^7 / (e^7 + 1), which is softmax(7 × one-hot) across two clusters.
    EXPECT_NEAR(output.gamma[0][0], 0.99909, 1e-5);
    EXPECT_NEAR(output.gamma[0][1], 0.00091, 1e-5);
    EXPECT_NEAR(output.gamma[2][1], std::exp(7.0) / (std::exp(7.0) + 1), 1e-12);
    EXPECT_EQ(output.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(output.elbos.empty());
    EXPECT_EQ(output.hardClusters, (std::vector<std::vector<int64_t>>{{0, 0, 1}}));
    EXPECT_TRUE(logged("VBx warm start clusters: 2 histogram: [0: 2, 1: 1]"));

    // A label beyond the speaker count lands in the last slot.
    const auto clamped = make(0).refine(features(2), {0, 5});
    EXPECT_EQ(clamped.numClusters, 2);
    EXPECT_EQ(clamped.hardClusters, (std::vector<std::vector<int64_t>>{{0, 1}}));
    EXPECT_NEAR(clamped.gamma[1][1], 0.99909, 1e-5);
}

TEST_F(VBxClusteringTest, IterationCountAndToleranceStop) {
    struct Case {
        const char* name;
        std::vector<int64_t> labels;
        int64_t maxIterations;
        double tolerance;
        size_t bounds;
    };
    // The bound count is the number of ELBOs recorded. With a tolerance of 1e-300 all 6 iterations
    // run. A single speaker stops after 2, because its second bound equals the first.
    const std::vector<Case> cases = {
        {"one iteration, one bound", {0, 1, 0, 1}, 1, 1e-4, 1},
        {"tolerance never met", {0, 1, 0, 1}, 6, 1e-300, 6},
        {"one speaker repeats its bound", {0, 0, 0, 0}, 5, 1e-4, 2},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto output = make(testCase.maxIterations, testCase.tolerance).refine(features(4), testCase.labels);
        EXPECT_EQ(output.elbos.size(), testCase.bounds);
    }
    const auto single = make(5).refine(features(4), {0, 0, 0, 0});
    EXPECT_EQ(single.numClusters, 1);
    EXPECT_EQ(single.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(single.gamma, (std::vector<std::vector<double>>(4, {1.0})));
    EXPECT_EQ(single.hardClusters, (std::vector<std::vector<int64_t>>{{0, 0, 0, 0}}));
    ASSERT_EQ(single.elbos.size(), 2u);
    EXPECT_EQ(single.elbos[0], single.elbos[1]);
}

TEST_F(VBxClusteringTest, PsiOfAnotherLengthFallsBackToIdentity) {
    const auto rows = features(6);
    const std::vector<int64_t> labels{0, 1, 2, 0, 1, 2};
    // A 64-entry psi does not match the 128-dimensional features, so it must give exactly what an
    // identity psi of 128 ones gives.
    const auto mismatched = make(3, 1e-4, std::vector<double>(64, 5.0)).refine(rows, labels);
    EXPECT_TRUE(logged("PLDA psi dimension (64) mismatches rho dimension (128); falling back to identity"));
    const auto identity = make(3, 1e-4, std::vector<double>(128, 1.0)).refine(rows, labels);
    EXPECT_EQ(mismatched.gamma, identity.gamma);
    EXPECT_EQ(mismatched.elbos, identity.elbos);
}

TEST_F(VBxClusteringTest, KeepsOneClusterPerKnownSpeakerWithItsShare) {
    auto speakers = KnownSpeakers::orthogonal(3);
    // Shares of 30, 18 and 12 out of 60 rows give the expected pi of 0.5, 0.3 and 0.2.
    const auto labels = KnownSpeakers::shuffledLabels({30, 18, 12}, 7);
    const auto embeddings = speakers.embeddings(labels, 0.3);
    const auto output = make().refine(KnownSpeakers::rho(embeddings), labels);
    ASSERT_EQ(output.pi.size(), 3u);
    EXPECT_NEAR(output.pi[0], 0.5, 0.01);
    EXPECT_NEAR(output.pi[1], 0.3, 0.01);
    EXPECT_NEAR(output.pi[2], 0.2, 0.01);
    EXPECT_EQ(output.hardClusters, (std::vector<std::vector<int64_t>>{labels}));
    EXPECT_EQ(output.activeClusterCount(), 3);
    EXPECT_EQ(output.assignedClusterCount(), 3);
    ASSERT_FALSE(output.elbos.empty());
    EXPECT_LE(output.elbos.size(), 20u);
    EXPECT_TRUE(logged("VBx mixture weights \u2013 min: "));
}

TEST(VBxRunTest, SizesBeyondTheMatrixRoutinesAreRefused) {
    try {
        // A frame count of 2^31 is one past the largest signed 32-bit value, so the call must
        // throw before any work is done.
        VBxClustering::runVBx({}, int64_t{1} << 31, 1, {1.0}, {}, 1, 1, 1e-4, 0.07, 0.8, 7.0);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: VBx frame count exceeds supported range");
    }
}

}  // namespace
}  // namespace tessaphone
