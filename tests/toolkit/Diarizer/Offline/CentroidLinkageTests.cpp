#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FastClusterWrapper/CentroidLinkage.h"

namespace tessaphone {
namespace {

using Rows = std::vector<std::array<double, 4>>;

Rows link(const std::vector<double>& data, size_t n, size_t dim) {
    std::vector<double> out(4 * (n - 1), -7.0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), n, dim, out.data(), out.size()), 0u);
    Rows rows(n - 1);
    for (size_t r = 0; r + 1 < n; ++r)
        for (size_t c = 0; c < 4; ++c) rows[r][c] = out[4 * r + c];
    return rows;
}

TEST(CentroidLinkageTest, WorkedTrees) {
    struct Case {
        const char* name;
        std::vector<double> data;
        size_t n;
        size_t dim;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"points 0, 1, 3", {0, 1, 3}, 3, 1, {{0, 1, 1, 2}, {2, 3, 2.5, 3}}},
        // Both initial keys are 1; the heap keeps point 1 on top.
        {"points 0, 1, 2", {0, 1, 2}, 3, 1, {{0, 1, 1, 2}, {2, 3, 1.5, 3}}},
        {"unit square", {0, 0, 1, 0, 0, 1, 1, 1}, 4, 2, {{0, 1, 1, 2}, {2, 3, 1, 2}, {4, 5, 1, 4}}},
        // Centroid linkage is not monotone: the last merge is lower than the one before.
        {"inversion", {0, 0, 2, 0, 1, 1.8}, 3, 2, {{0, 1, 2, 2}, {2, 3, 1.8, 3}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Rows rows = link(testCase.data, testCase.n, testCase.dim);
        ASSERT_EQ(rows.size(), testCase.rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], testCase.rows[r][c], 1e-12) << r << "," << c;
    }
}

TEST(CentroidLinkageTest, StatusesInTheOrderTheyAreChecked) {
    const double nan = std::nan("");
    const std::vector<double> three{0, 1, 3};
    const std::vector<double> withNaN{0, nan, 3};
    struct Case {
        const char* name;
        const double* data;
        size_t n;
        size_t dim;
        bool nullOut;
        size_t outCount;
        uint32_t status;
    };
    const size_t big = size_t{1} << 31;
    const std::vector<Case> cases = {
        {"null data before n = 0", nullptr, 0, 1, false, 8, 1},
        {"null out with n = 0", three.data(), 0, 1, true, 8, 1},
        {"n = 0", three.data(), 0, 0, false, 0, 0},
        {"dim = 0", three.data(), 3, 0, false, 8, 1},
        {"n of 2^31", three.data(), big, 1, false, 8, 2},
        {"dim of 2^31", three.data(), 3, big, false, 8, 2},
        // 2n − 1 node ids do not fit 31 bits: refused before anything is allocated or read.
        {"2n − 1 ids reach 2^31", three.data(), (size_t{1} << 30) + 1, 1, false, 0, 2},
        {"centroid store reaches 2^31", three.data(), 3, size_t{1} << 30, false, 8, 2},
        {"short output", three.data(), 3, 1, false, 7, 3},
        {"n = 1", three.data(), 1, 1, false, 0, 0},
        {"NaN distance", withNaN.data(), 3, 1, false, 8, 5},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<double> out(8, -7.0);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(testCase.data, testCase.n, testCase.dim,
                                                       testCase.nullOut ? nullptr : out.data(), testCase.outCount),
                  testCase.status);
        EXPECT_EQ(out, std::vector<double>(8, -7.0)) << "output written";
    }
}

