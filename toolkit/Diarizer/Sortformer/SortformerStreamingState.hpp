#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"

namespace tessaphone {

/// What the streaming Sortformer diarizer carries from chunk to chunk: the speaker cache and the
/// FIFO of pre-encoder embeddings (rows of `preEncoderDims` values, oldest first) with their
/// speaker probabilities (rows of `numSpeakers` values), and the running mean embedding of the
/// frames judged silent. Only the state updater changes it; a session that starts over replaces it.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    /// Absent until the cache first overflows.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    /// Absent before the first chunk.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    /// Empty stores (with room reserved for their largest sizes), a zero silence mean.
    explicit SortformerStreamingState(const SortformerConfig& config);

    /// Empties everything, the silence mean included; replace the state before updating it again.
    void cleanup();
};

}  // namespace tessaphone
