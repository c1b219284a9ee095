/*
 * Tests the timeline's configuration, its value types, and how the timeline handles prediction
 * chunks. Configuration values given in seconds are rounded to whole frames. Segments and chunk
 * results derive times and probabilities from frame numbers. The timeline itself is checked for
 * refusing misaligned or overflowing input without change, bounding its stored rows, finalizing,
 * resetting and rebuilding, and letting another thread read while chunks are added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <type_traits>

#include "tests/toolkit/Diarizer/TimelineTestSupport.hpp"
#include "toolkit/Diarizer/Diarizer.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"
#include "toolkit/Diarizer/DiarizerTimelineError.hpp"

namespace tessaphone {
namespace {

using timeline_test::rows;
using timeline_test::Span;
using timeline_test::spans;

// The streaming diarizers' interface has no implementation of its own: every member is theirs.
static_assert(std::is_abstract_v<Diarizer>);

TEST(DiarizerTimelineConfigTest, ResolvesAbsentValuesAndConvertsSeconds) {
    // Absent values resolve to one slot and a 0.08-second frame.
    const DiarizerTimelineConfig resolved(std::nullopt, std::nullopt);
    EXPECT_EQ(resolved.numSpeakers, 1);
    EXPECT_FLOAT_EQ(resolved.frameDurationSeconds, 0.08f);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault().numSpeakers, 4);
    EXPECT_FLOAT_EQ(DiarizerTimelineConfig::sortformerDefault().frameDurationSeconds, 0.08f);

    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    // 0.1 / 0.08 = 1.25 rounds to 1 frame, so reading the pad back gives 0.08 seconds.
    config.setOnsetPadSeconds(0.1f);
    EXPECT_EQ(config.onsetPadFrames, 1);
    EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 0.08f);

    // Each seconds value goes to the nearest frame, halves away from zero.
    const auto seconds = DiarizerTimelineConfig::seconds(2, 0.25f, 0.6f, 0.4f, 0.375f, -0.625f, 0.1f, 2.5f);
    EXPECT_EQ(seconds.numSpeakers, 2);
    EXPECT_EQ(seconds.onsetPadFrames, 2);
    EXPECT_EQ(seconds.offsetPadFrames, -3);
    EXPECT_EQ(seconds.minFramesOn, 0);
    EXPECT_EQ(seconds.minFramesOff, 10);
    EXPECT_FLOAT_EQ(seconds.onsetThreshold, 0.6f);
    EXPECT_FLOAT_EQ(seconds.offsetThreshold, 0.4f);
    EXPECT_FLOAT_EQ(seconds.minDurationOff(), 2.5f);
    // The offset pad reads back as −3 frames × 0.25 s.
    EXPECT_FLOAT_EQ(seconds.offsetPadSeconds(), -0.75f);
}

TEST(DiarizerTimelineConfigTest, RefusesWhatCannotBeATimeline) {
    // Each entry must throw invalid_argument: a zero or negative slot count, a NaN, infinite or
    // over-large seconds value, a zero frame duration, a NaN segment time, and a timeline built
    // from a config whose slot count was set to zero after construction.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"no slots", [] { DiarizerTimelineConfig(0, 0.08f); }},
        {"negative slots", [] { DiarizerTimelineConfig::defaultConfig(-2); }},
        {"NaN pad", [] { DiarizerTimelineConfig().setOnsetPadSeconds(std::nanf("")); }},
        {"infinite minimum", [] { DiarizerTimelineConfig().setMinDurationOn(INFINITY); }},
        {"pad past 64 bits", [] { DiarizerTimelineConfig().setOffsetPadSeconds(1e30f); }},
        {"zero frame duration", [] { DiarizerTimelineConfig::seconds(1, 0.0f, 0.5f, 0.5f, 0.1f); }},
        {"segment time NaN", [] { DiarizerSegment::fromTimes(0, std::nanf(""), 1, true, 0.08f); }},
        {"timeline of a zeroed config",
         [] {
             DiarizerTimelineConfig config;
             config.numSpeakers = 0;
             DiarizerTimeline timeline(config);
         }},
    };
    for (const auto& [name, make] : refused)
        EXPECT_THROW(make(), std::invalid_argument) << name;
}

TEST(DiarizerActivityTypeTest, LogitsClampBeforeTheLogOdds) {
    // The logits function turns a probability p into its log-odds log(p/(1−p)); the sigmoids
    // function returns its input unchanged.
    const auto logits = evaluationFunction(DiarizerActivityType::logits);
    const auto sigmoids = evaluationFunction(DiarizerActivityType::sigmoids);
    // Inputs at or beyond 0.999999 and 0.000001, including 1, 0 and negative values, give the same
    // result as those bounds, so the log-odds stay finite.
    EXPECT_EQ(logits(1.0f), logits(0.999999f));
    EXPECT_EQ(logits(0.0f), logits(0.000001f));
    EXPECT_EQ(logits(-3.0f), logits(0.000001f));
    EXPECT_NEAR(logits(0.999999f), std::log(0.999999f / (1 - 0.999999f)), 1e-3);
    EXPECT_FLOAT_EQ(logits(0.5f), 0.0f);
    EXPECT_NEAR(logits(0.9f), std::log(9.0f), 1e-5);
    // NaN is not clamped and comes out as NaN.
    EXPECT_TRUE(std::isnan(logits(std::nanf(""))));
    EXPECT_FLOAT_EQ(sigmoids(0.7f), 0.7f);
}

TEST(DiarizerSegmentTest, DerivedValuesAndOperations) {
    // Slot 3, frames 5 to 10, 0.08-second frames and activity 0.5: each time is frame × 0.08,
    // giving 0.4 and 0.8 seconds.
    DiarizerSegment segment(3, 5, 10, true, 0.08f, 0.5f);
    EXPECT_FLOAT_EQ(segment.startTime(), 0.4f);
    EXPECT_FLOAT_EQ(segment.endTime(), 0.8f);
    EXPECT_EQ(segment.length(), 5);
    EXPECT_FLOAT_EQ(segment.duration(), 0.4f);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 3");
    EXPECT_EQ(DiarizerSegment(0, 0, 1, true, 0.08f).speakerLabel(), "Speaker 0");

    // Times round to the nearest frame, halves away from zero.
    const auto fromTimes = DiarizerSegment::fromTimes(1, 0.12f, -0.12f, false, 0.08f);
    // 0.12 / 0.08 = 1.5 rounds to 2, and −1.5 rounds to −2.
    EXPECT_EQ(fromTimes.startFrame, 2);
    EXPECT_EQ(fromTimes.endFrame, -2);

    // Touching segments overlap; separated ones do not.
    EXPECT_TRUE(segment.overlaps(DiarizerSegment(0, 10, 12, true, 0.08f)));
    EXPECT_FALSE(segment.overlaps(DiarizerSegment(0, 11, 12, true, 0.08f)));

    // Absorbing widens the range to the union of both segments and weights activity by length:
    // (0.5 × 5 + 0.9 × 15) / 20 = 0.8.
    segment.absorb(DiarizerSegment(3, 12, 27, true, 0.08f, 0.9f));
    EXPECT_EQ(segment.startFrame, 5);
    EXPECT_EQ(segment.endFrame, 27);
    EXPECT_FLOAT_EQ(segment.activity, (0.5f * 5 + 0.9f * 15) / 20);
    // Both segments have zero length, so the activity becomes 0 while the start still moves to the
    // smaller frame.
    DiarizerSegment empty(0, 4, 4, true, 0.08f, 0.7f);
    empty.absorb(DiarizerSegment(0, 2, 2, true, 0.08f, 0.3f));
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 2);

    // Equality ignores identity and activity; ordering is start, end, slot.
    const DiarizerSegment a(1, 2, 4, true, 0.08f, 0.1f), b(1, 2, 4, false, 0.08f, 0.9f);
    // a and b also differ in their finalized flag, which equality ignores as well.
    EXPECT_EQ(a, b);
    EXPECT_NE(a.id, b.id);
    // The start frame decides first, then the end frame, then the slot.
    EXPECT_LT(DiarizerSegment(2, 1, 9, true, 0.08f), DiarizerSegment(0, 2, 3, true, 0.08f));
    EXPECT_LT(DiarizerSegment(2, 1, 3, true, 0.08f), DiarizerSegment(0, 1, 4, true, 0.08f));
    EXPECT_LT(DiarizerSegment(0, 1, 3, true, 0.08f), DiarizerSegment(1, 1, 3, true, 0.08f));
}

TEST(DiarizerChunkResultTest, ReadsInsideItsCountsAndArraysOnly) {
    // Start frame 10, two finalized rows and one tentative row of two slots. probability takes the
    // slot, the frame within the chunk and the slot count, and reads index frame × count + slot,
    // so (1, 1, 2) reads index 3.
    const DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    // Tentative rows start right after the finalized ones: 10 + 2.
    EXPECT_EQ(chunk.tentativeStartFrame(), 12);
    EXPECT_FLOAT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(0, 0, 2), 0.5f);
    // A slot or frame outside the chunk's counts gives 0.0, whereas the timeline's own queries
    // give NaN.
    EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);  // frame = finalizedFrameCount
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.probability(-1, 0, 2), 0.0f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
    // A count larger than the array never reads past it.
    const DiarizerChunkResult overstated(0, {0.7f}, 5);
    // Frame 3 of one slot would be index 3, past the one-element array, so the result is 0.0.
    EXPECT_EQ(overstated.probability(0, 3, 1), 0.0f);
}

TEST(DiarizerTimelineTest, MisalignedPredictionsAreRefusedWithTheirMessageAndChangeNothing) {
    struct Case {
        const char* operation;
        std::vector<float> finalized;
        std::vector<float> tentative;
        DiarizerTimelineError::Kind kind;
        const char* message;
    };
    // The rebuild case is misaligned in both arrays, and the finalized array is the one reported.
    const std::vector<Case> cases = {
        {"addPredictions", std::vector<float>(10, 0.9f), {}, DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
         "The number of finalized predictions (10) isn't a multiple of the speaker count (4)."},
        {"addChunk", std::vector<float>(8, 0.9f), std::vector<float>(6, 0.9f),
         DiarizerTimelineError::Kind::misalignedTentativePredictions,
         "The number of tentative predictions (6) isn't a multiple of the speaker count (4)."},
        {"rebuild", std::vector<float>(3, 0.9f), std::vector<float>(5, 0.9f),
         DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
         "The number of finalized predictions (3) isn't a multiple of the speaker count (4)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4));
        // Slot 0 speaks in the finalized frame, and slots 0 and 1 speak in the tentative frame, so
        // there are two speakers and slot 1 holds a tentative segment that must survive the
        // refused call.
        timeline.addPredictions(rows({{0.9f, 0.1f, 0.1f, 0.1f}}), rows({{0.9f, 0.9f, 0.1f, 0.1f}}));
        const auto before = timeline.takeSnapshot();
        try {
            if (std::string(c.operation) == "addPredictions") {
                timeline.addPredictions(c.finalized, c.tentative);
            } else if (std::string(c.operation) == "addChunk") {
                timeline.addChunk(DiarizerChunkResult(1, c.finalized, 2, c.tentative, 1));
            } else {
                timeline.rebuild(c.finalized, c.tentative, false, true);
            }
            ADD_FAILURE() << "accepted";
        } catch (const DiarizerTimelineError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
        EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
        EXPECT_EQ(timeline.tentativePredictions(), before.tentativePredictions);
        ASSERT_EQ(timeline.speakers().size(), 2u);
        EXPECT_EQ(timeline.speakers().at(1)->tentativeSegmentCount(), 1);
    }
}

TEST(DiarizerTimelineTest, FrameArithmeticPastSixtyFourBitsIsRefusedWithoutChange) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1));
    const int64_t nearEnd = std::numeric_limits<int64_t>::max() - 1;
    // An empty chunk that claims nearly the int64 maximum of frames moves the finalized count
    // there.
    timeline.addChunk(DiarizerChunkResult(0, {}, nearEnd));
    // Two more frames would pass the int64 maximum, so the call throws and leaves the count, the
    // stored values and the segments unchanged.
    EXPECT_THROW(timeline.addPredictions(std::vector<float>{0.9f, 0.9f}, {}), std::invalid_argument);
    EXPECT_EQ(timeline.numFinalizedFrames(), nearEnd);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineTest, StoredFramesFollowMaxStoredFrames) {
    struct Case {
        std::optional<int64_t> maxStoredFrames;
        size_t storedValues;
    };
    // Three chunks of 2 finalized frames over 4 slots: 6 frames, 24 values.
    for (const auto& c : std::vector<Case>{{std::nullopt, 24}, {2, 8}, {0, 0}}) {
        SCOPED_TRACE(c.maxStoredFrames ? std::to_string(*c.maxStoredFrames) : "absent");
        auto config = DiarizerTimelineConfig::defaultConfig(4);
        // An absent maximum keeps every row; 2 keeps only the newest two rows, 8 values; 0 keeps
        // none.
        config.maxStoredFrames = c.maxStoredFrames;
        DiarizerTimeline timeline(config);
        size_t finalizedSegments = 0;
        for (int chunk = 0; chunk < 3; ++chunk) {
            // Slot 1 carries the chunk number in tenths so the stored rows can be told apart;
            // chunk 2 writes 0.2 and then 0.21.
            const float value = static_cast<float>(chunk) / 10;
            const auto update = timeline.addPredictions(
                rows({{0.9f, value, 0.1f, 0.1f}, {0.1f, value + 0.01f, 0.1f, 0.1f}}), {});
            // Segments are extracted the same way whatever number of rows is stored.
            finalizedSegments += update.finalizedSegments.size();
        }
        EXPECT_EQ(finalizedSegments, 3u);  // slot 0 speaks one frame in each chunk
        EXPECT_EQ(timeline.numFinalizedFrames(), 6);
        const auto stored = timeline.finalizedPredictions();
        ASSERT_EQ(stored.size(), c.storedValues);
        if (c.storedValues > 0) {
            EXPECT_FLOAT_EQ(stored[stored.size() - 3], 0.21f);  // frame 5, slot 1
        }
        // Frame 0 is trimmed whenever a maximum is set, so it reads as NaN; without a maximum it
        // reads slot 1's stored 0.0.
        const float oldest = timeline.probability(1, 0);
        const float newest = timeline.probability(1, 5);
        EXPECT_EQ(std::isnan(oldest), c.maxStoredFrames.has_value());
        if (!c.maxStoredFrames) {
            EXPECT_FLOAT_EQ(oldest, 0.0f);
        }
        // Frame 5 is the newest row, so it is trimmed only when the maximum is 0.
        EXPECT_EQ(std::isnan(newest), c.maxStoredFrames == 0);
    }
}

TEST(DiarizerTimelineTest, QueriesAnswerNaNOutsideTheStoredRows) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.1f));
    // 0.1-second frames. The first chunk finalizes frames 0–1 and the second chunk finalizes frame
    // 2; the second chunk's two tentative rows replace the first chunk's three.
    timeline.addPredictions(rows({{0.1f, 0.2f}, {0.3f, 0.4f}}), rows({{0.5f, 0.6f}, {0.7f, 0.8f}, {0.2f, 0.2f}}));
    timeline.addPredictions(rows({{0.11f, 0.12f}}), rows({{0.51f, 0.52f}, {0.53f, 0.54f}}));

    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 2);  // the latest chunk's rows, not a sum
    EXPECT_EQ(timeline.numFrames(), 5);
    // 3, 2 and 5 frames at 0.1 seconds each.
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 0.3f);
    EXPECT_FLOAT_EQ(timeline.tentativeDuration(), 0.2f);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.5f);

    struct Case {
        bool tentative;
        int64_t speaker;
        int64_t frame;
        float expected;  // NaN for "not stored"
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Tentative queries use absolute frame numbers: frame 3 is the first tentative row, frame 2 is
    // now finalized and frame 5 lies past the tentative rows, so both give NaN; slots 2 and −1 are
    // outside the two slots.
    const Case cases[] = {
        {false, 1, 0, 0.2f}, {false, 0, 2, 0.11f}, {false, 0, 3, nan},  {false, 2, 0, nan},
        {false, -1, 0, nan}, {false, 0, -1, nan},  {true, 0, 3, 0.51f}, {true, 1, 4, 0.54f},
        {true, 0, 2, nan},   {true, 0, 5, nan},    {true, 2, 3, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tentative ? "tentative" : "finalized") << " speaker " << c.speaker
                                        << " frame " << c.frame);
        const float value = c.tentative ? timeline.tentativeProbability(c.speaker, c.frame)
                                        : timeline.probability(c.speaker, c.frame);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(value)) << value;
        } else {
            EXPECT_FLOAT_EQ(value, c.expected);
        }
    }
}

TEST(DiarizerTimelineTest, FinalizeMovesTentativeSegmentsAndFrames) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
    // Two finalized rows and three tentative rows: slot 0 speaks at frames 0 and 4, slot 1 at
    // frames 2 to 4.
    timeline.addPredictions(rows({{0.9f, 0.1f}, {0.1f, 0.1f}}), rows({{0.1f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.9f}}));
    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at(1)->tentativeSegmentCount(), 1);

    // finalize turns the tentative rows into finalized ones, giving 5 frames and 10 stored values,
    // and moves each speaker's tentative segments into its finalized list.
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.finalizedPredictions().size(), 10u);
    EXPECT_EQ(spans(speakers.at(0)->finalizedSegments()), (std::vector<Span>{{0, 1, 0.9f}, {4, 5, 0.9f}}));
    EXPECT_EQ(speakers.at(0)->tentativeSegmentCount(), 0);
    const auto moved = speakers.at(1)->finalizedSegments();
    EXPECT_EQ(spans(moved), (std::vector<Span>{{2, 5, 0.9f}}));
    EXPECT_FALSE(moved[0].isFinalized);  // the flag stays as it was made
}

TEST(DiarizerTimelineTest, AChunkAfterFinalizeStartsNewSegmentsInsteadOfRepeatingFinalizedOnes) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1));
    // Slot 0 speaks at frames 1 and 2, leaving a run open at the end of the chunk, and finalize
    // closes it as {1,3}.
    timeline.addPredictions(std::vector<float>{0.2f, 0.9f, 0.9f}, {});
    timeline.finalize();
    // Frames 3 and 4 speak again straight after; they form a new segment {3,5} instead of
    // extending or repeating {1,3}.
    const auto update = timeline.addPredictions(std::vector<float>{0.9f, 0.9f, 0.2f, 0.2f}, {});

    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{3, 5, 0.9f}}));
    const auto segments = timeline.speakers().at(0)->finalizedSegments();
    EXPECT_EQ(spans(segments), (std::vector<Span>{{1, 3, 0.9f}, {3, 5, 0.9f}}));
    // Finalized segments must not overlap: each one ends at or before the next one starts.
    for (size_t i = 1; i < segments.size(); ++i)
        EXPECT_LE(segments[i - 1].endFrame, segments[i].startFrame) << "segments " << i - 1 << " and " << i;
}

TEST(DiarizerTimelineTest, ResetForgetsFramesAndOptionallySpeakers) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1));
        timeline.addPredictions(std::vector<float>{0.2f, 0.9f, 0.9f}, std::vector<float>{0.9f});
        const auto speaker = timeline.speakers().at(0);
        speaker->setName("Alice");
        // reset clears frames, stored values and segments, and keep decides whether the speakers
        // stay.
        timeline.reset(keep);
        EXPECT_EQ(timeline.numFrames(), 0);
        EXPECT_TRUE(timeline.finalizedPredictions().empty());
        EXPECT_FALSE(timeline.hasSegments());
        EXPECT_EQ(timeline.speakers().size(), keep ? 1u : 0u);
        if (keep) {
            EXPECT_EQ(timeline.speakers().at(0), speaker);
        }
        // The open run is forgotten: the next chunk starts from silence at frame 0.
        const auto update = timeline.addPredictions(std::vector<float>{0.9f, 0.2f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1, 0.9f}}));
    }
}

TEST(DiarizerTimelineTest, RebuildReproducesAHistoryAndFinalizesWhenComplete) {
    // Slot 0 speaks in frames 0–1 and slot 1 in frame 3; the tentative rows continue slot 1 at
    // frame 4 and have slot 0 speak at frame 5.
    const auto finalized = rows({{0.9f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.1f}, {0.1f, 0.9f}});
    const auto tentative = rows({{0.1f, 0.9f}, {0.9f, 0.1f}});
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete);
        auto config = DiarizerTimelineConfig::defaultConfig(2);
        config.maxStoredFrames = 3;
        DiarizerTimeline timeline(config);
        // The rebuild discards this chunk and restarts the history at frame 0, as its chunk result
        // shows.
        timeline.addPredictions(rows({{0.9f, 0.9f}}), {});
        // complete decides whether the tentative rows are finalized after the rebuild; either way
        // the returned update describes the rebuilt chunk, including its tentative segments.
        const auto update = timeline.rebuild(finalized, tentative, false, complete);

        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 2, 0.9f}}));
        EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{5, 6, 0.9f}, {3, 5, 0.9f}}));
        EXPECT_EQ(update.chunkResult.startFrame, 0);
        EXPECT_EQ(update.chunkResult.finalizedFrameCount, 4);
        EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);
        EXPECT_EQ(timeline.numFinalizedFrames(), complete ? 6 : 4);
        EXPECT_EQ(timeline.numTentativeFrames(), complete ? 0 : 2);
        // maxStoredFrames 3 keeps 3 rows of 2 slots, whether 4 or 6 frames are finalized.
        EXPECT_EQ(timeline.finalizedPredictions().size(), 6u);  // trimmed to 3 rows
        // Slot 1's run from frame 3 stays tentative unless the rebuild is completed.
        EXPECT_EQ(timeline.speakers().at(1)->finalizedSegmentCount(), complete ? 1 : 0);
    }
    // The constructors rebuild without keeping speakers.
    DiarizerTimeline whole(finalized, tentative, DiarizerTimelineConfig::defaultConfig(2), true);
    EXPECT_EQ(whole.numFinalizedFrames(), 6);
    EXPECT_EQ(whole.speakers().size(), 2u);
    // Without completion, slot 1's run at the last finalized frame is left as a tentative segment
    // {3,4}.
    DiarizerTimeline all(finalized, DiarizerTimelineConfig::defaultConfig(2), false);
    EXPECT_EQ(all.numFinalizedFrames(), 4);
    EXPECT_EQ(spans(all.speakers().at(1)->tentativeSegments()), (std::vector<Span>{{3, 4, 0.9f}}));
}

TEST(DiarizerTimelineTest, ReadersOnAnotherThreadSeeWholeChunks) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
    // A reader thread checks each snapshot for whole-chunk consistency while the main thread adds
    // chunks.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            const auto snapshot = timeline.takeSnapshot();
            // Each chunk finalizes 3 frames, so any of these signs would mean a snapshot saw a
            // chunk half applied: a count that is not a multiple of 3, stored values that do not
            // match two per frame, or a segment ending past the finalized frames.
            EXPECT_EQ(snapshot.numFinalizedFrames % 3, 0);
            EXPECT_EQ(static_cast<int64_t>(snapshot.finalizedPredictions.size()), snapshot.numFinalizedFrames * 2);
            for (const auto& [slot, speaker] : snapshot.speakers) {
                for (const auto& segment : speaker.finalizedSegments)
                    EXPECT_LE(segment.endFrame, snapshot.numFinalizedFrames);
            }
            // speakers() is also read during writes, and every speaker's description must be
            // non-empty.
            for (const auto& [slot, speaker] : timeline.speakers())
                EXPECT_FALSE(speaker->description().empty());
        }
    });
    for (int chunk = 0; chunk < 400; ++chunk) {
        // Within each chunk the speaking slot switches after two frames, and the order flips from
        // chunk to chunk, so runs start and end both inside chunks and across them.
        const float a = chunk % 2 ? 0.9f : 0.1f;
        timeline.addPredictions(rows({{a, 1 - a}, {a, 1 - a}, {1 - a, a}}), rows({{a, a}}));
    }
    done = true;
    reader.join();
    // 400 chunks of 3 finalized frames each.
    EXPECT_EQ(timeline.numFinalizedFrames(), 1200);
}

}  // namespace
}  // namespace tessaphone
