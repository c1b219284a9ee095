// The whole offline diarizer end to end: the designed tone model set is served by the fake hub,
// downloaded into an empty cache, loaded and warmed up by the manager, and run by the interpreter
// over a 55 s recording of four speakers whose segments and error rate are known by hand.

#include <gtest/gtest.h>
#include <set>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/DiarizationDER.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

// The recording is 55 s long, so the 2 s window step gives ceil(55 / 2) = 28 progress reports in
// the first test.
constexpr double totalSeconds = 55.0;
// Reference labels indexed by a burst's speaker number, so `reference` only accepts speakers 0 to
// 3.
const char* const names[] = {"A", "B", "C", "D"};

/// A and D share local slot 0 (A + 3 = D) and are told apart only by their embeddings.
std::vector<SpeakerBurst> designedTurns(double secondTurnOfC) {
    // Bursts are {speaker, start, end}. With 45, C's second turn overlaps B's 41–47 turn for 2 s.
    // With 47 it starts exactly where B ends, so no speech overlaps.
    return {{0, 1, 13}, {1, 13, 21}, {2, 21, 29}, {3, 29, 41}, {1, 41, 47}, {2, secondTurnOfC, 53}};
}

// Turns become labelled reference segments one for one, overlaps included, so the reference keeps
// both speakers over an overlapped stretch.
std::vector<DERSpeakerSegment> reference(const std::vector<SpeakerBurst>& turns) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& turn : turns)
        segments.push_back({names[turn.speaker], turn.startSeconds, turn.endSeconds});
    return segments;
}

// Cluster ids such as "S1" are copied unchanged. `DiarizationDER::compute` finds the best mapping
// from them to the reference names.
std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& segment : result.segments)
        segments.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return segments;
}

// The recording runs against the fake hub: SetUp writes the tone model set into a "published"
// folder and serves it at the diarizer repo's remote path. `prepareModels(root_)` must then
// download it into the empty cache before loading.
class OfflineDiarizerManagerEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        const fs::path published = directory_.path() / "published";
        testing::writeOfflineDiarizerToneModelSet(published);
        hub_.addFolder(remotePath(Repo::diarizer), published);
    }

    // Builds a fresh manager per call, so each run downloads, loads and warms up again before
    // processing the 55 s synthesized recording.
    DiarizationResult run(OfflineDiarizerConfig config, const std::vector<SpeakerBurst>& turns) {
        OfflineDiarizerManager manager(std::move(config), context_);
        manager.prepareModels(root_);
        return manager.process(testing::synthesizeOfflineSpeakerTurns(turns, totalSeconds));
    }
};

