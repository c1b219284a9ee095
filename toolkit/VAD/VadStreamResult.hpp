#pragma once

#include <optional>

#include "toolkit/VAD/VadStreamEvent.hpp"
#include "toolkit/VAD/VadStreamState.hpp"

namespace tessaphone {

/// The outcome of one streamed chunk.
struct VadStreamResult {
    /// To be passed with the next chunk.
    VadStreamState state;
    /// At most one event per chunk.
    std::optional<VadStreamEvent> event;
    /// The chunk's speech probability.
    float probability = 0;
};

}  // namespace tessaphone
