#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaphone {

/// The result of VBx clustering: responsibilities, mixture weights, hard labels and lower bounds.
struct VBxOutput {
    /// Mixture weights at or below this count as inactive.
    static constexpr double activeClusterEpsilon = 1e-7;

    /// Per embedding, per cluster.
    std::vector<std::vector<double>> gamma;
    /// Per cluster.
    std::vector<double> pi;
    std::vector<std::vector<int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    int64_t numClusters = 0;
    /// One per iteration.
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<int64_t> originalClusterCount;

    /// The mixture weights above the epsilon (`numClusters` when there are none at all).
    int64_t activeClusterCount() const;
    /// The distinct clusters that some row of `gamma` prefers (first index on ties); the active count
    /// when no row voted.
    int64_t assignedClusterCount() const;
};

}  // namespace tessaphone
