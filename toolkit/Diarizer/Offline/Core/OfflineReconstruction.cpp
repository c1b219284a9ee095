/*
 * Rebuilds timed speaker segments on one global frame grid from per-window segmentation weights
 * and per-window cluster assignments. `buildSegments` sizes the grid from the furthest window end
 * and lets every window frame vote into its nearest grid frame. From the votes it derives a
 * speaker count per frame and picks that many clusters by summed activation;
 * `applyZeroVoteReembed` may then override runs of frames. It tracks an open segment per cluster,
 * merges same-label neighbours with `mergeSegments`, and drops short or overlapping pieces in
 * `sanitize` and `excludeOverlaps`. `buildSpeakerDatabase` averages the embeddings of each label.
 */
#include "toolkit/Diarizer/Offline/Core/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "toolkit/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

namespace tessaphone {

namespace {

// Running state of one open segment: its span, plus the sum and count of per-frame average
// activations that become its quality score.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    int64_t frameCount = 0;
};

// Cluster 0 becomes "S1", cluster 2 "S3".
std::string label(int64_t cluster) { return "S" + std::to_string(cluster + 1); }

float clamp01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Nearest integer, halves to even.
double roundHalfEven(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction > 0.5) return floor + 1;
    if (fraction < 0.5) return floor;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Stable, so segments with equal starts keep their emission order, which is by cluster id.
void stableSortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double d = segmentation.frameDuration;
    // Empty input returns no segments; `!(d > 0)` also rejects a NaN frame duration.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(d > 0)) return {};
    // At least one cluster column is kept even without centroids, so every per-frame array has a
    // slot.
    const int64_t clusterCount = std::max<int64_t>(1, static_cast<int64_t>(centroids.size()));
    const size_t C = static_cast<size_t>(clusterCount);

