// The speaker database: assignment, loading known speakers, permanence, merging, removal, upserts,
// segment reassignment and statistics, with their messages.

#include <gtest/gtest.h>

#include <limits>

#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Speaker/SpeakerManager.hpp"

namespace tessaphone {
namespace {

using testing::axisVector;
using testing::between;
using testing::rawAlong;

// Each test starts from an empty database built with the same four constructor arguments.
class SpeakerManagerTest : public testing::LoggedTest {
protected:
    /// Thresholds 0.5 / 0.3, new speakers from 1 s.
    SpeakerManager manager_{0.5f, 0.3f, 1.0f, 2.0f};
};

TEST_F(SpeakerManagerTest, AssignsNewSpeakersInOrderAndMatchesReturningOnes) {
    // With no speakers yet, the first gets id "1", the default name "Speaker 1" and one raw
    // embedding; the logged distance is inf.
    const auto first = manager_.assignSpeaker(axisVector(0), 2.0f);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(logged("Created new speaker 1 (distance to closest: inf)"));
    // A given name is used when a speaker is created. The second axis vector lies at cosine
    // distance 1.0 from the first.
    EXPECT_EQ(manager_.assignSpeaker(axisVector(1), 2.0f, 1.0f, std::nullopt, "Bea")->name, "Bea");
    EXPECT_TRUE(logged("Created new speaker 2 (distance to closest: 1.0)"));

    // Close enough to refine: the embedding moves, the history grows, the name stays.
    const auto matched = manager_.assignSpeaker(between(0, 2, 0.3), 1.5f, 1.0f, std::nullopt, "Ignored");
    ASSERT_EQ(matched->id(), "1");
    EXPECT_EQ(matched->name, "Speaker 1");
    EXPECT_EQ(matched->rawEmbeddings.size(), 2u);
    EXPECT_EQ(matched->updateCount, 2);
    EXPECT_FLOAT_EQ(matched->duration, 3.5f);
    EXPECT_GT(matched->currentEmbedding[2], 0.0f);

    // Between the two thresholds: only the duration grows.
    const auto before = *manager_.getSpeaker("2");
    // Duration grows from 2.0 by 4.0 to 6.0, while the embedding, history and update count stay as
    // they were.
    const auto loose = manager_.assignSpeaker(between(1, 3, 0.9), 4.0f);
    ASSERT_EQ(loose->id(), "2");
    EXPECT_EQ(loose->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(loose->rawEmbeddings.size(), before.rawEmbeddings.size());
    EXPECT_EQ(loose->updateCount, before.updateCount);
    EXPECT_FLOAT_EQ(loose->duration, 6.0f);

    // The database is a value: a copy goes its own way.
    SpeakerManager copy = manager_;
    copy.assignSpeaker(axisVector(8), 2.0f);
    copy.removeSpeaker("1");
    // The copy's added and removed speakers leave the original untouched.
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1", "2"}));

    // Too short to found a speaker: nothing changes, and the next id stays.
    EXPECT_FALSE(manager_.assignSpeaker(axisVector(7), 0.5f).has_value());
    EXPECT_TRUE(logged("Audio segment too short (0.5s) to create new speaker"));
    // Exactly 1.0 s is long enough, so the minimum duration is inclusive.
    EXPECT_EQ(manager_.assignSpeaker(axisVector(7), 1.0f)->id(), "3");
}

TEST_F(SpeakerManagerTest, RefusesEmbeddingsOfTheWrongSizeOrWithoutDirection) {
    // Embeddings must have exactly 256 values; each wrong size is refused and logged.
    for (const size_t size : {255u, 257u}) {
        EXPECT_FALSE(manager_.assignSpeaker(std::vector<float>(size, 0.1f), 3.0f).has_value());
        EXPECT_TRUE(logged("Invalid embedding size: " + std::to_string(size)));
    }
    auto withNaN = axisVector(0);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    auto withInfinity = axisVector(0);
    withInfinity[4] = std::numeric_limits<float>::infinity();
    // All-zero, NaN and infinite embeddings are refused. Each is tried twice to show that a
    // refusal leaves no state behind, and the next valid speaker still gets id "1".
    for (const auto& embedding : {std::vector<float>(256, 0.0f), withNaN, withInfinity}) {
        EXPECT_FALSE(manager_.assignSpeaker(embedding, 3.0f).has_value());
        EXPECT_FALSE(manager_.assignSpeaker(embedding, 3.0f).has_value());
    }
    EXPECT_EQ(manager_.speakerCount(), 0);
    EXPECT_EQ(manager_.assignSpeaker(axisVector(0), 3.0f)->id(), "1");
}

TEST_F(SpeakerManagerTest, ADistanceEqualToTheThresholdMatchesForSearchButNotForAssignment) {
    manager_.assignSpeaker(axisVector(0), 2.0f);
    const auto probe = between(0, 1, 1.0);
    // Computes the distance the same way the manager does, between the normalised probe and the
    // stored embedding.
    const float distance = SpeakerUtilities::cosineDistance(VDSPOperations::l2Normalize(probe),
                                                            manager_.getSpeaker("1")->currentEmbedding);
    EXPECT_EQ(manager_.findSpeaker(VDSPOperations::l2Normalize(probe), distance).first, "1");
    EXPECT_EQ(manager_.findMatchingSpeakers(VDSPOperations::l2Normalize(probe), distance).size(), 1u);
    // Search accepts a distance equal to the threshold, but assignment needs a smaller one, so a
    // new speaker "2" is created.
    EXPECT_EQ(manager_.assignSpeaker(probe, 2.0f, 1.0f, distance)->id(), "2");
    // With threshold 2.0 both speakers match, and the closest comes first.
    const auto matches = manager_.findMatchingSpeakers(axisVector(0), 2.0f);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].first, "1");
}

TEST_F(SpeakerManagerTest, TheCounterFollowsStoredIdsAndSaturatesAtTheLargestId) {
    // The counter follows the largest numeric stored id, so "7" makes the next one "8"; a
    // non-numeric id such as "abc" leaves it at "1".
    manager_.upsertSpeaker(Speaker("7", "Seven", axisVector(0)));
    EXPECT_EQ(manager_.assignSpeaker(axisVector(1), 2.0f)->id(), "8");
    SpeakerManager other(0.5f, 0.3f, 1.0f, 2.0f);
    other.upsertSpeaker(Speaker("abc", "Abc", axisVector(0)));
    EXPECT_EQ(other.assignSpeaker(axisVector(1), 2.0f)->id(), "1");

    SpeakerManager full(0.5f, 0.3f, 1.0f, 2.0f);
    // The stored id is one below the int64 maximum. The next assignment takes the maximum itself,
    // after which no id is left and the count stays 2.
    full.initializeKnownSpeakers({Speaker("9223372036854775806", "Almost", axisVector(0))},
                                 SpeakerInitializationMode::skip, true);
    EXPECT_EQ(full.assignSpeaker(axisVector(1), 2.0f)->id(), "9223372036854775807");
    EXPECT_FALSE(full.assignSpeaker(axisVector(2), 2.0f).has_value());
    EXPECT_TRUE(logged("No speaker id left"));
    EXPECT_EQ(full.speakerCount(), 2);
    // A known voice is still recognised.
    EXPECT_EQ(full.assignSpeaker(axisVector(0), 2.0f)->id(), "9223372036854775806");
}

TEST_F(SpeakerManagerTest, InitializingKnownSpeakersFollowsTheMode) {
    for (int i = 1; i <= 5; ++i)
        manager_.assignSpeaker(axisVector(static_cast<size_t>(i)), 2.0f);
    Speaker one("1", "Renamed", axisVector(9));
    // One raw embedding has 256 values; the other has 192.
    one.rawEmbeddings = {rawAlong(9, 1), rawAlong(1, 2, 192)};
    // Skip keeps the existing speaker 1 and reports the next id as 6, after speakers 1–5.
    manager_.initializeKnownSpeakers({one}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged("Speaker 1 is already initialized. Skipping new speaker."));
    EXPECT_EQ(manager_.getSpeaker("1")->name, "Speaker 1");
    EXPECT_TRUE(logged("next ID will be: 6"));

    // Overwrite replaces the record, including its name.
    manager_.initializeKnownSpeakers({one}, SpeakerInitializationMode::overwrite, true);
    EXPECT_EQ(manager_.getSpeaker("1")->name, "Renamed");
    // Raw embeddings of another length than 256 are dropped on the way in.
    EXPECT_EQ(manager_.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(logged("Initialized known speaker: 1 with 1 raw embeddings"));

    // Merge mode still rejects a speaker whose current embedding has 192 values.
    manager_.initializeKnownSpeakers({Speaker("x", "Short", axisVector(0, 192))}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(logged("Skipping speaker x - invalid embedding size: 192"));
    EXPECT_FALSE(manager_.hasSpeaker("x"));

    // The same id twice with merge: the second merges into the first.
    Speaker a("a", "First", axisVector(0)), again("a", "Second", axisVector(1));
    a.rawEmbeddings = {rawAlong(0, 3)};
    again.rawEmbeddings = {rawAlong(1, 2)};
    // Merging the repeated id combines the raw histories (1 + 1 = 2) and takes the later name.
    manager_.initializeKnownSpeakers({a, again}, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(manager_.getSpeaker("a")->rawEmbeddings.size(), 2u);
    EXPECT_EQ(manager_.getSpeaker("a")->name, "Second");

    // Reset keeping permanent speakers: a given record does not replace a kept permanent one.
    manager_.makeSpeakerPermanent("2");
    manager_.initializeKnownSpeakers({Speaker("2", "Intruder", axisVector(3))}, SpeakerInitializationMode::reset, true);
    EXPECT_TRUE(logged("Failed to overwrite Speaker 2 because it is permanent. Skipping"));
    // Reset removes speakers 1, 3, 4, 5 and "a"; the permanent speaker 2 keeps its name.
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"2"});
    EXPECT_EQ(manager_.getSpeaker("2")->name, "Speaker 2");
}

TEST_F(SpeakerManagerTest, PermanenceProtectsSpeakersFromMergesAndRemovals) {
    for (int i = 0; i < 3; ++i)
        manager_.assignSpeaker(axisVector(static_cast<size_t>(i)), 2.0f);
    manager_.upsertSpeaker(Speaker("10", "Ten", axisVector(5)));
    // The ids are ordered as strings, so "10" sorts between "1" and "2".
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1", "10", "2", "3"}));
    manager_.makeSpeakerPermanent("1");
    manager_.makeSpeakerPermanent("nobody");
    EXPECT_TRUE(logged("Failed to mark speaker nobody as permanent (speaker not found)."));

    // A permanent speaker is never merged away; merging into it is allowed, sets the new name and
    // keeps permanence.
    manager_.mergeSpeaker("1", "2");
    EXPECT_TRUE(manager_.hasSpeaker("1"));
    manager_.mergeSpeaker("2", "1", std::string("Joined"));
    EXPECT_FALSE(manager_.hasSpeaker("2"));
    EXPECT_EQ(manager_.getSpeaker("1")->name, "Joined");
    EXPECT_TRUE(manager_.getSpeaker("1")->isPermanent);

    // By default removeSpeakers spares permanent speakers; passing false removes them as well.
    manager_.removeSpeakers([](const Speaker&) { return true; });
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"1"});
    manager_.removeSpeaker("1");
    EXPECT_TRUE(logged("Failed to remove speaker: 1 (Speaker is permanent)"));
    manager_.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager_.speakerCount(), 0);

    // An upsert never clears permanence.
    manager_.upsertSpeaker(Speaker("5", "Five", axisVector(0), 0, std::nullopt, std::nullopt, true));
    manager_.upsertSpeaker(Speaker("5", "Still five", axisVector(1)));
    EXPECT_TRUE(manager_.getSpeaker("5")->isPermanent);
    EXPECT_EQ(manager_.getSpeaker("5")->name, "Still five");
    EXPECT_EQ(manager_.permanentSpeakerIds(), std::vector<std::string>{"5"});
}

