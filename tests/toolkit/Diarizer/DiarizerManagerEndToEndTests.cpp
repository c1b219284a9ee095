// The segmentation diarizer end to end: the designed tone model set is served by the fake hub at the
// diarizer's pinned revision, downloaded, loaded (and recovered when a bundle is corrupt) and run by the
// interpreter over a recording whose speakers and bursts are known.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/Diarizer/Core/DiarizerManager.hpp"
#include "toolkit/Diarizer/Core/DiarizerModels.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

constexpr double frameStep = 0.016875;
/// One frame, and the 2 ms ramp of a burst's edge.
constexpr double edgeTolerance = frameStep + 0.002;

// Fixture on top of HubTest. SetUp writes the tone model set with the options_ in force at that
// moment and serves it from the fake hub under the diarizer's remote path. It also points folder_
// at the repository folder under root_, which is where download() places the files. A test that
// changes options_ afterwards must rewrite published_ and register it with the hub again.
class DiarizerEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        testing::writeDiarizerToneModelSet(published_, options_);
        hub_.addFolder(remotePath(Repo::diarizer), published_);
        // This is the standard repository folder. The custom-folder test below checks the opposite
        // case, where the target folder is used as it stands.
        folder_ = root_ / folderName(Repo::diarizer);
    }

    // Each call goes through the hub context, so fileRequests() and the request counts show what a
    // given call fetched.
    DiarizerModels download() { return DiarizerModels::download(folder_, std::nullopt, {}, context_); }

    /// Segments of one speaker, in order.
    static std::vector<TimedSpeakerSegment> of(const DiarizationResult& result, const std::string& id) {
        std::vector<TimedSpeakerSegment> segments;
        for (const auto& segment : result.segments)
            if (segment.speakerId == id) segments.push_back(segment);
        return segments;
    }

    // Checks the start and the end separately, each within edgeTolerance of the burst's own edge.
    static void expectMatches(const TimedSpeakerSegment& segment, const SpeakerBurst& burst) {
        EXPECT_NEAR(segment.startTimeSeconds, burst.startSeconds, edgeTolerance);
        EXPECT_NEAR(segment.endTimeSeconds, burst.endSeconds, edgeTolerance);
    }

    testing::SpeakerToneOptions options_;
    fs::path published_;
    fs::path folder_;
};

