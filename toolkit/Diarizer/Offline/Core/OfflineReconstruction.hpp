#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Turns the per-window cluster assignments of the offline pipeline into timed speaker segments on
/// one global frame grid (voting, speaker count per frame, cluster choice, optional zero-vote
/// re-embedding, segment tracking, merging, clean-up), and the speaker database. Cluster c is "S<c+1>".
/// Segments closing at the same frame are emitted in cluster-id order, so results are deterministic.
struct OfflineReconstruction {
    /// The embedding of a stretch of audio (start, end seconds), or nothing when it cannot be computed.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    OfflineDiarizerConfig config;
    AppLogger logger{"OfflineReconstruction"};

    /// `hardClusters`: per window, per local speaker, a cluster id (negative or ≥ the centroid count:
    /// none). Sorted by start. Never throws.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    /// Per speaker label, the mean embedding of its segments.
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments);

    /// Merges neighbours in start order of one label whose gap is at most `gapThreshold`.
    static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                          double gapThreshold);

private:
    void applyZeroVoteReembed(std::vector<std::vector<int64_t>>& perFrameClusters,
                              const std::vector<int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;
};

}  // namespace tessaphone
