#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "toolkit/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Turns one chunk's model output into the next streaming state and the chunk's decided and
/// provisional probabilities: appends the chunk's core to the FIFO, moves the FIFO's oldest frames
/// into the speaker cache when it overflows (updating the silence profile), and compresses an
/// overflowing cache back to its capacity, keeping per speaker the frames that characterise it best
/// plus `spkcacheSilFramesPerSpk` silence rows.
///
/// Every length check runs before the state is touched, so a failed update leaves the state as it
/// was. A probability that is not a number counts as "not speaking" and never reaches the
/// selection. A `predScoreThreshold` that is not positive or not finite is replaced by 1e-6 (with a
/// warning when the updater is made).
struct SortformerStateUpdater {
    AppLogger logger{"SortformerStateUpdater"};
    SortformerConfig config;

    explicit SortformerStateUpdater(SortformerConfig config);

    /// `chunk`: left + core + right rows of `preEncoderDims` embeddings; `preds`: the model's cache
    /// rows, FIFO rows and chunk rows of `numSpeakers` probabilities. Throws
    /// SortformerError::insufficientPredsLength / insufficientChunkLength.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, int64_t leftContext,
                                          int64_t rightContext) const;

    /// 1 / (1 + e^(−x)) of every value.
    static std::vector<float> applySigmoid(std::span<const float> x);

    /// The threshold the scores use (the configured one, or 1e-6 when that is unusable).
    float scoreThreshold() const { return scoreThreshold_; }

    // The compression's steps, public for their tests. Scores and probabilities are frame-major.
    std::vector<float> getLogPredScores(std::span<const float> preds, int64_t frameCount) const;
    std::vector<float> disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                        int64_t frameCount, int64_t minPosScores) const;
    std::vector<float> boostTopKScores(std::vector<float> scores, int64_t frameCount, int64_t k,
                                       float scaleFactor) const;
    /// The selected frame per slot (0 for a disabled slot) and whether the slot is disabled, for
    /// `frameCount` frames of which the last `spkcacheSilFramesPerSpk` are virtual silence frames.
    std::pair<std::vector<int64_t>, std::vector<bool>> getTopKIndices(std::span<const float> scores,
                                                                      int64_t frameCount, int64_t k) const;

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;

    float scoreThreshold_ = 0.25f;
};

}  // namespace tessaphone