TEST_F(SpeakerManagerTest, MergeablePairsPointAtThePermanentSpeaker) {
    manager_.upsertSpeaker(Speaker("a", "A", axisVector(0), 0, std::nullopt, std::nullopt, true));
    manager_.upsertSpeaker(Speaker("b", "B", between(0, 1, 0.2)));
    manager_.upsertSpeaker(Speaker("c", "C", axisVector(2)));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The pair points from the non-permanent speaker to the permanent one; the distant "c" forms
    // no pair.
    EXPECT_EQ(manager_.findMergeablePairs(), (Pairs{{"b", "a"}}));
    manager_.revokePermanence("a");
    manager_.makeSpeakerPermanent("b");
    EXPECT_EQ(manager_.findMergeablePairs(), (Pairs{{"a", "b"}}));
    manager_.makeSpeakerPermanent("a");
    EXPECT_TRUE(manager_.findMergeablePairs().empty());
    EXPECT_TRUE(logged("findMergeablePairs: Skipping a and b as both are permanent"));
}

TEST_F(SpeakerManagerTest, ReassigningASegmentMovesItsEntry) {
    manager_.assignSpeaker(axisVector(0), 2.0f);
    manager_.assignSpeaker(axisVector(1), 2.0f);
    // The segment id of speaker 1's only raw embedding.
    const auto segment = manager_.getSpeaker("1")->rawEmbeddings.front().segmentId();
    // An unknown target speaker, or a segment absent from the source, returns false, is logged and
    // moves nothing.
    EXPECT_FALSE(manager_.reassignSegment(segment, "1", "9"));
    EXPECT_TRUE(logged("One or both speakers not found: from=1, to=9"));
    EXPECT_FALSE(manager_.reassignSegment("00000000-0000-0000-0000-000000000000", "2", "1"));
    EXPECT_TRUE(logged("Segment 00000000-0000-0000-0000-000000000000 not found in speaker 2"));
    EXPECT_EQ(manager_.getSpeaker("1")->rawEmbeddings.size(), 1u);

    // Onto itself: true, and the history is not duplicated.
    EXPECT_TRUE(manager_.reassignSegment(segment, "1", "1"));
    EXPECT_EQ(manager_.getSpeaker("1")->rawEmbeddings.size(), 1u);

    const auto embedding = manager_.getSpeaker("1")->currentEmbedding;
    // The entry leaves speaker 1's history and is appended to speaker 2's, while speaker 1's
    // current embedding stays the same.
    EXPECT_TRUE(manager_.reassignSegment(segment, "1", "2"));
    EXPECT_TRUE(manager_.getSpeaker("1")->rawEmbeddings.empty());
    EXPECT_EQ(manager_.getSpeaker("2")->rawEmbeddings.back().segmentId(), segment);
    EXPECT_EQ(manager_.getSpeaker("1")->currentEmbedding, embedding);
    EXPECT_TRUE(logged("Reassigned segment " + segment + " from 1 to 2"));
}

