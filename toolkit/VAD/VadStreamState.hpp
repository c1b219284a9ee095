#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/VAD/VadState.hpp"

namespace tessaphone {

/// The caller-held state of a voice-activity stream.
struct VadStreamState {
    /// The model state after the last chunk.
    VadState modelState = VadState::initial();
    /// True while the stream is inside speech.
    bool triggered = false;
    /// While inside speech, the stream position at which the current run of silent chunks began.
    std::optional<int64_t> tempEndSample;
    /// Samples fed so far (real chunk lengths, padding not counted).
    int64_t processedSamples = 0;

    /// Initial model state, not triggered, no pending silence, 0 samples.
    static VadStreamState initial() { return {}; }

    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

}  // namespace tessaphone
