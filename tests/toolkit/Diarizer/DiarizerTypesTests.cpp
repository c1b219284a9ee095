// The diarizer's configuration, error texts and result records with their JSON forms.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toolkit/Diarizer/Core/ChunkEmbedding.hpp"
#include "toolkit/Diarizer/Core/DiarizerConfig.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/Diarizer/Core/PipelineTimings.hpp"
#include "toolkit/Diarizer/Core/TimedSpeakerSegment.hpp"

namespace tessaphone {
namespace {

// Comparing against defaultConfig and then field by field means a change to one without the other
// fails here. The error texts are matched whole: processingFailed puts its detail after
// "Processing failed: ", so an empty detail leaves the message ending in the colon and space.
TEST(DiarizerConfigTest, DefaultsAndErrorTexts) {
    const DiarizerConfig config;
    EXPECT_EQ(config, DiarizerConfig::defaultConfig);
    EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_FLOAT_EQ(config.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0f);
    EXPECT_FALSE(config.exposeChunkEmbeddings);

    EXPECT_STREQ(DiarizerError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(DiarizerError::processingFailed("").what(), "Processing failed: ");
    EXPECT_STREQ(DiarizerError::notInitialized().what(), "Diarization system not initialized. Call initialize() first.");
    EXPECT_STREQ(DiarizerError::invalidArrayBounds().what(), "Array bounds exceeded for zero-copy view.");
}

TEST(DiarizerResultTest, SegmentsAreDistinctAndTimingsDeriveTheirTotals) {
    // Identical constructor arguments still give different ids, so the id is not built from the
    // fields. Duration is end minus start, 4.0 − 1.5 = 2.5, and reversed times (4 to 3) give a
    // negative duration rather than an error.
    const TimedSpeakerSegment a("1", {}, 1.5f, 4.0f, 1), b("1", {}, 1.5f, 4.0f, 1);
    EXPECT_NE(a.id, b.id);
    EXPECT_FLOAT_EQ(a.durationSeconds(), 2.5f);
    EXPECT_LT(TimedSpeakerSegment("1", {}, 4, 3, 1).durationSeconds(), 0);

    // The arguments follow the JSON order below: compilation 1, audio loading 0, segmentation 2,
    // embedding 3, clustering 4, post-processing 0.5. Total processing sums all six to 10.5, and
    // clustering's share, 4 / 10.5 ≈ 38.1 %, is the largest. With every stage at zero the
    // percentage map is empty and the bottleneck falls back to "Model Compilation".
    const PipelineTimings timings(1, 0, 2, 3, 4, 0.5);
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 9);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 10.5);
    EXPECT_NEAR(timings.stagePercentages().at("Speaker Clustering"), 38.1, 0.05);
    EXPECT_EQ(timings.bottleneckStage(), "Speaker Clustering");
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
}

TEST(DiarizerResultTest, JSONFormsKeepTheFieldOrderAndStoredTotals) {
    nlohmann::ordered_json json = PipelineTimings(1, 0, 2, 3, 4, 0.5);
    EXPECT_EQ(json.dump(),
              R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":0.0,"segmentationSeconds":2.0,)"
              R"("embeddingExtractionSeconds":3.0,"speakerClusteringSeconds":4.0,"postProcessingSeconds":0.5,)"
              R"("totalInferenceSeconds":9.0,"totalProcessingSeconds":10.5})");
    // Reading takes the stored total as written (99, not the 10.5 the stages give) and needs the
    // key to be present, so a record without it throws.
    auto stored = nlohmann::json::parse(json.dump());
    stored["totalProcessingSeconds"] = 99;
    EXPECT_DOUBLE_EQ(stored.get<PipelineTimings>().totalProcessingSeconds, 99);
    stored.erase("totalProcessingSeconds");
    EXPECT_THROW(stored.get<PipelineTimings>(), nlohmann::json::exception);

    // The round trip must give back an equal record, and a string where chunkIndex expects a
    // number makes reading throw.
    const ChunkEmbedding chunk{"2", 1, 0, 10.5, 12.25, {0.1f, 0.5f}, {}};
    nlohmann::ordered_json encoded = chunk;
    EXPECT_EQ(encoded.dump(),
              R"({"speakerId":"2","chunkIndex":1,"speakerIndex":0,"startTimeSeconds":10.5,"endTimeSeconds":12.25,)"
              R"("embedding256":[0.1,0.5],"rho128":[]})");
    EXPECT_EQ(nlohmann::json::parse(encoded.dump()).get<ChunkEmbedding>(), chunk);
    auto wrong = nlohmann::json::parse(encoded.dump());
    wrong["chunkIndex"] = "one";
    EXPECT_THROW(wrong.get<ChunkEmbedding>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tessaphone