TEST_F(DiarizerEndToEndTest, DiarizesTheToneRecordingIntoTheKnownSpeakersAcrossChunksAndCalls) {
    auto models = download();
    // Every file came from the pinned revision.
    const auto files = fileRequests();
    // Must not be empty, or the revision check below would pass without checking anything.
    ASSERT_FALSE(files.empty());
    for (const auto& request : files)
        EXPECT_NE(request.path.find("/resolve/" + revision(Repo::diarizer) + "/"), std::string::npos) << request.path;
    EXPECT_EQ(revision(Repo::diarizer), std::string(pinnedDiarizerRevision));

    DiarizerConfig config;
    // These two flags are set because the checks below read result.chunkEmbeddings and
    // result.timings.
    config.exposeChunkEmbeddings = true;
    config.debugMode = true;
    DiarizerManager manager(config);
    manager.initialize(std::move(models));

    // Speakers 0, 1, 2 in the first chunk; 1 and 3 (the slot of 0) in the second; 0 again in the third.
    const std::vector<SpeakerBurst> bursts = {{0, 1.0, 2.75}, {1, 3.5, 5.5}, {2, 6.25, 8.0},
                                              {1, 11.0, 13.0}, {3, 14.0, 16.25}, {0, 21.0, 23.5}};
    // 25 s at 16000 Hz is 400,000 samples, which covers three 10 s chunks.
    const auto audio = testing::synthesizeSpeakerBursts(bursts, 25.0);
    std::vector<double> progress;
    const auto result = manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    // Progress after each chunk is the chunk's end over the total: 160000/400000 = 0.4, then
    // 320000/400000 = 0.8. The third chunk's end is capped at the total, giving 1.0, and one more
    // 1.0 is reported when the run finishes.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));

    // Ids in order of first appearance; a returning speaker keeps its id.
    const std::vector<std::string> expected = {"1", "2", "3", "2", "4", "1"};
    // There must be one segment per burst, in time order, so index i lines up with bursts[i].
    ASSERT_EQ(result.segments.size(), bursts.size());
    for (size_t i = 0; i < bursts.size(); ++i) {
        EXPECT_EQ(result.segments[i].speakerId, expected[i]) << i;
        expectMatches(result.segments[i], bursts[i]);
        // Embeddings of 5 · u_k: norm 5, quality = activity / frames × 0.5.
        EXPECT_NEAR(result.segments[i].qualityScore, 0.5f, 0.02f);
    }
    // Four distinct speakers were created, in order of creation.
    EXPECT_EQ(manager.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Distance 0 within a speaker (its stored embedding is u_k), 1 across.
    for (size_t k = 0; k < 4; ++k) {
        const auto id = std::to_string(k + 1);
        // Each stored embedding for id k+1 points the same way as tone vector k.
        EXPECT_NEAR(SpeakerUtilities::cosineDistance(result.speakerDatabase->at(id),
                                                     testing::speakerToneVector(options_, k)),
                    0.0f, 1e-3f);
    }
    // The tones of different speakers are orthogonal, so their cosine distance is 1.
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(result.speakerDatabase->at("1"), result.speakerDatabase->at("2")),
                1.0f, 1e-3f);
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_GT(result.timings->segmentationSeconds, 0);

    // Chunk embeddings: one per assigned local speaker and chunk; cleaning gives back u_k.
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    // The six embeddings are 3 local speakers in chunk one, 2 in chunk two and 1 in chunk three.
    EXPECT_EQ(result.chunkEmbeddings->size(), 6u);
    // Cleaning regroups the chunk embeddings by speaker id. All four ids come back, each aligned
    // with its own tone.
    const auto cleaned = SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 0.5, 1.0, 0.3f, 0.5, 1);
    ASSERT_EQ(cleaned.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(SpeakerUtilities::cosineDistance(cleaned.at(std::to_string(k + 1)),
                                                     testing::speakerToneVector(options_, k)),
                    0.0f, 1e-3f);

    // A later call with an offset keeps the ids: speaker 2 (id "3") and a new speaker 4 (id "5").
    const std::vector<SpeakerBurst> later = {{2, 1.0, 3.0}, {4, 4.0, 6.0}};
    // An offset of 100 s shifts reported times, so the burst at 4.0 s is expected at 104.0 s.
    // Speaker 4 gets "5" because "4" is already taken from the first call.
    const auto second = manager.performCompleteDiarization(testing::synthesizeSpeakerBursts(later, 8.0), 16000, 100.0);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0].speakerId, "3");
    EXPECT_EQ(second.segments[1].speakerId, "5");
    EXPECT_NEAR(second.segments[1].startTimeSeconds, 104.0, edgeTolerance);
}

TEST_F(DiarizerEndToEndTest, SeededSpeakersKeepTheirIdsAndNumberingContinues) {
    DiarizerManager manager;
    manager.initialize(download());
    // Alice is seeded with tone 2 and "7" with tone 0, so bursts of those tones should map to
    // these ids.
    Speaker alice("alice", "Alice", testing::speakerToneVector(options_, 2));
    Speaker seven("7", "Seven", testing::speakerToneVector(options_, 0));
    manager.initializeKnownSpeakers({alice, seven});
    // A seeded id is not replaced by a second seeding.
    manager.initializeKnownSpeakers({Speaker("alice", "Impostor", testing::speakerToneVector(options_, 1))});

    const std::vector<SpeakerBurst> bursts = {{0, 1.0, 3.0}, {1, 3.5, 5.5}, {2, 6.0, 8.0}};
    // Tone 0 matches "7" and tone 2 matches "alice". Tone 1 is new and gets "8", one past the
    // numeric seeded id, not "1".
    const auto result = manager.performCompleteDiarization(testing::synthesizeSpeakerBursts(bursts, 10.0));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].speakerId, "7");
    EXPECT_EQ(result.segments[1].speakerId, "8");
    EXPECT_EQ(result.segments[2].speakerId, "alice");
    // The second seeding under "alice" left the first name in place.
    EXPECT_EQ(manager.speakerManager.getSpeaker("alice")->name, "Alice");
}

