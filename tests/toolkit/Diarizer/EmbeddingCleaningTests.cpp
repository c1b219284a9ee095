// Embedding cleaning: the range helpers and the per-speaker selection of clean, central chunks.

#include <gtest/gtest.h>

#include <limits>

#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Core/DiarizationResult.hpp"

namespace tessaphone {
namespace {

using namespace SpeakerUtilities;
using testing::axisVector;
using testing::between;
using Ranges = std::vector<TimeRange>;

class EmbeddingCleaningTest : public testing::LoggedTest {
protected:
    static TimedSpeakerSegment segment(const std::string& id, float start, float end) {
        return TimedSpeakerSegment(id, {}, start, end, 1);
    }
    static ChunkEmbedding chunk(const std::string& id, double start, double end, std::vector<float> embedding) {
        return {id, 0, 0, start, end, std::move(embedding), {}};
    }
};

TEST_F(EmbeddingCleaningTest, RangeHelpers) {
    EXPECT_EQ(merged({{5, 6}, {1, 3}, {3, 4}, {2, 2}}), (Ranges{{1, 4}, {5, 6}}));
    EXPECT_EQ(subtract({{0, 10}}, {{2, 3}, {5, 7}}), (Ranges{{0, 2}, {3, 5}, {7, 10}}));
    EXPECT_TRUE(subtract({{0, 10}}, {{0, 10}}).empty());
    EXPECT_EQ(subtract({{4, 6}}, {}), (Ranges{{4, 6}}));
    EXPECT_EQ(sharedWeights({{{0, 4}}, {{2, 6}}}), (std::vector<float>{3, 3}));
    EXPECT_EQ(sharedWeights({{{0, 1}, {1, 2}}}), (std::vector<float>{2}));
    EXPECT_EQ(sharedWeights({{}, {{1, 1}}}), (std::vector<float>{0, 0}));
    EXPECT_EQ(sharedWeights({{{0, 3}}, {{0, 3}}, {{0, 3}}}), (std::vector<float>{1, 1, 1}));
}

TEST_F(EmbeddingCleaningTest, WithoutChunkEmbeddingsThereIsNothingToClean) {
    DiarizationResult result;
    EXPECT_TRUE(cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1).empty());
    EXPECT_TRUE(logged("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true"));
    const auto lines = messages().size();
    result.chunkEmbeddings.emplace();
    EXPECT_TRUE(cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1).empty());
    EXPECT_EQ(messages().size(), lines);
}

TEST_F(EmbeddingCleaningTest, KeepsCleanCentralChunksWeightedByTheirCleanSpeech) {
    DiarizationResult result;
    // Speaker A talks 0-30 s; B talks over A from 10 to 12 s and alone 30-40 s.
    result.segments = {segment("A", 0, 30), segment("B", 10, 12), segment("B", 30, 40)};
    const auto far = axisVector(9);
    auto withInfinity = axisVector(0);
    withInfinity[1] = std::numeric_limits<float>::infinity();
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{
        chunk("A", 0, 10, axisVector(0)),       // 10 s clean
        chunk("A", 10, 20, between(0, 1, 0.2)), // 8 s clean
        chunk("A", 20, 30, far),                // 10 s clean, far from the medoid
        chunk("A", 0, 5, withInfinity),         // skipped silently
        chunk("A", 0, 5, std::vector<float>(256, 0.001f)),  // fails validation
        chunk("B", 10, 12, axisVector(4)),      // no clean speech
        chunk("B", 30, 40, axisVector(5)),
        chunk("", 0, 40, axisVector(6)),
    };
    const auto cleaned = cleanEmbeddingsBySpeaker(result, 1.0, 5.0, 0.3f, 0.5, 2);
    ASSERT_TRUE(cleaned.contains("A"));
    // Weights 10 and 8 for the two kept chunks.
    const float x = 10 + 8 * std::cos(0.2f), y = 8 * std::sin(0.2f);
    EXPECT_NEAR(cleaned.at("A")[0], x / std::hypot(x, y), 1e-5f);
    EXPECT_NEAR(cleaned.at("A")[1], y / std::hypot(x, y), 1e-5f);
    EXPECT_TRUE(logged("Low magnitude embedding"));
    // B has one usable chunk only: fewer than minChunks.
    EXPECT_FALSE(cleaned.contains("B"));
    EXPECT_EQ(cleanEmbeddingsBySpeaker(result, 1.0, 5.0, 0.3f, 0.5, 1).at("B"), axisVector(5));
    // Three kept chunks are needed now.
    EXPECT_FALSE(cleanEmbeddingsBySpeaker(result, 1.0, 5.0, 0.3f, 0.5, 3).contains("A"));
    // The rejected far chunk still counts in the consensus total: 18 of 28 s.
    EXPECT_TRUE(cleanEmbeddingsBySpeaker(result, 1.0, 5.0, 0.3f, 0.64, 2).contains("A"));
    EXPECT_FALSE(cleanEmbeddingsBySpeaker(result, 1.0, 5.0, 0.3f, 0.65, 2).contains("A"));
}

TEST_F(EmbeddingCleaningTest, OverlappedSpeakersAndDistantPairsGiveNoResult) {
    DiarizationResult overlapped;
    overlapped.segments = {segment("A", 0, 10), segment("B", 0, 10)};
    overlapped.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 10, axisVector(0)),
                                                             chunk("B", 0, 10, axisVector(1))};
    EXPECT_TRUE(cleanEmbeddingsBySpeaker(overlapped, 0.1, 0, 1, 0, 1).empty());

    DiarizationResult pair;
    pair.segments = {segment("A", 0, 20)};
    pair.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 10, axisVector(0)), chunk("A", 10, 20, axisVector(1))};
    EXPECT_TRUE(cleanEmbeddingsBySpeaker(pair, 1, 1, 0.5f, 0, 1).empty());
    EXPECT_EQ(cleanEmbeddingsBySpeaker(pair, 1, 1, 1.0f, 0, 1).size(), 1u);
    // A single chunk is kept whatever the distance limit.
    pair.chunkEmbeddings->pop_back();
    EXPECT_EQ(cleanEmbeddingsBySpeaker(pair, 1, 1, 0.0f, 0, 1).at("A"), axisVector(0));
}

}  // namespace
}  // namespace tessaphone
