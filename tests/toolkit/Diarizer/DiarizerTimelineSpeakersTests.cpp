/*
 * Tests one speaker's segment lists and the timeline's operations for adding, replacing, removing
 * and resetting speakers. A speaker keeps a finalized list and a tentative list. The speaker tests
 * drive these lists directly with hand-made segments. The timeline tests feed prediction rows,
 * then check which slot each speaker lands in and what happens to a run still open in that slot.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/toolkit/Diarizer/TimelineTestSupport.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {
namespace {

using timeline_test::rows;
using timeline_test::Span;
using timeline_test::spans;

// Slot 0, 0.5-second frames and activity 0.8, so each frame of a segment counts as half a second
// of speech.
DiarizerSegment segment(int64_t start, int64_t end, bool finalized) {
    return DiarizerSegment(0, start, end, finalized, 0.5f, 0.8f);
}

TEST(DiarizerSpeakerTest, ListsAggregatesAndDescription) {
    // A speaker with no name describes itself by its index, and with no segments it has no last
    // segment.
    DiarizerSpeaker speaker(platform::sys::Uuid::random(), 3);
    EXPECT_EQ(speaker.description(), "Speaker 3");
    EXPECT_FALSE(speaker.lastSegment());
    speaker.append(segment(0, 2, true));
    speaker.append(segment(4, 8, true));
    speaker.append(segment(9, 10, false));
    speaker.appendFinalized(segment(20, 21, false));  // the list is chosen by the call, not the flag

    EXPECT_EQ(speaker.segmentCount(), 4);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 3);
    // Speech frames sum segment lengths over both lists: 2 + 4 + 1 finalized frames plus 1
    // tentative frame make 8, which at 0.5 seconds a frame is 4.0 seconds.
    EXPECT_EQ(speaker.numSpeechFrames(), 8);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 7);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 1);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 4.0f);
    EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 0.5f);
    EXPECT_EQ(speaker.lastSegment()->startFrame, 9);  // tentative first

    speaker.rename("Alice");
    EXPECT_EQ(speaker.description(), "Alice");
    const auto snapshot = speaker.takeSnapshot();
    // finalize moves the tentative segment 9–10 to the end of the finalized list.
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    EXPECT_EQ(speaker.finalizedSegments().back().startFrame, 9);

    speaker.rename("Bob");
    speaker.reassign(1);
    // Rolling back with true keeps the current name but restores the index and the segment lists;
    // rolling back with false also restores the name.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Bob");
    EXPECT_EQ(speaker.index(), 3);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Alice");

    // A speaker built from a snapshot gets a new id but the snapshot's segments.
    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.finalizedSegments(), speaker.finalizedSegments());

    // reset drops every segment but leaves the name.
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.name(), "Alice");
}

TEST(DiarizerSpeakerTest, PopLastTakesFromTheTentativeListFirst) {
    DiarizerSpeaker speaker(platform::sys::Uuid::random(), 0);
    speaker.append(segment(0, 2, true));
    speaker.append(segment(3, 4, true));
    speaker.append(segment(5, 6, false));

    // Without an argument, popLast takes the last tentative segment while one exists, and only
    // then takes from the finalized list.
    EXPECT_EQ(speaker.popLast()->startFrame, 5);
    EXPECT_EQ(speaker.popLast()->startFrame, 3);  // only finalized segments left
    EXPECT_FALSE(speaker.popLastTentative());
    speaker.append(segment(7, 8, false));
    // With true, popLast takes from the finalized list even though a tentative segment exists.
    EXPECT_EQ(speaker.popLast(true)->startFrame, 0);
    EXPECT_EQ(speaker.popLastFinalized(), std::nullopt);

    // The predicate sees the last segment; a refusal or an error removes nothing.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame > 7; }));
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 7; })->endFrame, 8);
    // With both lists empty, even a predicate that always agrees pops nothing.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return true; }));
}

TEST(DiarizerTimelineSpeakersTest, UpsertByNameChoosesTheSlot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4));
    // With no index a speaker takes the lowest free slot: slot 0 here, then slot 2 for Alice once
    // Bob holds slot 1.
    const auto first = timeline.upsertSpeaker(std::nullopt, std::nullopt);
    const auto second = timeline.upsertSpeaker("Bob", 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->index(), 0);

    const auto alice = timeline.upsertSpeaker("Alice", std::nullopt);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 2);
    EXPECT_EQ(timeline.speakers().at(2), alice);

    // An index outside 0 to 3 returns null and adds no speaker.
    EXPECT_EQ(timeline.upsertSpeaker("Seven", 7), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Negative", -1), nullptr);
    EXPECT_EQ(timeline.speakers().size(), 3u);

    ASSERT_TRUE(timeline.upsertSpeaker("Dan", std::nullopt));
    EXPECT_EQ(timeline.upsertSpeaker("Eve", std::nullopt), nullptr);  // every slot taken
}

TEST(DiarizerTimelineSpeakersTest, UpsertByNameIntoAnOccupiedSlotKeepsTheSpeaker) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
    timeline.addPredictions(rows({{0.9f, 0.1f}, {0.1f, 0.1f}}), {});
    const auto before = timeline.speakers().at(0);
    // Upserting into an occupied slot renames the speaker already there and keeps its segments,
    // instead of creating a new speaker.
    const auto named = timeline.upsertSpeaker("Alice", 0);
    EXPECT_EQ(named, before);
    EXPECT_EQ(named->name(), "Alice");
    EXPECT_EQ(named->finalizedSegmentCount(), 1);
    // An absent name clears the existing name.
    timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_EQ(named->name(), std::nullopt);
}

TEST(DiarizerTimelineSpeakersTest, ReplacingASpeakingSlotTransfersOrForgetsTheOpenRun) {
    for (bool transfer : {true, false}) {
        SCOPED_TRACE(transfer);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
        // Slot 1 speaks from finalized frame 1 into tentative frame 2, so its speaker holds an
        // open tentative run {1,3}.
        timeline.addPredictions(rows({{0.1f, 0.1f}, {0.1f, 0.9f}}), rows({{0.1f, 0.9f}}));
        const auto previous = timeline.speakers().at(1);
        ASSERT_EQ(spans(previous->tentativeSegments()), (std::vector<Span>{{1, 3, 0.9f}}));

        auto replacement = std::make_shared<DiarizerSpeaker>(platform::sys::Uuid::random(), 5, "Alice");
        // The replacement moves to slot 1, and transfer decides whether the open tentative run
        // goes with it or stays with the previous speaker.
        EXPECT_EQ(timeline.upsertSpeaker(replacement, 1, transfer), replacement);
        EXPECT_EQ(replacement->index(), 1);
        EXPECT_EQ(timeline.speakers().at(1), replacement);
        EXPECT_EQ(previous->tentativeSegmentCount(), transfer ? 0 : 1);
        EXPECT_EQ(replacement->tentativeSegmentCount(), transfer ? 1 : 0);

        // The run goes on in the next chunk, then stops.
        const auto update = timeline.addPredictions(rows({{0.1f, 0.9f}, {0.1f, 0.9f}, {0.1f, 0.2f}}), {});
        // With the transfer the run keeps its start at frame 1; without it the run begins again at
        // frame 2, the next chunk's first frame. Either way only the replacement gets the
        // finalized segment.
        const std::vector<Span> expected = transfer ? std::vector<Span>{{1, 4, 0.9f}} : std::vector<Span>{{2, 4, 0.9f}};
        EXPECT_EQ(spans(update.finalizedSegments), expected);
        EXPECT_EQ(spans(replacement->finalizedSegments()), expected);
        EXPECT_EQ(previous->finalizedSegmentCount(), 0);
    }
}

TEST(DiarizerTimelineSpeakersTest, RemoveSpeakerReturnsItAndMayClearTheSlot) {
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2));
        timeline.addPredictions(rows({{0.9f, 0.1f}}), {});
        // Slot 2 is outside the two slots and slot 1 never spoke, so both calls return null.
        EXPECT_EQ(timeline.removeSpeaker(2, clear), nullptr);
        EXPECT_EQ(timeline.removeSpeaker(1, clear), nullptr);
        const auto removed = timeline.removeSpeaker(0, clear);
        ASSERT_TRUE(removed);
        EXPECT_TRUE(timeline.speakers().empty());

        const auto update = timeline.addPredictions(rows({{0.9f, 0.1f}, {0.2f, 0.1f}}), {});
        // clear decides whether the run open since frame 0 goes with the removed speaker: if it
        // goes, a new run starts at frame 1; if it stays, the run continues as {0,2}.
        const std::vector<Span> expected = clear ? std::vector<Span>{{1, 2, 0.9f}} : std::vector<Span>{{0, 2, 0.9f}};
        EXPECT_EQ(spans(update.finalizedSegments), expected);
        EXPECT_NE(timeline.speakers().at(0), removed);  // a new speaker for the slot
    }
}

TEST(DiarizerTimelineSpeakersTest, ResetKeepingSpeakersWhereKeepsTheChosenOnesWithoutSegments) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(3));
    timeline.addPredictions(rows({{0.9f, 0.9f, 0.9f}, {0.1f, 0.1f, 0.1f}}), rows({{0.9f, 0.9f, 0.9f}}));
    // Naming slot 1's speaker makes it the only speaker the predicate below keeps.
    const auto alice = timeline.upsertSpeaker("Alice", 1);
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });

    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers.at(1), alice);
    // A kept speaker stays in its slot but loses every segment, and the frame count returns to 0.
    EXPECT_FALSE(alice->hasSegments());
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(timeline.numFrames(), 0);
}

}  // namespace
}  // namespace tessaphone