TEST_F(DiarizerEndToEndTest, TheSimilarPairMergesAtTheDefaultThresholdButNotAtATighterOne) {
    // Tones 0 and 1 are made similar. The set must be rewritten and re-registered because SetUp
    // published the default options.
    options_.similarPair = std::pair<size_t, size_t>{0, 1};
    testing::writeDiarizerToneModelSet(published_, options_);
    hub_.addFolder(remotePath(Repo::diarizer), published_);
    const auto audio = testing::synthesizeSpeakerBursts({{0, 1.0, 3.5}, {1, 4.5, 7.0}}, 10.0);
    for (const auto& [threshold, ids] :
         std::vector<std::pair<float, std::vector<std::string>>>{{0.7f, {"1", "1"}}, {0.4f, {"1", "2"}}}) {
        DiarizerConfig config;
        config.clusteringThreshold = threshold;
        DiarizerManager manager(config);
        manager.initialize(download());
        const auto result = manager.performCompleteDiarization(audio);
        ASSERT_EQ(result.segments.size(), 2u) << threshold;
        EXPECT_EQ(result.segments[0].speakerId, ids[0]) << threshold;
        EXPECT_EQ(result.segments[1].speakerId, ids[1]) << threshold;
    }
}

TEST_F(DiarizerEndToEndTest, ACorruptBundleIsPurgedAndFetchedAgain) {
    // The first download fills folder_, and then one bundle's model.mil is overwritten with text
    // that does not parse.
    download();
    write(folder_ / "wespeaker_v2.mlmodelc" / "model.mil", "program(1.3) { not a program");
    hub_.clearRequests();
    DiarizerManager manager;
    // Loading fails once, is logged, and the corrupt file is fetched again from the hub exactly
    // once after the requests are cleared.
    manager.initialize(download());
    EXPECT_TRUE(logged("First load failed: "));
    EXPECT_EQ(hub_.requestCount(testing::FakeModelHub::resolvePath(remotePath(Repo::diarizer), revision(Repo::diarizer),
                                                                   "wespeaker_v2.mlmodelc/model.mil")),
              1u);
    const auto result = manager.performCompleteDiarization(testing::synthesizeSpeakerBursts({{1, 2.0, 4.0}}, 6.0));
    ASSERT_EQ(result.segments.size(), 1u);
    // After recovery the models work, and the first speaker of a fresh manager gets "1".
    EXPECT_EQ(result.segments[0].speakerId, "1");
}

TEST_F(DiarizerEndToEndTest, AFolderNamedOtherwiseIsTheRepositoryFolderItself) {
    const fs::path custom = directory_.path() / "custom";
    // A folder not named as the repository is used as the repository folder itself. Each required
    // model lands directly inside it, and no standard folder is created beside it.
    auto models = DiarizerModels::download(custom, std::nullopt, {}, context_);
    for (const auto& name : DiarizerModels::requiredModelNames())
        EXPECT_TRUE(fs::exists(custom / name / "model.mil")) << name;
    EXPECT_FALSE(fs::exists(directory_.path() / folderName(Repo::diarizer)));
    // Found in place the second time: nothing is fetched.
    hub_.clearRequests();
    DiarizerModels::download(custom, std::nullopt, {}, context_);
    EXPECT_TRUE(fileRequests().empty());

    DiarizerManager manager;
    manager.initialize(std::move(models));
    const auto embedding = manager.extractSpeakerEmbedding(testing::synthesizeSpeakerBursts({{3, 0.0, 1.0}}, 1.0));
    // One second of tone 3 alone yields an embedding aligned with tone vector 3.
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(embedding, testing::speakerToneVector(options_, 3)), 0.0f, 1e-3f);
}

}  // namespace
}  // namespace tessaphone
