// The segmentation diarizer's run rules on the designed models loaded from disk: lifecycle, the
// refusal of settings it cannot honour, chunk layout and progress, and empty audio.

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/Diarizer/Core/DiarizerManager.hpp"

namespace tessaphone {
namespace {

using testing::SpeakerBurst;

// The tone model set is written once per suite into a temporary directory held by a raw pointer
// and deleted in TearDownTestSuite. Each test loads fresh models from disk through models(), with
// no hub involved.
class DiarizerManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        testing::writeDiarizerToneModelSet(folder_->path());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static DiarizerModels models() {
        // The two compiled bundles are loaded by path from the suite folder.
        return DiarizerModels::load(folder_->path() / "pyannote_segmentation.mlmodelc",
                                    folder_->path() / "wespeaker_v2.mlmodelc");
    }

    // Runs body and fails if it returns normally. A DiarizerError must have the given kind and a
    // message containing text, and an empty text matches any message. Other exception types are
    // not caught here.
    template <class Body>
    static void expectError(DiarizerError::Kind kind, const std::string& text, Body&& body) {
        try {
            body();
            ADD_FAILURE() << "no error: " << text;
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
    }

    static inline testing::TemporaryDirectory* folder_ = nullptr;
};

TEST_F(DiarizerManagerTest, WorksOnlyBetweenInitializeAndCleanupAndKeepsItsSpeakers) {
    DiarizerManager manager;
    const auto audio = testing::synthesizeSpeakerBursts({{0, 1.0, 3.0}}, 5.0);
    EXPECT_FALSE(manager.isAvailable());
    expectError(DiarizerError::Kind::notInitialized, "Call initialize() first",
                [&] { manager.performCompleteDiarization(audio); });
    // Initializing makes the manager available. The first speaker seen gets id "1".
    manager.initialize(models());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.performCompleteDiarization(audio).segments.at(0).speakerId, "1");
    manager.cleanup();
    // After cleanup the segmentation model is gone, and calls fail as if initialize() had never
    // been called.
    EXPECT_FALSE(manager.segmentationModel());
    expectError(DiarizerError::Kind::notInitialized, "Call initialize() first",
                [&] { manager.extractSpeakerEmbedding(audio); });
    manager.initialize(models());
    // After re-initializing, tone 0 keeps the "1" it had before cleanup, and tone 1 gets the next
    // id, "2".
    const auto again = manager.performCompleteDiarization(testing::synthesizeSpeakerBursts({{0, 1, 3}, {1, 3.5, 5.5}}, 6));
    ASSERT_EQ(again.segments.size(), 2u);
    EXPECT_EQ(again.segments[0].speakerId, "1");
    EXPECT_EQ(again.segments[1].speakerId, "2");

