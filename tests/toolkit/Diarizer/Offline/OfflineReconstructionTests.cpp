/*
 * Tests how OfflineReconstruction turns windowed segmentation output into timed speaker segments
 * and a speaker database. The input is per-window speaker weights, a per-window map from local
 * speakers to clusters, and cluster centroids. The `windows` and `activity` helpers build the
 * segmentation by hand, so each expected time follows from frame indices times the frame duration.
 * The static `mergeSegments` and `buildSpeakerDatabase` are also tested directly on handmade
 * segments. The zero-vote test routes the library's log through a recording sink and matches whole
 * log lines.
 */
#include <gtest/gtest.h>

#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineReconstruction.hpp"

namespace tessaphone {
namespace {

// Matches whole messages only, so the expected text must include every formatted number exactly.
bool logged(const testing::RecordingLogSink& sink, const std::string& message) {
    for (const auto& entry : sink.entries())
        if (entry.message == message) return true;
    return false;
}

/// One window per entry, starting at `offsets`, with `frames` frames of `frameDuration`; `weights`
/// gives each frame's local speaker weights (the same in every window).
SegmentationOutput windows(std::vector<std::vector<std::vector<float>>> speakerWeights, std::vector<double> offsets,
                           double frameDuration, int64_t speakers = 2) {
    // Frame count is taken from the first window, so all windows are assumed to be the same
    // length; no windows gives zero frames.
    SegmentationOutput output;
    output.numChunks = static_cast<int64_t>(speakerWeights.size());
    output.numFrames = speakerWeights.empty() ? 0 : static_cast<int64_t>(speakerWeights.front().size());
    output.numSpeakers = speakers;
    output.speakerWeights = std::move(speakerWeights);
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    return output;
}

/// `frames` frames where local speaker s is on in [from[s], to[s]).
std::vector<std::vector<float>> activity(int64_t frames, std::vector<std::pair<int64_t, int64_t>> spans) {
    // Builds one row per frame and one column per span; a `{0, 0}` span leaves that local speaker
    // silent throughout.
    std::vector<std::vector<float>> rows(static_cast<size_t>(frames), std::vector<float>(spans.size(), 0.0f));
    for (size_t s = 0; s < spans.size(); ++s)
        for (int64_t f = spans[s].first; f < spans[s].second; ++f)
            rows[static_cast<size_t>(f)][s] = 1.0f;
    return rows;
}

// Every segment gets the same one-element embedding, since only the label, times and score matter
// to the merge tests.
TimedSpeakerSegment segment(const char* speaker, float start, float end, float score = 1.0f) {
    return TimedSpeakerSegment(speaker, {1.0f}, start, end, score);
}

// Orthogonal unit centroids make each segment's embedding show which cluster it came from: cluster
// k gets the k-th unit vector.
const std::vector<std::vector<double>> twoCentroids = {{1.0, 0.0}, {0.0, 1.0}};

TEST(OfflineReconstructionTest, DegenerateSegmentationsGiveNoSegments) {
    const OfflineReconstruction reconstruction;
    // Three empty results: no windows, a window with no frames, and a frame duration of zero.
    EXPECT_TRUE(reconstruction.buildSegments(windows({}, {}, 0.1), {}, twoCentroids).empty());
    EXPECT_TRUE(reconstruction.buildSegments(windows({{}}, {0}, 0.1), {{0, 1}}, twoCentroids).empty());
    EXPECT_TRUE(
        reconstruction.buildSegments(windows({activity(20, {{0, 20}, {0, 0}})}, {0}, 0.0), {{0, 1}}, twoCentroids)
            .empty());
}

TEST(OfflineReconstructionTest, TwoSpeakersOfOneWindowBecomeTimedSegmentsWithTheirCentroids) {
    const OfflineReconstruction reconstruction;
    // 40 frames of 0.1 s: local 0 (cluster 1) in [0, 1.5 s), local 1 (cluster 0) in [2.0 s, 4.0 s).
    const auto segments = reconstruction.buildSegments(windows({activity(40, {{0, 15}, {20, 40}})}, {0}, 0.1),
                                                       {{1, 0}}, twoCentroids);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].speakerId, "S2");
    EXPECT_NEAR(segments[0].startTimeSeconds, 0.0, 1e-6);
    EXPECT_NEAR(segments[0].endTimeSeconds, 1.5, 1e-6);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(segments[1].speakerId, "S1");
    EXPECT_NEAR(segments[1].startTimeSeconds, 2.0, 1e-6);
    EXPECT_NEAR(segments[1].endTimeSeconds, 4.0, 1e-6);
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 1.0f);
    EXPECT_NE(segments[0].id, segments[1].id);

    const auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
    EXPECT_EQ(database.size(), 2u);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{1.0f, 0.0f}));
}

