/*
 * Builds an empty streaming state with a zeroed silence mean. It reserves room for a full cache
 * plus one update period and a full FIFO plus one chunk; cleanup empties it again.
 */
#include "toolkit/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace tessaphone {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<size_t>(config.preEncoderDims), 0.0f) {
    spkcache.reserve(
        static_cast<size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
    fifo.reserve(static_cast<size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

}  // namespace tessaphone
