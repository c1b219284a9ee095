/*
 * Tests taking, restoring and copying timeline snapshots. Each test builds the same three-slot
 * timeline, where slot 0 has one closed segment and a run still open into the tentative frame. It
 * then takes a snapshot, changes the timeline, and checks what rollback or a timeline built from
 * the snapshot brings back. Spans are compared as start frame, end frame and activity. A run that
 * is still open stays tentative until a later finalized frame ends it.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/Diarizer/TimelineTestSupport.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {
namespace {

using timeline_test::rows;
using timeline_test::Span;
using timeline_test::spans;

/// Three slots: slot 0 (Alice) finished one segment and has a run open; the others have not spoken.
std::unique_ptr<DiarizerTimeline> timelineWithOpenRun() {
    // Frames 0 and 2 are speech for slot 0, and tentative frame 3 is speech too, so Alice ends
    // with finalized {0,1} and an open tentative {2,4}; upsertSpeaker names the speaker already in
    // slot 0.
    auto timeline = std::make_unique<DiarizerTimeline>(DiarizerTimelineConfig::defaultConfig(3));
    timeline->addPredictions(rows({{0.9f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}}),
                             rows({{0.9f, 0.1f, 0.1f}}));
    timeline->upsertSpeaker("Alice", 0);
    return timeline;
}

void addTwoChunks(DiarizerTimeline& timeline) {
    // The first chunk keeps slot 0 speaking through frame 3 and starts slot 1 at frame 4, which
    // creates a second speaker; the second chunk's quiet frame 5 closes slot 1's run as {4,5}.
    timeline.addPredictions(rows({{0.9f, 0.1f, 0.1f}, {0.2f, 0.9f, 0.1f}}), rows({{0.1f, 0.9f, 0.1f}}));
    timeline.addPredictions(rows({{0.1f, 0.2f, 0.1f}}), {});
}

TEST(DiarizerTimelineSnapshotTest, RollbackRestoresTheStateAtTheSnapshot) {
    // keep decides whether rollback leaves later renames, and speakers created after the snapshot,
    // in place; either way the frame data and the snapshot speakers' segments return to their
    // snapshot state.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        const auto timeline = timelineWithOpenRun();
        const auto snapshot = timeline->takeSnapshot();
        const auto alice = timeline->speakers().at(0);

        addTwoChunks(*timeline);
        alice->setName("Alicia");
        ASSERT_EQ(timeline->speakers().size(), 2u);
        const auto created = timeline->speakers().at(1);

        timeline->rollback(snapshot, keep);
        EXPECT_EQ(timeline->numFinalizedFrames(), 3);
        EXPECT_EQ(timeline->finalizedPredictions(), snapshot.finalizedPredictions);
        EXPECT_EQ(timeline->tentativePredictions(), snapshot.tentativePredictions);
        EXPECT_EQ(timeline->speakers().at(0), alice);  // the same object
        EXPECT_EQ(alice->name(), keep ? "Alicia" : "Alice");
        EXPECT_EQ(spans(alice->finalizedSegments()), (std::vector<Span>{{0, 1, 0.9f}}));
        EXPECT_EQ(spans(alice->tentativeSegments()), (std::vector<Span>{{2, 4, 0.9f}}));
        if (keep) {
            ASSERT_EQ(timeline->speakers().size(), 2u);
            EXPECT_EQ(timeline->speakers().at(1), created);
            // The speaker created after the snapshot keeps the segment it finalized after the
            // snapshot.
            EXPECT_EQ(spans(created->finalizedSegments()), (std::vector<Span>{{4, 5, 0.9f}}));
        } else {
            EXPECT_EQ(timeline->speakers().size(), 1u);
        }
    }
}

TEST(DiarizerTimelineSnapshotTest, ExtractionContinuesAfterARollbackAsFromTheSnapshot) {
    const auto timeline = timelineWithOpenRun();
    const auto snapshot = timeline->takeSnapshot();
    const auto next = rows({{0.9f, 0.1f, 0.1f}, {0.2f, 0.9f, 0.1f}, {0.1f, 0.1f, 0.1f}});
    // original records what this chunk finalizes from the snapshot state, so the replay below can
    // be compared with it.
    const auto original = timeline->addPredictions(next, {});

    // The rollback discards this chunk, so its all-speech frame must leave no trace in the replay.
    timeline->addPredictions(rows({{0.9f, 0.9f, 0.9f}, {0.1f, 0.1f, 0.1f}}), {});
    timeline->rollback(snapshot, false);
    timeline->rollback(snapshot, false);  // twice gives the same state
    const auto replayed = timeline->addPredictions(next, {});

    EXPECT_EQ(spans(replayed.finalizedSegments), spans(original.finalizedSegments));
    // Slot 0's run, open since frame 2, goes through frame 3 and ends at 4; slot 1 speaks only at
    // frame 4.
    EXPECT_EQ(spans(replayed.finalizedSegments), (std::vector<Span>{{2, 4, 0.9f}, {4, 5, 0.9f}}));
    EXPECT_EQ(spans(timeline->speakers().at(0)->finalizedSegments()), (std::vector<Span>{{0, 1, 0.9f}, {2, 4, 0.9f}}));
}

TEST(DiarizerTimelineSnapshotTest, ARemovedSpeakerDoesNotComeBack) {
    const auto timeline = timelineWithOpenRun();
    const auto snapshot = timeline->takeSnapshot();
    // Rolling back does not undo the removal: the snapshot's speaker for slot 0 is not brought
    // back.
    timeline->removeSpeaker(0, false);
    timeline->rollback(snapshot, false);
    EXPECT_TRUE(timeline->speakers().empty());
}

TEST(DiarizerTimelineSnapshotTest, SnapshotsAreIndependentCopies) {
    const auto timeline = timelineWithOpenRun();
    const auto snapshot = timeline->takeSnapshot();
    addTwoChunks(*timeline);
    // The snapshot keeps the values it had when taken, whatever the timeline does afterwards.
    EXPECT_EQ(snapshot.numFinalizedFrames, 3);
    EXPECT_EQ(snapshot.speakers.size(), 1u);
    EXPECT_EQ(snapshot.speakers.at(0).tentativeSegments.size(), 1u);
}

TEST(DiarizerTimelineSnapshotTest, ANewTimelineFromASnapshot) {
    for (bool store : {false, true}) {
        SCOPED_TRACE(store);
        const auto source = timelineWithOpenRun();
        auto config = source->config();
        config.storeSegments = store;
        // With storeSegments false the copy gets the frame data but no speakers; with true it
        // recreates each stored speaker under a new id.
        DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{config, source->takeSnapshot()});

        EXPECT_EQ(copy.finalizedPredictions(), source->finalizedPredictions());
        EXPECT_EQ(copy.numFinalizedFrames(), 3);
        EXPECT_EQ(copy.numTentativeFrames(), 1);
        if (!store) {
            EXPECT_TRUE(copy.speakers().empty());
            continue;
        }
        const auto speaker = copy.speakers().at(0);
        EXPECT_NE(speaker->id(), source->speakers().at(0)->id());
        EXPECT_EQ(speaker->name(), "Alice");
        EXPECT_EQ(speaker->index(), 0);
        EXPECT_EQ(spans(speaker->tentativeSegments()), (std::vector<Span>{{2, 4, 0.9f}}));
        // The open run goes on in the copy.
        const auto update = copy.addPredictions(rows({{0.9f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}}), {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{2, 4, 0.9f}}));
    }
}

TEST(DiarizerTimelineSnapshotTest, ANewTimelineWithAnotherSlotCountFitsThePerSlotState) {
    struct Case {
        int64_t from;
        int64_t to;
        size_t speakers;
        size_t storedValues;
    };
    // 4 → 2: the 12 stored values are whole rows of 2 and stay; speakers of slots 2 and 3 go.
    // 2 → 4: the 6 stored values are not whole rows of 4 and are dropped.
    for (const auto& c : {Case{4, 2, 2, 12}, Case{2, 4, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // Every slot speaks in all three finalized frames and in the tentative frame, so each slot
        // gets a speaker with a run open since frame 0.
        DiarizerTimeline source(DiarizerTimelineConfig::defaultConfig(c.from));
        std::vector<float> speaking(static_cast<size_t>(c.from), 0.9f);
        source.addPredictions(rows({speaking, speaking, speaking}), rows({speaking}));
        ASSERT_EQ(source.speakers().size(), static_cast<size_t>(c.from));

        // The snapshot is fitted to c.to slots: speakers in slots past the new count are dropped,
        // and stored values stay only when they divide into whole rows of the new count, while the
        // finalized frame count stays 3.
        DiarizerTimeline fitted(source.takeSnapshot(), DiarizerTimelineConfig::defaultConfig(c.to));
        EXPECT_EQ(fitted.speakers().size(), c.speakers);
        EXPECT_EQ(fitted.finalizedPredictions().size(), c.storedValues);
        EXPECT_EQ(fitted.numFinalizedFrames(), 3);
        // Tentative values follow the same rule: 4 values make 2 rows of 2 slots, but 2 values are
        // not a whole row of 4.
        EXPECT_EQ(fitted.numTentativeFrames(), c.from == 4 ? 2 : 0);

        // Slots 0 and 1 close the runs they had open since frame 0; new slots start from silence.
        std::vector<float> next(static_cast<size_t>(c.to), 0.1f);
        // In the four-slot case, slots 2 and 3 start speaking at frame 3 and the silent frame 4
        // ends them as {3,4}.
        if (c.to == 4) next[2] = next[3] = 0.8f;
        std::vector<float> silent(static_cast<size_t>(c.to), 0.1f);
        const auto update = fitted.addPredictions(rows({next, silent}), {});
        const std::vector<Span> expected =
            c.to == 4 ? std::vector<Span>{{0, 3, 0.9f}, {0, 3, 0.9f}, {3, 4, 0.8f}, {3, 4, 0.8f}}
                      : std::vector<Span>{{0, 3, 0.9f}, {0, 3, 0.9f}};
        EXPECT_EQ(spans(update.finalizedSegments), expected);
        // Slots 2 and 3 get new speakers once they speak.
        EXPECT_EQ(fitted.speakers().size(), c.to == 4 ? 4u : 2u);
    }
}

}  // namespace
}  // namespace tessaphone