    // A window's start is its recorded offset when present, otherwise the window duration times
    // its index.
    const auto chunkStart = [&](int64_t k) {
        return static_cast<size_t>(k) < segmentation.chunkOffsets.size()
                   ? segmentation.chunkOffsets[static_cast<size_t>(k)]
                   : config.segmentation.windowDurationSeconds * static_cast<double>(k);
    };
    // The grid spans up to the latest window end; e.g. d = 0.5, 4 frames per window and offsets 0
    // and 1 give covered = 3 and T = 6.
    double covered = 0;
    for (int64_t k = 0; k < segmentation.numChunks; ++k)
        covered = std::max(covered, chunkStart(k) + d * static_cast<double>(segmentation.numFrames));
    const int64_t T = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(covered / d)));
    const size_t frames = static_cast<size_t>(T);

    std::vector<double> countSum(frames, 0), coverage(frames, 0);
    std::vector<std::vector<double>> activationSums(frames, std::vector<double>(C, 0));
    // Frame by frame, C values each.
    std::vector<double> activationCounts(frames * C, 0);

    // Voting.
    const int64_t chunks = std::min<int64_t>(segmentation.numChunks,
                                             static_cast<int64_t>(segmentation.speakerWeights.size()));
    // Scratch buffer reused for every frame: per cluster, the strongest weight among the local
    // speakers mapped to it.
    std::vector<double> strongest(C);
    for (int64_t k = 0; k < chunks; ++k) {
        const auto& chunk = segmentation.speakerWeights[static_cast<size_t>(k)];
        // A window with no row in `hardClusters` marks every local speaker -2, so it still adds to
        // countSum and coverage but to no cluster.
        const std::vector<int64_t> unassigned(static_cast<size_t>(std::max<int64_t>(0, segmentation.numSpeakers)), -2);
        const auto& clusters =
            static_cast<size_t>(k) < hardClusters.size() ? hardClusters[static_cast<size_t>(k)] : unassigned;
        const double start = chunkStart(k);
        const size_t localFrames = std::min(chunk.size(), static_cast<size_t>(segmentation.numFrames));
        for (size_t f = 0; f < localFrames; ++f) {
            // Local frame f lands on grid frame round((start + f·d)/d), clamped into the grid;
            // e.g. start 1.0, d 0.5, f 2 gives 4.
            const double position = std::round((start + d * static_cast<double>(f)) / d);
            const size_t g = static_cast<size_t>(std::clamp(position, 0.0, static_cast<double>(T - 1)));
            const auto& weights = chunk[f];
            std::fill(strongest.begin(), strongest.end(), 0.0);
            // Local speakers sharing a cluster contribute only their largest weight; ids outside
            // [0, clusterCount) are skipped.
            const size_t speakers = std::min(clusters.size(), weights.size());
            for (size_t s = 0; s < speakers; ++s) {
                const int64_t c = clusters[s];
                if (c < 0 || c >= clusterCount) continue;
                strongest[static_cast<size_t>(c)] =
                    std::max(strongest[static_cast<size_t>(c)], static_cast<double>(weights[s]));
            }
            // All weights count toward the speaker count, including those of unassigned speakers.
            for (const float weight : weights)
                countSum[g] += weight;
            coverage[g] += 1;
            // Only clusters with a positive weight add to the sums and counts, so averages divide
            // by the windows that actually voted.
            for (size_t c = 0; c < C; ++c) {
                if (strongest[c] > 0) {
                    activationSums[g][c] += strongest[c];
                    activationCounts[g * C + c] += 1;
                }
            }
        }
    }

    // Averaging, speaker count and cluster choice.
    const int64_t maximumCount = std::min(segmentation.numSpeakers, clusterCount);
    std::vector<double> averageActivation(frames * C, 0);
    std::vector<int64_t> speakerCountPerFrame(frames, 0);
    std::vector<std::vector<int64_t>> perFrameClusters(frames);
    std::map<int64_t, int64_t> histogram;
    std::vector<int64_t> order(C);
    for (size_t g = 0; g < frames; ++g) {
        for (size_t c = 0; c < C; ++c)
            if (activationCounts[g * C + c] > 0)
                averageActivation[g * C + c] = activationSums[g][c] / activationCounts[g * C + c];
        // The count is the rounded mean of summed weights over the windows covering the frame,
        // clamped to [0, min(numSpeakers, clusterCount)]; e.g. sums 1.2 and 1.8 over 2 windows
        // give 1.5, rounded to 2. Frames no window covers keep 0 and stay out of the histogram.
        if (coverage[g] > 0) {
            const double count = roundHalfEven(countSum[g] / coverage[g]);
            speakerCountPerFrame[g] =
                static_cast<int64_t>(std::clamp(count, 0.0, static_cast<double>(std::max<int64_t>(0, maximumCount))));
            ++histogram[speakerCountPerFrame[g]];
        }
        const int64_t n = speakerCountPerFrame[g];
        if (n <= 0) continue;
        // Clusters are ranked by summed activation, not by the average; the stable sort breaks
        // ties toward the lower id, and the top n are taken.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
            return activationSums[g][static_cast<size_t>(a)] > activationSums[g][static_cast<size_t>(b)];
        });
        perFrameClusters[g].assign(order.begin(), order.begin() + std::min(n, clusterCount));
    }
    if (!histogram.empty()) {
        std::string line = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, number] : histogram) {
            line += (first ? "" : ", ") + std::to_string(count) + ":" + std::to_string(number);
            first = false;
        }
        logger.debug(line);
    }

    // Re-embedding runs only when centroids exist, it is enabled and an embedder was supplied.
    if (!centroids.empty() && config.zeroVoteReembed.enabled && spanEmbedder)
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, activationSums, d, centroids, spanEmbedder);

    // Segment tracking; the map is ordered by cluster id, so equal closing frames emit in id order.
    std::vector<TimedSpeakerSegment> segments;
    std::map<int64_t, Accumulator> open;
    // A cluster outside the centroid range gets a zero vector as long as the first centroid; with
    // no centroids the embedding stays empty. The score is the mean per-frame average activation,
    // clamped to [0, 1].
    const auto emit = [&](int64_t cluster, double start, double end, const Accumulator& accumulator) {
        std::vector<float> embedding;
        if (cluster >= 0 && static_cast<size_t>(cluster) < centroids.size())
            embedding.assign(centroids[static_cast<size_t>(cluster)].begin(),
                             centroids[static_cast<size_t>(cluster)].end());
        else if (!centroids.empty())
            embedding.assign(centroids.front().size(), 0.0f);
        const double score =
            accumulator.frameCount > 0 ? accumulator.scoreSum / static_cast<double>(accumulator.frameCount) : 0;
        segments.emplace_back(label(cluster), std::move(embedding), static_cast<float>(start),
                              static_cast<float>(end), clamp01(score));
    };
    for (size_t t = 0; t < frames; ++t) {
        const double frameStart = static_cast<double>(t) * d;
        const double frameEnd = frameStart + d;
        const auto& active = perFrameClusters[t];
        // Clusters no longer active close at this frame's start; the erase-returning iterator
        // keeps the loop valid, and zero-length spans are dropped.
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(active.begin(), active.end(), it->first) == active.end()) {
                if (it->second.start < frameStart) emit(it->first, it->second.start, frameStart, it->second);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        // An active cluster either extends its open segment by one frame or opens a new one
        // starting at this frame.
        for (const int64_t c : active) {
            const double score =
                c >= 0 && c < clusterCount ? averageActivation[t * C + static_cast<size_t>(c)] : 0;
            auto found = open.find(c);
            if (found != open.end()) {
                found->second.end = frameEnd;
                found->second.scoreSum += score;
                ++found->second.frameCount;
            } else {
                open.emplace(c, Accumulator{frameStart, frameEnd, score, 1});
            }
        }
    }
    // Segments still open after the last frame close at their last frame's end.
    for (const auto& [cluster, accumulator] : open)
        if (accumulator.start < accumulator.end) emit(cluster, accumulator.start, accumulator.end, accumulator);

    // Same-label segments whose gap is at most the larger of the two configured minimums are
    // joined.
    const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(segments), gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<int64_t>>& perFrameClusters,
                                                 const std::vector<int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config.zeroVoteReembed.minDurationSeconds);
    // Each run [a, b) is in grid frames and converts to seconds by multiplying with the frame
    // duration.
    for (const auto& [a, b] : runs) {
        const double start = frameDuration * static_cast<double>(a);
        const double end = frameDuration * static_cast<double>(b);
        const std::string range = "Zero-vote re-embed [" + twoDecimals(start) + "s–" + twoDecimals(end) + "s]: ";
        const auto embedding = spanEmbedder(start, end);
        std::optional<ZeroVoteReembedder::Assignment> assignment;
        if (embedding) {
            // The float embedding is widened to double for the centroid comparison.
            const std::vector<double> widened(embedding->begin(), embedding->end());
            assignment = ZeroVoteReembedder::assignment(widened, centroids);
        }
        // When embedding or assignment fails, the run keeps the clusters chosen by activation
        // ranking.
        if (!assignment) {
            logger.warning(range + "embedding failed; keeping tie-break assignment");
            continue;
        }
        // Every frame of the run is set to the single assigned cluster, stopping at the grid's
        // end.
        for (int64_t t = a; t < b && static_cast<size_t>(t) < perFrameClusters.size(); ++t)
            perFrameClusters[static_cast<size_t>(t)] = {assignment->cluster};
        std::string cosines;
        for (size_t i = 0; i < assignment->similarities.size(); ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", assignment->similarities[i]);
            cosines += (i > 0 ? ", " : "") + std::string(text);
        }
        logger.info(range + "assigned S" + std::to_string(assignment->cluster + 1) + " (cosines [" + cosines + "])");
    }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
    if (segments.empty()) return {};
    stableSortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    // Only the running segment is compared, so another label in between closes it. Overlaps give a
    // negative gap and also merge. The merged score is duration-weighted: 1 s at 0.8 with 3 s at
    // 0.4 gives (0.8 + 1.2) / 4 = 0.5. The merge keeps the running segment's embedding and start,
    // and the later end.
    TimedSpeakerSegment running = segments.front();
    for (size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        if (next.speakerId == running.speakerId &&
            static_cast<double>(next.startTimeSeconds) - static_cast<double>(running.endTimeSeconds) <= gapThreshold) {
            const double a = running.durationSeconds();
            const double b = next.durationSeconds();
            const double score =
                a + b > 0 ? (static_cast<double>(running.qualityScore) * a + static_cast<double>(next.qualityScore) * b) /
                                (a + b)
                          : (static_cast<double>(running.qualityScore) + static_cast<double>(next.qualityScore)) / 2;
            running = TimedSpeakerSegment(running.speakerId, running.embedding, running.startTimeSeconds,
                                          std::max(running.endTimeSeconds, next.endTimeSeconds), clamp01(score));
        } else {
            merged.push_back(std::move(running));
            running = next;
        }
    }
    merged.push_back(std::move(running));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    stableSortByStart(segments);
    // Segments shorter than the larger of the two configured minimum durations are dropped.
    const float minimum = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments)
        if (!(segment.endTimeSeconds - segment.startTimeSeconds < minimum)) kept.push_back(std::move(segment));
    return config.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    // Each segment is moved to start at the last kept end, and dropped if nothing or less than the
    // minimum remains. Kept ends therefore only grow, so checking the last kept segment is enough.
    // The score scales by the fraction kept: 2–6 s after a kept end of 3 s becomes 3–6 s, and 0.8
    // becomes 0.6.
    const float minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        const float start =
            kept.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
        if (!(segment.endTimeSeconds > start) || segment.endTimeSeconds - start < minimum) continue;
        const double length = static_cast<double>(segment.endTimeSeconds) - segment.startTimeSeconds;
        const double fraction = length > 0 ? (static_cast<double>(segment.endTimeSeconds) - start) / length : 1.0;
        kept.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                          clamp01(static_cast<double>(segment.qualityScore) * fraction));
    }
    return kept;
}

// A label's first segment seeds its sum, later ones add element-wise over the shorter length, and
// each sum is divided by the label's count; e.g. [1, 2] and [3, 4] give [2, 3].
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int64_t> counts;
    for (const auto& segment : segments) {
        auto [it, inserted] = sums.try_emplace(segment.speakerId, segment.embedding);
        if (!inserted) {
            const size_t n = std::min(it->second.size(), segment.embedding.size());
            for (size_t i = 0; i < n; ++i)
                it->second[i] += segment.embedding[i];
        }
        ++counts[segment.speakerId];
    }
    for (auto& [name, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(counts[name]);
        for (auto& value : sum)
            value *= scale;
    }
    return sums;
}

}  // namespace tessaphone
