#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaphone {

/// Seeded, deterministic k-means over L2-normalised rows.
namespace KMeansClustering {

/// 64-bit linear congruential generator: each draw sets state = state × 6364136223846793005 +
/// 1442695040888963407 (mod 2^64) and returns it.
struct SeededRNG {
    uint64_t state = 0;

    uint64_t next();
    /// A uniform integer in [0, upperBound) by the multiply-high method with rejection; upperBound > 0.
    uint64_t nextBelow(uint64_t upperBound);
};

struct Result {
    /// One label per row.
    std::vector<int64_t> clusters;
    std::vector<std::vector<double>> centroids;
};

/// k = min(rows, numClusters) clusters from `maxIterations` rounds at most, started from k rows
/// picked by a seeded shuffle (seed 0 when absent); the same input and seed always give the same
/// result. At least as many clusters as rows gives every row its own, with the rows as centroids.
Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                            int64_t maxIterations, std::optional<uint64_t> seed);

/// Every row of Euclidean norm above 1e-10 divided by its norm; other rows unchanged.
std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);

/// Squared Euclidean distance; the largest finite value when the lengths differ.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace KMeansClustering

}  // namespace tessaphone