TEST_F(SpeakerManagerTest, GlobalStatsAverageTheUpdateCounts) {
    EXPECT_EQ(manager_.getGlobalSpeakerStats().totalSpeakers, 0);
    struct Case {
        int64_t first, second;
        float confidence;
        std::string logged;
    };
    // Both cases match the mean update count divided by 10: (30 + 10) / 2 / 10 = 2.0 and (4 + 2) /
    // 2 / 10 = 0.3.
    for (const auto& c : {Case{30, 10, 1.0f, "Avg confidence: 2.00"}, Case{4, 2, 0.3f, "Avg confidence: 0.30"}}) {
        SpeakerManager database;
        Speaker a("a", "A", axisVector(0), 1.25f), b("b", "B", axisVector(1), 2.0f);
        a.updateCount = c.first;
        b.updateCount = c.second;
        b.rawEmbeddings = {rawAlong(1, 1)};
        database.upsertSpeaker(a);
        database.upsertSpeaker(b);
        const auto stats = database.getGlobalSpeakerStats();
        EXPECT_EQ(stats.totalSpeakers, 2);
        // 1.25 + 2.0 = 3.25 s, which the log prints with one decimal as 3.2; only "b" has a raw
        // history.
        EXPECT_FLOAT_EQ(stats.totalDuration, 3.25f);
        EXPECT_NEAR(stats.averageConfidence, c.confidence, 1e-6f);
        EXPECT_EQ(stats.speakersWithHistory, 1);
        EXPECT_TRUE(logged("Global stats - Speakers: 2, Duration: 3.2s, " + c.logged + ", With history: 1")) << c.logged;
    }
}

}  // namespace
}  // namespace tessaphone
