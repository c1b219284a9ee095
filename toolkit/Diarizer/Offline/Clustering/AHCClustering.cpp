/*
 * Clusters speaker embeddings by centroid-linkage agglomeration. `cluster` L2-normalises each row
 * into one flat row-major matrix and hands it to fastcluster, which returns four values per merge.
 * It then cuts that tree top-down at a clamped distance threshold and renumbers the labels by
 * first appearance. Degenerate inputs (no rows, zero dimension, one row) return before any linkage
 * is built, and a failed linkage yields one cluster per row.
 */
#include "toolkit/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "FastClusterWrapper/CentroidLinkage.h"
#include "platform/text/SwiftNumberText.hpp"

namespace tessaphone {

namespace {

// Each row is scaled to unit length so centroid distances compare directions only; a row whose
// squared norm is zero gets scale 0 and stays all zeros instead of being divided by zero.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, size_t dimension) {
    std::vector<double> matrix(rows.size() * dimension);
    for (size_t r = 0; r < rows.size(); ++r) {
        // A row of another length than the first is outside the contract; it is read no further
        // than its own end, and missing values stay zero.
        const double* row = rows[r].data();
        const size_t length = std::min(rows[r].size(), dimension);
        const double squaredNorm = std::inner_product(row, row + length, row, 0.0);
        const double scale = squaredNorm > 0 ? 1.0 / std::sqrt(squaredNorm) : 0.0;
        std::transform(row, row + length, matrix.begin() + static_cast<std::ptrdiff_t>(r * dimension),
                       [scale](double value) { return value * scale; });
    }
    return matrix;
}

}  // namespace

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                            double threshold) const {
    const size_t count = embeddingFeatures.size();
    if (count == 0) return {};
    const size_t dimension = embeddingFeatures[0].size();
    if (dimension == 0) return std::vector<int64_t>(count, 0);
    if (count == 1) return {0};

    const auto interval = signposter.beginInterval("Agglomerative Hierarchical Clustering");
    const std::vector<double> matrix = normalizeFeatures(embeddingFeatures, dimension);
    // fastcluster writes one row per merge, and n rows need exactly n − 1 merges.
    std::vector<double> linkage(4 * (count - 1));
    const uint32_t status =
        fastcluster_compute_centroid_linkage(matrix.data(), count, dimension, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        // Labels 0 … n−1 in row order are already in first-appearance order, so no remapping is
        // needed.
        std::vector<int64_t> singletons(count);
        std::iota(singletons.begin(), singletons.end(), 0);
        return singletons;
    }
    const double usable = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, static_cast<int64_t>(count), usable));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    // NaN would fail every comparison; 0 lets only merges at height zero, that is coinciding
    // centroids, join.
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + platform::text::swiftDescription(threshold) +
                       " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

std::vector<int64_t> AHCClustering::assignmentsFromDendrogram(std::span<const double> linkage, int64_t count,
                                                              double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const auto n = static_cast<size_t>(count);
    // Nodes 0 … n−1 are the leaves and node n + r is the cluster formed by merge row r, so the
    // last node, 2n − 2, is the root.
    const size_t nodes = 2 * n - 1;
    std::vector<int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (size_t row = 0; row + 1 < n && 4 * row + 2 < linkage.size(); ++row) {
        left[n + row] = static_cast<int64_t>(linkage[4 * row]);
        right[n + row] = static_cast<int64_t>(linkage[4 * row + 1]);
        height[n + row] = linkage[4 * row + 2];
    }

    std::vector<int64_t> labels(n, -1);
    int64_t nextLabel = 0;
    // Worked cut for n = 3, merges (0,1) at 0.3 → node 3 and (3,2) at 0.9 → node 4, threshold 0.5:
    // root 4 is too high, so 3 and 2 are pushed; 2 pops first and gets label 0, then node 3 is
    // under the threshold and gives leaves 0 and 1 label 1, giving [1, 1, 0].
    std::vector<int64_t> stack{static_cast<int64_t>(nodes - 1)};
    std::vector<int64_t> walk;
    while (!stack.empty()) {
        const int64_t node = stack.back();
        stack.pop_back();
        if (node < 0 || static_cast<size_t>(node) >= nodes) continue;
        const auto index = static_cast<size_t>(node);
        if (index < n) {
            if (labels[index] < 0) labels[index] = nextLabel++;
            continue;
        }
        if (height[index] <= distanceThreshold) {
            walk.assign(1, node);
            while (!walk.empty()) {
                const int64_t current = walk.back();
                walk.pop_back();
                if (current < 0 || static_cast<size_t>(current) >= nodes) continue;
                const auto at = static_cast<size_t>(current);
                if (at < n) {
                    labels[at] = nextLabel;
                } else {
                    walk.push_back(left[at]);
                    walk.push_back(right[at]);
                }
            }
            ++nextLabel;
        } else {
            // Pushing left before right makes the right child pop first, which fixes the order in
            // which labels are handed out.
            if (left[index] >= 0) stack.push_back(left[index]);
            if (right[index] >= 0) stack.push_back(right[index]);
        }
    }
    // Leaves the walk never reached, for example when the linkage has fewer than n − 1 rows, each
    // get a label of their own.
    for (auto& label : labels)
        if (label < 0) label = nextLabel++;
    return labels;
}

std::vector<int64_t> AHCClustering::remapClusterIds(std::span<const int64_t> labels) {
    std::unordered_map<int64_t, int64_t> renumbered;
    std::vector<int64_t> result;
    result.reserve(labels.size());
    for (int64_t label : labels) {
        // The new id is taken from the map size before insertion, so labels [5, 2, 5, 7] become
        // [0, 1, 0, 2].
        const auto [entry, inserted] = renumbered.try_emplace(label, static_cast<int64_t>(renumbered.size()));
        result.push_back(entry->second);
    }
    return result;
}

}  // namespace tessaphone
