/*
 * Tests how DiarizerTimeline turns per-frame slot activity into segments. addPredictions appends
 * finalized frames at the timeline's cursor and numbers tentative frames after them. It returns
 * finalized segments, which stay fixed, and tentative ones, which the next call replaces, and
 * speakers() mirrors both when segments are stored. Single-slot cases probe thresholds, NaN,
 * padding and minimum run and gap lengths, and the multi-slot tests check ordering and
 * replacement. A randomized test checks that chunked intake followed by finalize() agrees with one
 * rebuild over the same frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/toolkit/Diarizer/TimelineTestSupport.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {
namespace {

using timeline_test::Span;
using timeline_test::spans;

// One single-slot scenario. Padding and minimum lengths are counted in frames, and the value
// vectors hold one value per frame. Expected spans use a start frame, an end frame one past the
// last, and the run's mean activity.
struct ExtractionCase {
    const char* name;
    int64_t onsetPadFrames;
    int64_t offsetPadFrames;
    int64_t minFramesOn;
    int64_t minFramesOff;
    DiarizerActivityType activityType;
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::vector<Span> expectedFinalized;
    std::vector<Span> expectedTentative;
};

TEST(DiarizerTimelineSegmentExtractionTest, OneSlotFromFrameZero) {
    const auto sig = DiarizerActivityType::sigmoids;
    const float nan = std::nanf("");
    // In logits mode the activity is the mean log-odds of the run {0.9, 0.7}: (log 9 +
    // log(0.7/0.3)) / 2.
    const float logOdds = (std::log(9.0f) + std::log(0.7f / 0.3f)) / 2;
    // A worked case is "exactly 0.5": 0.9 starts a run at frame 1, the two 0.5 values neither end
    // nor start it, and 0.2 ends it at 4. The activity is (0.9+0.5+0.5)/3 ≈ 0.63333. With
    // minFramesOff 2, a one-frame gap joins runs 1–3 and 4–6 into 1–6. A one-frame run below
    // minFramesOn 3 is dropped even when bridged, leaving 0–3.
    const std::vector<ExtractionCase> cases = {
        {"a closed run far enough from the end is final", 0, 0, 0, 0, sig, {0.2f, 0.9f, 0.9f, 0.2f, 0.2f}, {},
         {{1, 3, 0.9f}}, {}},
        {"an open run is a trailing tentative segment", 0, 0, 0, 0, sig, {0.9f, 0.9f}, {}, {}, {{0, 2, 0.9f}}},
        {"exactly 0.5 neither starts nor ends a run", 0, 0, 0, 0, sig, {0.5f, 0.9f, 0.5f, 0.5f, 0.2f, 0.2f}, {},
         {{1, 4, 0.63333f}}, {}},
        {"NaN ends a run and never starts one", 0, 0, 0, 0, sig, {0.9f, nan, nan, 0.2f}, {}, {{0, 1, 0.9f}}, {}},
        {"a gap of 1 within minFramesOff 2 is bridged", 0, 0, 0, 2, sig,
         {0.2f, 0.9f, 0.9f, 0.2f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f}, {}, {{1, 6, 0.9f}}, {}},
        {"a gap of 3 is not bridged", 0, 0, 0, 2, sig,
         {0.2f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.2f, 0.2f, 0.2f, 0.2f}, {}, {{1, 3, 0.9f}, {6, 8, 0.8f}},
         {}},
        {"a segment the next chunk could still join stays tentative", 0, 0, 0, 2, sig, {0.9f, 0.2f, 0.2f}, {}, {},
         {{0, 1, 0.9f}}},
        {"two frames are below minFramesOn 3", 0, 0, 3, 0, sig, {0.2f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f}, {}, {}, {}},
        {"three frames reach minFramesOn 3", 0, 0, 3, 0, sig, {0.2f, 0.9f, 0.9f, 0.9f, 0.2f, 0.2f}, {},
         {{1, 4, 0.9f}}, {}},
        {"a short run bridged to a segment does not extend it", 0, 0, 3, 2, sig,
         {0.9f, 0.9f, 0.9f, 0.2f, 0.8f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {}, {{0, 3, 0.9f}}, {}},
        {"an open short run bridged to a segment leaves only the closed part", 0, 0, 3, 2, sig,
         {0.9f, 0.9f, 0.9f, 0.2f, 0.8f}, {}, {}, {{0, 3, 0.9f}}},
        {"an open run shorter than minFramesOn reports nothing", 0, 0, 3, 0, sig, {0.2f, 0.9f}, {}, {}, {}},
        {"the onset pad may start before frame 0", 2, 0, 0, 0, sig, {0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f}, {},
         {{-2, 2, 0.9f}}, {}},
        {"the offset pad extends the end and delays finality", 0, 2, 0, 0, sig, {0.9f, 0.2f, 0.2f, 0.2f}, {}, {},
         {{0, 3, 0.9f}}},
        {"tentative values are numbered from the new cursor", 0, 0, 0, 0, sig, {0.2f, 0.2f}, {0.9f, 0.9f}, {},
         {{2, 4, 0.9f}}},
        {"a run continues from finalized into tentative values", 0, 0, 0, 0, sig, {0.2f, 0.6f}, {0.8f, 0.2f}, {},
         {{1, 3, 0.7f}}},
        {"logits average the log-odds", 0, 0, 0, 0, DiarizerActivityType::logits, {0.2f, 0.9f, 0.7f, 0.2f, 0.2f},
         {}, {{1, 3, logOdds}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same 0.08f appears in the expected segments built below.
        DiarizerTimelineConfig config(1, 0.08f, 0.5f, 0.5f, c.onsetPadFrames, c.offsetPadFrames, c.minFramesOn,
                                      c.minFramesOff, c.activityType);
        DiarizerTimeline timeline(config);
        const auto update = timeline.addPredictions(c.finalized, c.tentative);
        auto expectedFinalized = c.expectedFinalized;
        auto expectedTentative = c.expectedTentative;
        // Expected spans are passed through DiarizerSegment and spans() so they get the same
        // conversion as the actual ones, for example 0.63333f against a computed mean.
        for (auto* expected : {&expectedFinalized, &expectedTentative}) {
            for (auto& span : *expected)
                span = spans({DiarizerSegment(0, span.start, span.end, true, 0.08f, span.activity)})[0];
        }
        EXPECT_EQ(spans(update.finalizedSegments), expectedFinalized);
        EXPECT_EQ(spans(update.tentativeSegments), expectedTentative);
        for (const auto& segment : update.finalizedSegments)
            EXPECT_TRUE(segment.isFinalized);
        for (const auto& segment : update.tentativeSegments)
            EXPECT_FALSE(segment.isFinalized);

        // The speakers hold the same segments as the update.
        const auto speakers = timeline.speakers();
        // A slot that produced no segment gets no speaker entry at all.
        const bool any = !expectedFinalized.empty() || !expectedTentative.empty();
        ASSERT_EQ(speakers.size(), any ? 1u : 0u);
        if (any) {
            EXPECT_EQ(spans(speakers.at(0)->finalizedSegments()), expectedFinalized);
            EXPECT_EQ(spans(speakers.at(0)->tentativeSegments()), expectedTentative);
        }
    }
}

TEST(DiarizerTimelineSegmentExtractionTest, SegmentsWithoutStoringThemInSpeakers) {
    auto config = DiarizerTimelineConfig::defaultConfig(1);
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    // The tentative frame is numbered from the cursor after five finalized frames, so its segment
    // spans 5–6.
    const auto update = timeline.addPredictions(std::vector<float>{0.2f, 0.9f, 0.9f, 0.2f, 0.2f},
                                                std::vector<float>{0.9f});
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 3, 0.9f}}));
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{5, 6, 0.9f}}));
    // With storeSegments off, the update still reports segments, but nothing is kept per speaker.
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineSegmentExtractionTest, SlotsAreReportedInOrderAndTentativeSegmentsAreReplacedPerChunk) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
    // Slot 1 finishes a segment and slot 0 one later in the same chunk: slot 0 comes first anyway.
    auto update = timeline.addPredictions(timeline_test::rows({{0.1f, 0.9f}, {0.1f, 0.2f}, {0.9f, 0.2f},
                                                               {0.2f, 0.2f}}),
                                          timeline_test::rows({{0.1f, 0.9f}}));
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{2, 3, 0.9f}, {0, 1, 0.9f}}));
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{4, 5, 0.9f}}));

    // The next chunk replaces the tentative segment: the run carried on and closed.
    update = timeline.addPredictions(timeline_test::rows({{0.1f, 0.9f}, {0.1f, 0.9f}}),
                                     timeline_test::rows({{0.1f, 0.2f}}));
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{4, 6, 0.9f}}));
    EXPECT_EQ(spans(timeline.speakers().at(1)->tentativeSegments()), (std::vector<Span>{{4, 6, 0.9f}}));
    EXPECT_EQ(timeline.speakers().at(1)->finalizedSegmentCount(), 1);
}

/// Values that hold a level for a few frames before changing, so that runs, gaps and short bursts
/// all occur; now and then NaN.
std::vector<float> randomPredictions(std::mt19937& random, int64_t frames, int64_t slots) {
    std::vector<float> values(static_cast<size_t>(frames * slots));
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::uniform_int_distribution<int> hold(1, 6);
    for (int64_t slot = 0; slot < slots; ++slot) {
        float current = level(random);
        int left = hold(random);
        for (int64_t frame = 0; frame < frames; ++frame) {
            if (--left == 0) {
                current = random() % 50 == 0 ? std::nanf("") : level(random);
                left = hold(random);
            }
            values[static_cast<size_t>(frame * slots + slot)] = current;
        }
    }
    return values;
}

struct Described {
    int64_t slot;
    Span span;
    bool isFinalized;
    bool operator==(const Described&) const = default;
    // Ordering uses only slot, start and end. That is enough to sort both sides into the same
    // order before comparing them in full with ==.
    bool operator<(const Described& other) const {
        return std::tie(slot, span.start, span.end) < std::tie(other.slot, other.span.start, other.span.end);
    }
};

std::vector<Described> describe(const std::vector<DiarizerSegment>& segments) {
    std::vector<Described> result;
    for (const auto& segment : segments)
        result.push_back({segment.speakerIndex, {segment.startFrame, segment.endFrame, segment.activity},
                          segment.isFinalized});
    return result;
}

TEST(DiarizerTimelineSegmentExtractionTest, ChunkedIntakeFinalizesWhatOneRebuildFinalizes) {
    std::mt19937 random(20260101);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        // Each trial draws 1–3 slots, pad and minimum lengths of 0–3, a mode, and 20–139 frames.
        // The thresholds differ (0.55/0.45), unlike the single-slot cases.
        const int64_t slots = 1 + static_cast<int64_t>(random() % 3);
        std::uniform_int_distribution<int64_t> small(0, 3);
        DiarizerTimelineConfig config(slots, 0.08f, 0.55f, 0.45f, small(random), small(random), small(random),
                                      small(random),
                                      random() % 2 ? DiarizerActivityType::logits : DiarizerActivityType::sigmoids);
        const int64_t frames = 20 + static_cast<int64_t>(random() % 120);
        const auto all = randomPredictions(random, frames, slots);

        DiarizerTimeline chunked(config);
        std::vector<DiarizerSegment> emitted;
        std::vector<float> lastTentative;
        for (int64_t at = 0; at < frames;) {
            // Chunks are 0–8 frames long. A zero-length chunk adds no frames and only replaces the
            // tentative guess.
            const int64_t length = std::min<int64_t>(frames - at, static_cast<int64_t>(random() % 9));
            const std::span<const float> finalized(all.data() + at * slots, static_cast<size_t>(length * slots));
            // Tentative values are a guess that the next chunk replaces: here unrelated noise.
            lastTentative = randomPredictions(random, static_cast<int64_t>(random() % 5), slots);
            const auto update = chunked.addPredictions(finalized, lastTentative);
            emitted.insert(emitted.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
            at += length;
        }
        // Closes what is still open, so both sides end at the same state.
        chunked.finalize();

        DiarizerTimeline whole(config);
        // The rebuild sees all frames at once with the last tentative guess the chunked side
        // received.
        const auto rebuilt = whole.rebuild(all, lastTentative, false, true);

        auto fromChunks = describe(emitted);
        auto fromWhole = describe(rebuilt.finalizedSegments);
        std::sort(fromChunks.begin(), fromChunks.end());
        std::sort(fromWhole.begin(), fromWhole.end());
        EXPECT_EQ(fromChunks, fromWhole);
        // NaN never equals itself, so positions where both sides hold NaN must count as equal.
        const auto sameValue = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        const auto chunkedValues = chunked.finalizedPredictions();
        const auto wholeValues = whole.finalizedPredictions();
        EXPECT_TRUE(std::equal(chunkedValues.begin(), chunkedValues.end(), wholeValues.begin(), wholeValues.end(),
                               sameValue));
        EXPECT_EQ(chunked.numFinalizedFrames(), whole.numFinalizedFrames());
        // A slot may have a speaker only on the chunked side, made by a tentative segment of a guess
        // that the next chunk withdrew; its lists are empty then.
        const auto chunkedSpeakers = chunked.speakers();
        const auto wholeSpeakers = whole.speakers();
        // A slot missing from the map yields an empty list, so a speaker with no finalized
        // segments on one side still compares equal to an absent one.
        const auto finalizedOf = [](const DiarizerTimeline::SpeakerMap& speakers, int64_t slot) {
            const auto found = speakers.find(slot);
            return found == speakers.end() ? std::vector<Described>{} : describe(found->second->finalizedSegments());
        };
        for (int64_t slot = 0; slot < slots; ++slot) {
            EXPECT_EQ(finalizedOf(chunkedSpeakers, slot), finalizedOf(wholeSpeakers, slot)) << "slot " << slot;
            if (chunkedSpeakers.contains(slot)) {
                // After finalize(), no tentative segment is left on the chunked side.
                EXPECT_EQ(chunkedSpeakers.at(slot)->tentativeSegmentCount(), 0);
            }
        }
    }
}

}  // namespace
}  // namespace tessaphone
