#pragma once

#include "toolkit/VAD/VadState.hpp"

namespace tessaphone {

/// The outcome of one 4096-sample chunk.
struct VadResult {
    /// The model's speech probability for the chunk.
    float probability = 0;
    /// probability >= the detector's `defaultThreshold`.
    bool isVoiceActive = false;
    /// Wall-clock seconds from the start of the chunk's preparation to the end of its inference.
    double processingTime = 0;
    /// The state to hand to the next chunk of the same audio.
    VadState outputState;
};

}  // namespace tessaphone
