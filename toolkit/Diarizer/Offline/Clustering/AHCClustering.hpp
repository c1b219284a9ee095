#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/Diarizer/Offline/Utils/DiarizationSignposter.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Agglomerative clustering with centroid linkage over L2-normalised embeddings, cut at a Euclidean
/// distance threshold between cluster centroids (so within [0, 2]).
struct AHCClustering {
    AppLogger logger;
    DiarizationSignposter signposter;

    /// One label per row, numbered by first appearance (row 0 has 0). Rows must share one dimension.
    /// When the linkage fails (a non-finite row, say) every row is a cluster of its own. Never throws
    /// for well-formed input.
    std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    /// Top-down cut of a linkage matrix (4 values per merge): a node at or below the threshold takes
    /// its whole subtree; labels are given in the order clusters are met, right children first.
    static std::vector<int64_t> assignmentsFromDendrogram(std::span<const double> linkage, int64_t count,
                                                          double distanceThreshold);
    /// Labels renumbered 0, 1, … in order of first appearance.
    static std::vector<int64_t> remapClusterIds(std::span<const int64_t> labels);

private:
    double clampDistanceThreshold(double threshold) const;
};

}  // namespace tessaphone
