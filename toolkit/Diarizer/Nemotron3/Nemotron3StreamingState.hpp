#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace tessaphone {

/// The Nemotron 3 model's streaming memory: the speaker cache of representative frame embeddings
/// with their speaker probabilities, and the FIFO of recent frames. Each array keeps its capacity
/// size; the valid frames are a prefix and everything after it is zero.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    std::vector<float> fifoPreds;

    explicit Nemotron3StreamingState(const Nemotron3Config& config)
        : spkcache(static_cast<size_t>(config.spkcacheLen * config.preEncoderDims), 0.0f),
          spkcachePreds(static_cast<size_t>(config.spkcacheLen * config.numSpeakers), 0.0f),
          fifo(static_cast<size_t>(config.fifoLen * config.preEncoderDims), 0.0f),
          fifoPreds(static_cast<size_t>(config.fifoLen * config.numSpeakers), 0.0f) {}
};

}  // namespace tessaphone
