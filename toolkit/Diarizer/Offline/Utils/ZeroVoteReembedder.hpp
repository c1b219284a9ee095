#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

/// Speech that the speaker count calls single-speaker but that no cluster claimed ("zero-vote"
/// frames), and the cluster a fresh embedding of it belongs to.
namespace tessaphone::ZeroVoteReembedder {

/// A half-open range of frames [first, second).
using Run = std::pair<int64_t, int64_t>;

struct Assignment {
    /// Index of the most similar centroid (the first among equals).
    int64_t cluster = 0;
    /// Cosine similarity to every centroid, in centroid order.
    std::vector<double> similarities;
    bool operator==(const Assignment&) const = default;
};

/// The maximal stretches of frames with a speaker count of exactly 1 and all activation sums exactly
/// 0 (an empty row counts as zero), at least `minDurationSeconds` long, over the frames both lists
/// cover; none when `frameDuration` is not positive.
std::vector<Run> detectRuns(std::span<const int64_t> speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds);

/// The centroid of highest cosine similarity; none for an empty or non-finite embedding, no
/// centroids, a centroid of another length or a similarity that is not finite.
std::optional<Assignment> assignment(std::span<const double> embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace tessaphone::ZeroVoteReembedder