TEST(OfflineReconstructionTest, SpeakerCountsRoundHalfToEven) {
    // Two windows covering the same frames: weight sums 1 + 2 over coverage 2 give 1.5 -> 2 speakers;
    // 2 + 3 give 2.5 -> 2 (not 3). The two clusters with the most votes get a segment each.
    OfflineDiarizerConfig config;
    // Both clusters cover the same frames, so exclusivity would cut one of them away; turning it
    // off keeps both for the count.
    config.postProcessing.exclusiveSegments = false;
    const OfflineReconstruction reconstruction{config};
    const auto one = activity(20, {{0, 20}, {0, 0}, {0, 0}});
    const auto two = activity(20, {{0, 20}, {0, 20}, {0, 0}});
    const auto three = activity(20, {{0, 20}, {0, 20}, {0, 20}});
    for (const auto& [first, second] : {std::pair{one, two}, std::pair{two, three}}) {
        // Both windows start at 0, so every frame is covered twice and the speaker count is the
        // weight sum over 2.
        const auto segments = reconstruction.buildSegments(windows({first, second}, {0, 0}, 0.1, 3),
                                                           {{0, 1, 2}, {0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[0].speakerId, "S1");
        EXPECT_EQ(segments[1].speakerId, "S2");
    }
}

TEST(OfflineReconstructionTest, ZeroVoteRunsAreReembeddedOrKeptWithTheirLogLines) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    OfflineDiarizerConfig config;
    config.zeroVoteReembed.enabled = true;
    config.embedding.minSegmentDurationSeconds = 0.1;
    const OfflineReconstruction reconstruction{config};
    // Window of 40 frames of 0.1 s: local 0 is cluster 0 in [0, 1 s); local 1 has no cluster and
    // speaks in [1.2 s, 2.0 s) (0.8 s of zero-vote frames) and [3.0 s, 3.3 s) (0.3 s).
    std::vector<std::vector<float>> rows = activity(40, {{0, 10}, {12, 20}});
    // Adds the second zero-vote run, frames 30 to 32, to local speaker 1.
    for (int64_t f = 30; f < 33; ++f)
        rows[static_cast<size_t>(f)][1] = 1.0f;
    const auto segmentation = windows({rows}, {0}, 0.1);
    std::vector<std::pair<double, double>> calls;
    // Records each span it is asked to embed and returns a vector closest to the second centroid.
    // Its cosines are 0.1 / 0.906 ≈ 0.110 and 0.9 / 0.906 ≈ 0.994, which is why the log line shows
    // those values.
    const auto closestToSecond = [&](double start, double end) -> std::optional<std::vector<float>> {
        calls.emplace_back(start, end);
        return std::vector<float>{0.1f, 0.9f};
    };
    // The negative assignment -2 leaves local 1 without a cluster, which makes its frames
    // zero-vote.
    auto segments = reconstruction.buildSegments(segmentation, {{0, -2}}, twoCentroids, closestToSecond);
    ASSERT_EQ(calls.size(), 1u);  // the 0.3 s run is below the 0.4 s minimum
    EXPECT_NEAR(calls[0].first, 1.2, 1e-9);
    EXPECT_NEAR(calls[0].second, 2.0, 1e-9);
    // The three segments are the cluster 0 run in [0, 1 s), the re-embedded run, and the short
    // run.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].speakerId, "S2");
    EXPECT_EQ(segments[2].speakerId, "S1");  // the short run keeps its tie-break cluster
    EXPECT_TRUE(logged(sink, "Zero-vote re-embed [1.20s–2.00s]: assigned S2 (cosines [0.110, 0.994])"));

    // When the embedding fails, the run keeps its tie-break cluster, and the failure is logged
    // instead of the cosines.
    const auto nothing = [](double, double) -> std::optional<std::vector<float>> { return std::nullopt; };
    segments = reconstruction.buildSegments(segmentation, {{0, -2}}, twoCentroids, nothing);
    EXPECT_EQ(segments[1].speakerId, "S1");
    EXPECT_TRUE(logged(sink, "Zero-vote re-embed [1.20s–2.00s]: embedding failed; keeping tie-break assignment"));
}

TEST(OfflineReconstructionTest, MergesNeighboursOfOneLabelWithinTheGap) {
    struct Case {
        std::vector<TimedSpeakerSegment> segments;
        size_t expected;
    };
    // With a 0.1 s gap limit, a 0.08 s gap merges and a 0.12 s gap does not. Two S1 segments with
    // an S2 segment between them stay apart even though S1's gap is only 0.05 s.
    const Case cases[] = {
        {{segment("S1", 0, 2), segment("S1", 2.08f, 4)}, 1},
        {{segment("S1", 0, 2), segment("S1", 2.12f, 4)}, 2},
        {{segment("S1", 0, 5), segment("S2", 4, 6), segment("S1", 5.05f, 9)}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflineReconstruction::mergeSegments(c.segments, 0.1).size(), c.expected);
    const auto merged = OfflineReconstruction::mergeSegments({segment("S1", 0, 2, 0.9f), segment("S1", 2, 3, 0.6f)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    // The merged score is weighted by duration: (0.9 × 2 + 0.6 × 1) / 3 = 0.8.
    EXPECT_NEAR(merged[0].qualityScore, 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 3.0f);
}

TEST(OfflineReconstructionTest, OverlapsAreCutScoresScaledAndShortRestsDropped) {
    const OfflineReconstruction reconstruction;
    // S1 [0, 4), S2 [3, 8): S2 is cut to [4, 8) with 4/5 of its score. S1 [0, 4), S2 [0.5, 4.5):
    // the 0.5 s left of S2 after the cut disappears.
    std::vector<std::vector<float>> rows = activity(80, {{0, 40}, {30, 80}});
    auto segments = reconstruction.buildSegments(windows({rows}, {0}, 0.1), {{0, 1}}, twoCentroids);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].speakerId, "S2");
    EXPECT_NEAR(segments[1].startTimeSeconds, 4.0, 1e-5);
    EXPECT_NEAR(segments[1].qualityScore, 0.8, 1e-5);

    // Here S2 is cut to [4.0, 4.5), and that 0.5 s remainder is dropped as too short.
    rows = activity(80, {{0, 40}, {5, 45}});
    segments = reconstruction.buildSegments(windows({rows}, {0}, 0.1), {{0, 1}}, twoCentroids);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S1");
}

TEST(OfflineReconstructionTest, TheDatabaseHasExactlyTheLabelsOfTheSegments) {
    const auto database = OfflineReconstruction::buildSpeakerDatabase(
        {TimedSpeakerSegment("S1", {1, 3}, 0, 1, 1), TimedSpeakerSegment("S3", {2, 2}, 1, 2, 1),
         TimedSpeakerSegment("S1", {3, 5}, 2, 3, 1)});
    ASSERT_EQ(database.size(), 2u);
    // Each label's entry is the mean of its segments' embeddings: S1 gets ({1, 3} + {3, 5}) / 2 =
    // {2, 4}.
    EXPECT_EQ(database.at("S1"), (std::vector<float>{2, 4}));
    EXPECT_EQ(database.at("S3"), (std::vector<float>{2, 2}));
}

}  // namespace
}  // namespace tessaphone
