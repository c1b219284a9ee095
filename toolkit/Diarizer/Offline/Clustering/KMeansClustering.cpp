/*
 * Implements seeded k-means: a deterministic generator shuffles the rows to pick starting
 * centroids. Rounds then alternate between assigning each normalised row to its nearest centroid
 * and moving each centroid to the mean of its rows. This stops when an assignment repeats or the
 * round limit is hit. All randomness flows through one SeededRNG, so a given seed reproduces the
 * same labels and centroids.
 */
#include "toolkit/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "toolkit/Diarizer/Offline/Utils/DiarizationSignposter.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::KMeansClustering {

namespace {

const AppLogger& kMeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

const DiarizationSignposter& kMeansSignposter() {
    static const DiarizationSignposter signposter;
    return signposter;
}

using Rows = std::vector<std::vector<double>>;

Rows initializeCentroids(const Rows& rows, int64_t k, SeededRNG& rng) {
    const auto n = static_cast<uint64_t>(rows.size());
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Fisher–Yates shuffle driven by nextBelow; only the first k entries of the order are used,
    // and k ≤ n holds because the caller caps k at the row count.
    for (uint64_t i = 0; i + 1 < n; ++i) std::swap(order[i], order[i + rng.nextBelow(n - i)]);
    Rows centroids;
    for (int64_t c = 0; c < k; ++c) centroids.push_back(rows[order[static_cast<size_t>(c)]]);
    return centroids;
}

std::vector<int64_t> assignToCentroids(const Rows& rows, const Rows& centroids) {
    std::vector<int64_t> labels(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        double best = std::numeric_limits<double>::max();
        for (size_t c = 0; c < centroids.size(); ++c) {
            const double distance = squaredDistance(rows[r], centroids[c]);
            // Strict < keeps the lowest-index centroid on ties.
            if (distance < best) {
                best = distance;
                labels[r] = static_cast<int64_t>(c);
            }
        }
    }
    return labels;
}

Rows updateCentroids(const Rows& rows, const std::vector<int64_t>& labels, int64_t k, size_t dimension,
                     SeededRNG& rng) {
    Rows sums(static_cast<size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<int64_t> counts(static_cast<size_t>(k), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& sum = sums[static_cast<size_t>(labels[r])];
        for (size_t d = 0; d < dimension && d < rows[r].size(); ++d) sum[d] += rows[r][d];
        ++counts[static_cast<size_t>(labels[r])];
    }
    for (size_t c = 0; c < sums.size(); ++c) {
        // A centroid that lost all its rows is reseeded with a random row, which also advances the
        // generator.
        if (counts[c] == 0) {
            sums[c] = rows[rng.nextBelow(rows.size())];
            continue;
        }
        for (double& value : sums[c]) value /= static_cast<double>(counts[c]);
    }
    return sums;
}

}  // namespace

uint64_t SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

uint64_t SeededRNG::nextBelow(uint64_t upperBound) {
    // The high 64 bits of next() × upperBound fall in [0, upperBound); the low half decides
    // whether the draw is biased and must be redrawn.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * upperBound;
    auto low = static_cast<uint64_t>(product);
    if (low < upperBound) {
        // This is (2^64 − upperBound) mod upperBound, that is 2^64 mod upperBound, which is below
        // upperBound, so it is only computed when a rejection is possible; for upperBound 3 it is
        // 1, so only a low half of 0 is redrawn.
        const uint64_t threshold = (0 - upperBound) % upperBound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * upperBound;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::max();
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double difference = a[i] - b[i];
        sum += difference * difference;
    }
    return sum;
}

std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
    Rows rows = embeddings;
    for (auto& row : rows) {
        const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
        if (norm > 1e-10)
            for (double& value : row) value /= norm;
    }
    return rows;
}

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                            int64_t maxIterations, std::optional<uint64_t> seed) {
    const auto interval = kMeansSignposter().beginInterval("KMeans Clustering");
    const auto n = static_cast<int64_t>(embeddings.size());
    if (n == 0) return {};
    // An empty first row leaves no dimension to cluster on, so every row goes to cluster 0 with no
    // centroids.
    if (embeddings[0].empty()) return {std::vector<int64_t>(static_cast<size_t>(n), 0), {}};
    const int64_t k = std::min(n, numClusters);
    if (k <= 0) return {std::vector<int64_t>(static_cast<size_t>(n), 0), {}};
    // Each row becomes its own cluster and its own centroid; these centroids are the rows as
    // given, not normalised.
    if (numClusters >= n) {
        Result identity{std::vector<int64_t>(static_cast<size_t>(n)), embeddings};
        std::iota(identity.clusters.begin(), identity.clusters.end(), 0);
        return identity;
    }

    SeededRNG rng{seed.value_or(0)};
    const Rows rows = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(rows, k, rng);
    std::vector<int64_t> labels(static_cast<size_t>(n), 0);
    // With no rounds allowed the labels stay all zero while the shuffled starting centroids are
    // returned.
    if (maxIterations == 0) return {labels, centroids};
    for (int64_t iteration = 0;; ++iteration) {
        std::vector<int64_t> assigned = assignToCentroids(rows, centroids);
        // Labels start all zero, so the first round stops here only if every row picks centroid 0;
        // after that, stopping means the assignment equals the previous round's, and the centroids
        // that produced it are returned.
        if (assigned == labels) return {labels, centroids};
        centroids = updateCentroids(rows, assigned, k, rows[0].size(), rng);
        if (iteration >= 81)
            kMeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        // A negative maxIterations never equals iteration + 1, so the loop then runs until the
        // assignment repeats.
        if (iteration + 1 == maxIterations) return {assigned, centroids};
        labels = std::move(assigned);
    }
}

}  // namespace tessaphone::KMeansClustering
