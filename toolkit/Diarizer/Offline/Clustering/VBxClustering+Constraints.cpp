/*
 * Forces a VBx result into the requested speaker-count range. When the detected count falls
 * outside it, the training embeddings are re-clustered by k-means to the nearest bound, keeping
 * the lowest-inertia run over ten seeds. The k-means labels and centroids then replace the hard
 * clusters.
 */
#include <limits>
#include <string>

#include "toolkit/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"

namespace tessaphone {

namespace {

const AppLogger& constraintLogger() {
    static const AppLogger logger("OfflineVBx");
    return logger;
}

/// Sum of squared distances between each normalised row and its centroid.
double inertia(const std::vector<std::vector<double>>& normalized, const KMeansClustering::Result& run) {
    double total = 0;
    for (size_t r = 0; r < normalized.size() && r < run.clusters.size(); ++r) {
        const int64_t label = run.clusters[r];
        if (label < 0 || label >= static_cast<int64_t>(run.centroids.size())) continue;
        total += KMeansClustering::squaredDistance(normalized[r], run.centroids[static_cast<size_t>(label)]);
    }
    return total;
}

}  // namespace

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const int64_t assigned = output.assignedClusterCount();
    const int64_t active = output.activeClusterCount();
    const auto inside = [&](int64_t count) {
        return count >= constraints->minSpeakers && count <= constraints->maxSpeakers;
    };
    // The active count is used only when the assigned count already fits; otherwise the assigned
    // count is what gets checked.
    const int64_t detected = inside(assigned) ? active : assigned;
    if (inside(detected)) return output;
    const int64_t target = detected < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    constraintLogger().info("Speaker count " + std::to_string(detected) + " outside bounds [" +
                            std::to_string(constraints->minSpeakers) + ", " +
                            std::to_string(constraints->maxSpeakers) + "]; re-clustering to " +
                            std::to_string(target));

    KMeansClustering::Result chosen;
    // With at least as many clusters as rows, k-means gives every row its own cluster whatever the
    // seed, so one run is enough.
    if (target < static_cast<int64_t>(trainingEmbeddings.size())) {
        const auto normalized = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
        double best = std::numeric_limits<double>::max();
        bool kept = false;
        // Inertia is measured on the normalised rows, the same space k-means clusters in, so runs
        // with different seeds compare directly.
        for (uint64_t seed = 0; seed < 10; ++seed) {
            auto run = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, seed);
            const double score = inertia(normalized, run);
            if (score < best) {
                best = score;
                chosen = std::move(run);
                kept = true;
            }
        }
        // Reached only when no run scored below the largest double, for example when every inertia
        // was NaN.
        if (!kept) chosen = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
    } else {
        chosen = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
    }

    VBxOutput adjusted;
    // gamma, pi and elbos are carried over unchanged, so only hardClusters, centroids and the
    // counts come from k-means.
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(chosen.clusters)};
    adjusted.centroids = std::move(chosen.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = detected;
    return adjusted;
}

}  // namespace tessaphone