/// Plain agglomeration: at every step the closest pair of active clusters by squared centroid
/// distance merges.
Rows naiveCentroidLinkage(const std::vector<double>& data, size_t n, size_t dim) {
    std::vector<std::vector<double>> centroids;
    std::vector<double> sizes;
    std::vector<bool> active;
    for (size_t i = 0; i < n; ++i) {
        centroids.emplace_back(data.begin() + static_cast<long>(i * dim), data.begin() + static_cast<long>((i + 1) * dim));
        sizes.push_back(1);
        active.push_back(true);
    }
    Rows rows;
    for (size_t step = 0; step + 1 < n; ++step) {
        double best = std::numeric_limits<double>::infinity();
        size_t bestA = 0, bestB = 0;
        for (size_t a = 0; a < centroids.size(); ++a)
            for (size_t b = a + 1; b < centroids.size(); ++b) {
                if (!active[a] || !active[b]) continue;
                double distance = 0;
                for (size_t d = 0; d < dim; ++d) distance += (centroids[a][d] - centroids[b][d]) * (centroids[a][d] - centroids[b][d]);
                if (distance < best) {
                    best = distance;
                    bestA = a;
                    bestB = b;
                }
            }
        std::vector<double> merged(dim);
        for (size_t d = 0; d < dim; ++d)
            merged[d] = (sizes[bestA] * centroids[bestA][d] + sizes[bestB] * centroids[bestB][d]) / (sizes[bestA] + sizes[bestB]);
        active[bestA] = active[bestB] = false;
        centroids.push_back(merged);
        sizes.push_back(sizes[bestA] + sizes[bestB]);
        active.push_back(true);
        rows.push_back({double(bestA), double(bestB), std::sqrt(best), sizes.back()});
    }
    return rows;
}

TEST(CentroidLinkageTest, AgreesWithPlainAgglomerationOnRandomPoints) {
    std::mt19937_64 generator(20261215);
    std::normal_distribution<double> normal;
    for (const auto& [n, dim] : std::vector<std::pair<size_t, size_t>>{{2, 1}, {17, 2}, {60, 3}, {90, 16}, {300, 2}}) {
        SCOPED_TRACE(testing::Message() << n << " points of " << dim);
        std::vector<double> data(n * dim);
        for (auto& value : data) value = normal(generator);
        const Rows expected = naiveCentroidLinkage(data, n, dim);
        const Rows rows = link(data, n, dim);
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r][0], expected[r][0]) << "row " << r;
            EXPECT_EQ(rows[r][1], expected[r][1]) << "row " << r;
            EXPECT_NEAR(rows[r][2], expected[r][2], 1e-9) << "row " << r;
            EXPECT_EQ(rows[r][3], expected[r][3]) << "row " << r;
        }
    }
}

TEST(CentroidLinkageTest, ThreadedWalksGiveTheSingleThreadTreeEvenWithTies) {
    // Points on a coarse integer grid: many pairs, and many walks, meet equal distances, so a
    // walk split across threads must keep the lowest index among equals exactly as one thread
    // does. Enough points that the walks are long enough to be split; a dimension that is not a
    // multiple of the kernels' width.
    std::mt19937_64 generator(75);
    std::uniform_int_distribution<int> coordinate(0, 2);
    for (const auto& [n, dim] : std::vector<std::pair<size_t, size_t>>{{2600, 3}, {1500, 11}}) {
        SCOPED_TRACE(testing::Message() << n << " points of " << dim);
        std::vector<double> data(n * dim);
        for (auto& value : data) value = coordinate(generator);
        std::vector<double> single(4 * (n - 1), -7.0);
        ASSERT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, single.data(), single.size(), 1),
                  0u);
        for (const size_t threads : {size_t{2}, size_t{5}, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::vector<double> threaded(4 * (n - 1), -7.0);
            ASSERT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, threaded.data(),
                                                                   threaded.size(), threads),
                      0u);
            size_t differing = 0;
            for (size_t k = 0; k < single.size(); ++k) differing += single[k] != threaded[k] ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "values differing from the single-thread merge list";
        }
    }
}

TEST(CentroidLinkageTest, NaNInALongThreadedWalkStillFails) {
    const size_t n = 2200, dim = 5;
    std::vector<double> data(n * dim);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<double>(k % 7);
    data[(n - 3) * dim + 2] = std::nan("");
    std::vector<double> out(4 * (n - 1), -7.0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, out.data(), out.size(), 4), 5u);
    EXPECT_EQ(out, std::vector<double>(4 * (n - 1), -7.0)) << "output written";
}

}  // namespace
}  // namespace tessaphone