TEST_F(OfflineDiarizerManagerEndToEndTest, DiarizesTheDesignedRecordingWithTheHandComputedErrorRate) {
    const auto turns = designedTurns(45);
    std::vector<std::pair<int64_t, int64_t>> progress;
    OfflineDiarizerConfig config;
    // Without this flag `chunkEmbeddings` stays empty (see the cluster-stage tests), and the last
    // assertion needs it.
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config, context_);
    manager.prepareModels(root_);
    // Both messages are written during `prepareModels`, before any audio is processed.
    EXPECT_TRUE(logged("Offline diarizer models loaded from "));
    EXPECT_TRUE(logged("Embedding stack prewarmed in "));
    const auto result = manager.process(testing::synthesizeOfflineSpeakerTurns(turns, totalSeconds),
                                        [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });

    // 55 s in 2 s steps: 28 windows, each reported once, in order.
    ASSERT_EQ(progress.size(), 28u);
    for (size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], std::make_pair(static_cast<int64_t>(i + 1), int64_t{28}));

    std::set<std::string> speakers;
    for (const auto& segment : result.segments)
        speakers.insert(segment.speakerId);
    // Four distinct cluster ids, even though A and D share local slot 0.
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2", "S3", "S4"}));
    ASSERT_TRUE(result.speakerDatabase.has_value());
    EXPECT_EQ(result.speakerDatabase->size(), 4u);

    const auto ref = reference(turns);
    const auto hyp = hypothesis(result);
    // The hypothesis is exclusive, one speaker at a time, so the 2 s overlap of B and C cannot be
    // fully covered.
    const auto der = DiarizationDER::compute(ref, hyp, 0.01, 0.5);
    EXPECT_EQ(der.mapping, (std::map<std::string, std::string>{{"S1", "A"}, {"S2", "B"}, {"S3", "C"}, {"S4", "D"}}));
    EXPECT_NEAR(der.totalRefSpeech, 50.0, 0.02);
    // 0.03 is the expected miss of about 1.5 s over the 50 s of scored reference speech (1.5 / 50
    // = 0.03). Confusion and false alarm should be near zero.
    EXPECT_NEAR(der.der, 0.03, 0.002) << "miss " << der.miss << " confusion " << der.confusion << " false alarm "
                                      << der.falseAlarm;
    EXPECT_NEAR(der.miss, 1.5, 0.1);

    // Exclusive segments: C's second turn starts where B's ends; A's and D's never merge.
    bool cutFound = false;
    for (const auto& segment : result.segments) {
        // S3 after 40 s is C's second turn. The overlap at 45–47 s stays with B, so the turn is
        // expected from 47 s, not 45 s.
        if (segment.speakerId == "S3" && segment.startTimeSeconds > 40) {
            EXPECT_NEAR(segment.startTimeSeconds, 47.0, 0.1);
            EXPECT_NEAR(segment.endTimeSeconds, 53.0, 0.1);
            cutFound = true;
        }
        // A ends at 13 s. A segment labelled S1 that runs later would mean A and D had been
        // merged.
        if (segment.speakerId == "S1") {
            EXPECT_LT(segment.endTimeSeconds, 13.2f);
        }
        // D starts at 29 s. An S4 segment starting earlier would mean A's speech had been given to
        // D.
        if (segment.speakerId == "S4") {
            EXPECT_GT(segment.startTimeSeconds, 28.8f);
        }
    }
    EXPECT_TRUE(cutFound);

    ASSERT_TRUE(result.timings.has_value());
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    EXPECT_FALSE(result.chunkEmbeddings->empty());
}

TEST_F(OfflineDiarizerManagerEndToEndTest, WithoutTheOverlapTheErrorRateIsZero) {
    // Starting C's second turn at 47 s removes the only overlap, so the miss and the whole error
    // rate should drop to zero.
    const auto turns = designedTurns(47);
    const auto result = run({}, turns);
    const auto der = DiarizationDER::compute(reference(turns), hypothesis(result), 0.01, 0.5);
    EXPECT_NEAR(der.der, 0.0, 0.002) << "miss " << der.miss << " confusion " << der.confusion;
    EXPECT_EQ(der.mapping.size(), 4u);
}

TEST_F(OfflineDiarizerManagerEndToEndTest, AnExactCountOfThreeMergesTwoSpeakers) {
    // Forces three clusters for a recording with four true speakers, so two of them must share a
    // cluster id.
    OfflineDiarizerConfig config = OfflineDiarizerConfig().withSpeakers(3);
    const auto result = run(config, designedTurns(45));
    std::set<std::string> speakers;
    for (const auto& segment : result.segments)
        speakers.insert(segment.speakerId);
    EXPECT_EQ(speakers.size(), 3u);
}

TEST_F(OfflineDiarizerManagerEndToEndTest, ZeroVoteReembeddingGivesTheSameSegments) {
    const auto turns = designedTurns(45);
    const auto plain = run({}, turns);
    OfflineDiarizerConfig config;
    // Enabling zero-vote re-embedding must not change the segment list on this recording: the same
    // count, ids and boundaries, in the same order.
    config.zeroVoteReembed.enabled = true;
    const auto reembedded = run(config, turns);
    ASSERT_EQ(plain.segments.size(), reembedded.segments.size());
    for (size_t i = 0; i < plain.segments.size(); ++i) {
        EXPECT_EQ(plain.segments[i].speakerId, reembedded.segments[i].speakerId);
        EXPECT_FLOAT_EQ(plain.segments[i].startTimeSeconds, reembedded.segments[i].startTimeSeconds);
        EXPECT_FLOAT_EQ(plain.segments[i].endTimeSeconds, reembedded.segments[i].endTimeSeconds);
    }
}

}  // namespace
}  // namespace tessaphone
