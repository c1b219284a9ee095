#pragma once

#include <cstdint>

namespace tessaphone {

/// The settings of the segmentation diarizer (DiarizerManager). Nothing is validated here; the
/// diarizer refuses chunk settings it cannot run when a run starts.
struct DiarizerConfig {
    /// Base cosine-distance threshold: the diarizer's speaker database matches below 1.2 × this value
    /// and refines embeddings below 0.8 × this value.
    float clusteringThreshold = 0.7f;
    /// Shortest speech that founds a speaker, and shortest segment emitted (seconds).
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    /// Carried, not read by the diarizer.
    float minSilenceGap = 0.5f;
    /// Carried, not read by the diarizer.
    int64_t numClusters = -1;
    /// Minimum activity (sum of frame values) of a local speaker for an embedding, an id and segments.
    float minActiveFramesCount = 10.0f;
    /// The result carries the speaker database snapshot and the timings.
    bool debugMode = false;
    /// Seconds, rounded to whole seconds when used.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;
    /// The result carries one ChunkEmbedding per assigned local speaker and chunk.
    bool exposeChunkEmbeddings = false;

    static const DiarizerConfig defaultConfig;

    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace tessaphone
