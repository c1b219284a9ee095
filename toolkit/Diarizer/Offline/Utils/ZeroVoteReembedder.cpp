/*
 * Finds stretches of frames that the speaker count marks as single-speaker but that no cluster's
 * activation covers, and picks the centroid that a new embedding of such speech is closest to by
 * cosine similarity. detectRuns works only on frame indices. assignment is independent of it and
 * returns the similarity to every centroid as well as the winner.
 */
#include "toolkit/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>

namespace tessaphone::ZeroVoteReembedder {

std::vector<Run> detectRuns(std::span<const int64_t> speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds) {
    std::vector<Run> runs;
    // The negated test also rejects NaN, which a plain `frameDuration <= 0` would let through.
    if (!(frameDuration > 0)) return runs;
    // Frames past the end of the shorter list are ignored, so lists of different lengths are never
    // indexed out of range.
    const auto frames = static_cast<int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    const auto keep = [&](int64_t start, int64_t end) {
        // Example: with 0.0625 s frames and a 0.5 s minimum, a run of 8 frames (0.5 s) is kept and
        // a run of 7 frames (0.4375 s) is dropped.
        if (minDurationSeconds <= frameDuration * static_cast<double>(end - start)) runs.emplace_back(start, end);
    };
    int64_t runStart = -1;
    for (int64_t frame = 0; frame < frames; ++frame) {
        const auto& sums = activationSums[static_cast<size_t>(frame)];
        const bool zeroVote = speakerCountPerFrame[static_cast<size_t>(frame)] == 1 &&
                              std::all_of(sums.begin(), sums.end(), [](double value) { return value == 0; });
        if (zeroVote && runStart < 0) runStart = frame;
        if (!zeroVote && runStart >= 0) {
            keep(runStart, frame);
            runStart = -1;
        }
    }
    // A run still open after the last covered frame ends there, and the end is exclusive.
    if (runStart >= 0) keep(runStart, frames);
    return runs;
}

std::optional<Assignment> assignment(std::span<const double> embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (std::any_of(embedding.begin(), embedding.end(), [](double value) { return !std::isfinite(value); }))
        return std::nullopt;
    Assignment result;
    result.similarities.reserve(centroids.size());
    for (const auto& centroid : centroids) {
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0, embeddingNorm = 0, centroidNorm = 0;
        for (size_t i = 0; i < embedding.size(); ++i) {
            dot += embedding[i] * centroid[i];
            embeddingNorm += embedding[i] * embedding[i];
            centroidNorm += centroid[i] * centroid[i];
        }
        // A zero-norm embedding or centroid gives 0/0, which is NaN, so the next check returns no
        // assignment.
        const double similarity = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(similarity)) return std::nullopt;
        result.similarities.push_back(similarity);
    }
    // max_element returns the first of equal maxima, so ties go to the lowest centroid index.
    const auto best = std::max_element(result.similarities.begin(), result.similarities.end());
    result.cluster = best - result.similarities.begin();
    return result;
}

}  // namespace tessaphone::ZeroVoteReembedder