    // Without its extractor the run stops after the first segmentation.
    manager.embeddingExtractor.reset();
    // Any message is accepted, since an empty text always matches.
    expectError(DiarizerError::Kind::notInitialized, "", [&] { manager.performCompleteDiarization(audio); });
}

TEST_F(DiarizerManagerTest, RefusesSettingsThatWouldHangOrGiveWrongTimes) {
    struct Case {
        float chunk, overlap;
        int64_t rate;
        DiarizerError::Kind kind;
        std::string text;
    };
    // In order, the cases are: an overlap equal to the chunk, an overlap longer than the chunk,
    // and a 20 s chunk (capped to 10 s) with an overlap of 10.4 s that is not shorter than it.
    // Then come a chunk that rounds below one second and a sample rate other than 16000.
    const std::vector<Case> cases = {
        {10, 10, 16000, DiarizerError::Kind::processingFailed, "Chunk overlap 10.0 s"},
        {10, 12, 16000, DiarizerError::Kind::processingFailed, "shorter than the chunk"},
        {20, 10.4f, 16000, DiarizerError::Kind::processingFailed, "shorter than the chunk"},
        {0.4f, 0, 16000, DiarizerError::Kind::processingFailed, "Chunk duration 0.4 s rounds to less than one second"},
        {10, 0, 44100, DiarizerError::Kind::invalidAudioData, "Invalid audio data provided."},
    };
    for (const auto& c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.chunk;
        config.chunkOverlap = c.overlap;
        DiarizerManager manager(config);
        manager.initialize(models());
        // Two seconds of constant audio are enough to reach each check.
        expectError(c.kind, c.text, [&] { manager.performCompleteDiarization(std::vector<float>(32000, 0.1f), c.rate); });
    }
}

TEST_F(DiarizerManagerTest, ChunkLayoutProgressAndOffsets) {
    struct Case {
        float chunk, overlap;
        size_t samples;
        std::vector<double> progress;
    };
    // The first case steps every 10 s over 400,000 samples, the same layout as the end-to-end
    // test. In the second, the step is 10 - 3 = 7 s = 112,000 samples, and the third chunk's end
    // of 336,000 is capped at the total. Empty audio reports a single 1.0.
    const std::vector<Case> cases = {
        {10, 0, 400000, {0.4, 0.8, 1.0, 1.0}},
        // 10.4 s and 2.6 s round to 10 and 3: a chunk every 112,000 samples.
        {10.4f, 2.6f, 300000, {112000.0 / 300000, 224000.0 / 300000, 1.0, 1.0}},
        // A longer chunk is capped at the model's 10 s rather than skipping audio.
        {20, 0, 400000, {0.4, 0.8, 1.0, 1.0}},
        {10, 0, 0, {1.0}},
    };
    for (const auto& c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.chunk;
        config.chunkOverlap = c.overlap;
        // debugMode is on here because the empty-audio case reads result.timings.
        config.debugMode = true;
        DiarizerManager manager(config);
        manager.initialize(models());
        std::vector<double> progress;
        const auto result = manager.performCompleteDiarization(std::vector<float>(c.samples, 0.0f), 16000, 0,
                                                               [&](double p) { progress.push_back(p); });
        ASSERT_EQ(progress.size(), c.progress.size()) << c.chunk;
        for (size_t i = 0; i < progress.size(); ++i)
            EXPECT_NEAR(progress[i], c.progress[i], 1e-12) << c.chunk << " " << i;
        // With empty audio nothing is segmented or embedded, yet the model load time is still
        // counted.
        if (c.samples == 0) {
            EXPECT_TRUE(result.segments.empty());
            EXPECT_EQ(result.timings->segmentationSeconds, 0);
            EXPECT_EQ(result.timings->embeddingExtractionSeconds, 0);
            EXPECT_GT(result.timings->modelCompilationSeconds, 0);
        }
    }

    // A burst in the third 20 s "chunk" (really the fifth 10 s chunk) lands at its true time.
    DiarizerConfig capped;
    // The 20 s chunk is capped to 10 s. The burst at 42 s lies in the fifth chunk (40–50 s), and
    // the 5 s offset moves it to 47 s.
    capped.chunkDuration = 20;
    DiarizerManager manager(capped);
    manager.initialize(models());
    const auto result =
        manager.performCompleteDiarization(testing::synthesizeSpeakerBursts({{2, 42.0, 44.0}}, 45.0), 16000, 5.0);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_NEAR(result.segments[0].startTimeSeconds, 47.0, 0.02);
}

TEST_F(DiarizerManagerTest, OverlappedSpeechStaysOutOfTheEmbeddingsButCountsInTheSegments) {
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    DiarizerManager manager(config);
    manager.initialize(models());
    // Speakers 0 and 1 overlap from 3 to 4 s.
    const auto result =
        manager.performCompleteDiarization(testing::synthesizeSpeakerBursts({{0, 1.0, 4.0}, {1, 3.0, 6.0}}, 8.0));
    // Both segments keep their full extent through the overlap: speaker 0 ends at 4 s and speaker
    // 1 starts at 3 s.
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_NEAR(result.segments[0].endTimeSeconds, 4.0, 0.02);
    EXPECT_NEAR(result.segments[1].startTimeSeconds, 3.0, 0.02);
    // There is one embedding per speaker, each built without the overlapped frames.
    ASSERT_EQ(result.chunkEmbeddings->size(), 2u);
    // Each embedding is its own tone alone: 5 · u_k.
    const testing::SpeakerToneOptions options;
    for (size_t k = 0; k < 2; ++k) {
        const auto& embedding = result.chunkEmbeddings->at(k).embedding256;
        const auto u = testing::speakerToneVector(options, k);
        for (size_t i = 0; i < u.size(); ++i)
            ASSERT_NEAR(embedding[i], 5 * u[i], 0.1f) << k << " " << i;
    }
    // Speaker 1's chunk embedding starts where its segment does.
    EXPECT_NEAR(result.chunkEmbeddings->at(1).startTimeSeconds, 3.0, 0.02);
}

}  // namespace
}  // namespace tessaphone
