#pragma once

#include <span>
#include <utility>
#include <vector>

#include "toolkit/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace tessaphone {

/// After each chunk: cuts the chunk's own probabilities out of the model's packed outputs (rows of
/// the valid cache frames, then the valid FIFO frames, then the chunk, left context first) and
/// advances the streaming memory. Frames leave the FIFO in blocks; when the speaker cache would
/// overflow it is compressed back to capacity by scoring every frame per speaker and keeping each
/// speaker's best frames plus reserved silence slots (the model's learned silence embedding).
struct Nemotron3StateUpdater {
    Nemotron3Config config;
    std::vector<float> silenceEmbedding;

    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
        : config(std::move(config)), silenceEmbedding(std::move(silenceEmbedding)) {}

    /// `chunkEmbeddings` (chunkEncFrames × dims), `chunkEncLength` (encoder frames with audio, left
    /// context included), `predictions` (packed rows × speakers), `highResPredictions`
    /// (upsampleFactor rows per packed row), `lc`/`rc` the chunk's left and right context in
    /// encoder frames. Output arrays shorter than the rows addressed are read as zeros.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, int64_t lc, int64_t rc) const;

    /// The compressed cache (exactly spkcacheLen rows) of n > spkcacheLen frames.
    std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                       std::span<const float> preds,
                                                                       int64_t frameCount) const;
    std::vector<float> logPredScores(std::span<const float> preds, int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount,
                          int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int64_t k, float scaleFactor) const;
    std::pair<std::vector<int64_t>, std::vector<bool>> topKIndices(std::span<const float> scores, int64_t frameCount,
                                                                   int64_t k) const;
};

}  // namespace tessaphone
