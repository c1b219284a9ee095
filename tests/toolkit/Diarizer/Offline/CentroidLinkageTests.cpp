/*
 * Tests the fastcluster centroid-linkage entry points, which write one (left id, right id, height,
 * size) row per merge into a caller's buffer and return a status. Small trees are checked by hand,
 * the status codes in the order they are checked, and random inputs against a plain cubic
 * agglomeration kept in this file. The later tests hold the threaded and node-skipping walks to
 * bit-identical output with the single-thread full walk on ties, repeated points and extreme
 * scales, and check that a NaN fails without writing. Buffers start filled with -7, so any
 * untouched or stray value shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "FastClusterWrapper/CentroidLinkage.h"

namespace tessaphone {
namespace {

using Rows = std::vector<std::array<double, 4>>;

// Requires status 0 and reshapes the flat output into one four-value row per merge; callers pass
// at least two points so that the n − 1 rows exist.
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
    // New nodes take ids n, n + 1, … in merge order, and heights are Euclidean distances between
    // centroids. With points 0, 1 and 3, points 0 and 1 merge at 1 into node 3 with centroid 0.5,
    // and that node meets point 3 at 2.5 with size 3. In the square, 0–1 and 2–3 merge at 1 into
    // centroids (0.5, 0) and (0.5, 1), which then merge at 1. In the inversion case, distance 2
    // beats about 2.06 to the third point, and the centroid (1, 0) is then only 1.8 from it.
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
    // Status 1 covers null pointers and a zero dimension, 2 covers sizes reaching 2^31, 3 covers
    // an output shorter than 4(n − 1) values, and 5 covers a NaN distance. Null data is refused
    // even with n = 0, and the size checks come before the output length, so an outCount of 0
    // still yields 2. With n = 0 and dimension 0, and with n = 1, the call succeeds with nothing
    // to write.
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
        // Every case, failing or not, must leave the sentinel buffer untouched; in "short output"
        // the buffer really holds 8 values, so only the passed count decides the status.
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
    // Each step scans every pair of still-active clusters, and the strict < keeps the first pair
    // met in (a, b) order among equal distances.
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
        // Appending instead of reusing a slot gives the new cluster id n + step, the numbering the
        // library's rows use.
        centroids.push_back(merged);
        sizes.push_back(sizes[bestA] + sizes[bestB]);
        active.push_back(true);
        // The smaller id comes first since a < b, and the height is the square root of the squared
        // distance that was compared.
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
        // Ids and sizes must match exactly, while heights only need to agree within 1e-9 to allow
        // for rounding.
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
        // The single-thread result is the reference, and runs with 2, 5 and 0 threads must
        // reproduce every value.
        ASSERT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, single.data(), single.size(), 1),
                  0u);
        for (const size_t threads : {size_t{2}, size_t{5}, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::vector<double> threaded(4 * (n - 1), -7.0);
            ASSERT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, threaded.data(),
                                                                   threaded.size(), threads),
                      0u);
            size_t differing = 0;
            // Plain != is enough here, because grid points give only finite values.
            for (size_t k = 0; k < single.size(); ++k) differing += single[k] != threaded[k] ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "values differing from the single-thread merge list";
        }
    }
}

/// Every bit of two merge lists, NaN and infinity included.
size_t differingValues(const std::vector<double>& a, const std::vector<double>& b) {
    // Compares bit patterns with memcmp, so NaNs with the same bits count as equal and 0.0 against
    // −0.0 counts as different; b must hold at least a.size() values.
    size_t differing = 0;
    for (size_t k = 0; k < a.size(); ++k) differing += std::memcmp(&a[k], &b[k], sizeof(double)) != 0 ? 1 : 0;
    return differing;
}

TEST(CentroidLinkageTest, SkippingNodesThatCannotBeNearestGivesTheFullWalksTree) {
    // Each case against the same clustering walking every node. Clustered embeddings (where most
    // nodes are skipped), integer grids whose walks meet many equal distances (a node tied with the
    // nearest must never be skipped), repeated points, and values whose squares underflow or
    // overflow. Dimensions from 16 on, where the walks use their pivots.
    struct Case {
        const char* name;
        size_t n;
        size_t dim;
        std::function<std::vector<double>(std::mt19937_64&)> make;
    };
    // Each point picks one of the speakers' random centres and adds normal noise of standard
    // deviation 0.5, and everything is multiplied by scale, so scale changes magnitudes without
    // changing the shape.
    const auto clustered = [](size_t n, size_t dim, size_t speakers, double scale) {
        return [=](std::mt19937_64& generator) {
            std::normal_distribution<double> normal;
            std::vector<std::vector<double>> centres(speakers, std::vector<double>(dim));
            for (auto& centre : centres)
                for (auto& value : centre) value = normal(generator);
            std::uniform_int_distribution<size_t> pick(0, speakers - 1);
            std::vector<double> data;
            for (size_t i = 0; i < n; ++i) {
                const auto& centre = centres[pick(generator)];
                for (size_t d = 0; d < dim; ++d) data.push_back(scale * (centre[d] + 0.5 * normal(generator)));
            }
            return data;
        };
    };
    // Coordinates take integer values 0 to levels − 1, so with 2 or 3 levels many distances tie.
    const auto grid = [](size_t n, size_t dim, int levels) {
        return [=](std::mt19937_64& generator) {
            std::uniform_int_distribution<int> coordinate(0, levels - 1);
            std::vector<double> data(n * dim);
            for (auto& value : data) value = coordinate(generator);
            return data;
        };
    };
    const std::vector<Case> cases = {
        {"clustered embeddings", 1200, 64, clustered(1200, 64, 8, 1.0)},
        {"clustered, odd dimension", 700, 19, clustered(700, 19, 5, 1.0)},
        {"grid of ties", 1500, 16, grid(1500, 16, 3)},
        {"grid of two levels", 900, 24, grid(900, 24, 2)},
        {"repeated points", 800, 32,
         [&clustered](std::mt19937_64& generator) {
             // Forty base points are repeated 20 times each, so many pairs lie at distance zero.
             const auto base = clustered(40, 32, 4, 1.0)(generator);
             std::vector<double> data;
             for (size_t i = 0; i < 800; ++i) data.insert(data.end(), base.begin() + static_cast<long>((i % 40) * 32),
                                                         base.begin() + static_cast<long>((i % 40 + 1) * 32));
             return data;
         }},
        {"squares below the normal range", 600, 32, clustered(600, 32, 6, 1e-160)},
        {"squares past the largest double", 300, 32, clustered(300, 32, 3, 1e160)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The generator is reseeded per case, so a case's data does not depend on which cases ran
        // before it.
        std::mt19937_64 generator(1215);
        const auto data = testCase.make(generator);
        ASSERT_EQ(data.size(), testCase.n * testCase.dim);
        const size_t count = 4 * (testCase.n - 1);
        std::vector<double> full(count, -7.0);
        // The run with the last argument false and one thread is the reference, and the runs with
        // it true, on 1, 3 and 0 threads, must match it bit for bit.
        ASSERT_EQ(fastcluster::computeCentroidLinkage(data.data(), testCase.n, testCase.dim, full.data(), count, 1,
                                                      false),
                  0u);
        for (const size_t threads : {size_t{1}, size_t{3}, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::vector<double> skipping(count, -7.0);
            ASSERT_EQ(fastcluster::computeCentroidLinkage(data.data(), testCase.n, testCase.dim, skipping.data(),
                                                          count, threads, true),
                      0u);
            EXPECT_EQ(differingValues(full, skipping), 0u) << "values differing from the full walks' merge list";
        }
    }
}

TEST(CentroidLinkageTest, NaNInALongThreadedWalkStillFails) {
    // Dimension 5 walks every node; from 16 on, a point with a NaN (one of the pivots or not) must
    // never be skipped as too far.
    const size_t n = 2200;
    for (const auto& [dim, point] : std::vector<std::pair<size_t, size_t>>{{5, n - 3}, {20, n - 3}, {20, 0}, {20, 1}}) {
        SCOPED_TRACE(testing::Message() << "dimension " << dim << ", NaN in point " << point);
        std::vector<double> data(n * dim);
        // Values k mod 7 give finite, repeating coordinates, so only the one NaN at coordinate 2
        // of the chosen point can make the run fail.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<double>(k % 7);
        data[point * dim + 2] = std::nan("");
        std::vector<double> out(4 * (n - 1), -7.0);
        // With four threads the run must still return 5 and leave the buffer untouched, whether
        // the NaN sits near the end or in point 0 or 1.
        EXPECT_EQ(fastcluster_compute_centroid_linkage_threads(data.data(), n, dim, out.data(), out.size(), 4), 5u);
        EXPECT_EQ(out, std::vector<double>(4 * (n - 1), -7.0)) << "output written";
    }
}

}  // namespace
}  // namespace tessaphone
