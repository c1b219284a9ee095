#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace tessaphone {

/// Plans the encoder windows of a live stream for the streaming unified recognizer: every window
/// ends one chunk after the previous one (the first also takes the right context) and reaches back
/// at most one encoder window (left + chunk + right frames), starting on a frame boundary. The last
/// window, planned when the stream is final, ends at the last sample and has no right context.
///
/// `decodedFrames` is the global index of the next encoder frame to decode; the recognizer moves it
/// only after a window decoded successfully, so the frames of a failed window are decoded by the
/// next one that still covers them.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        /// Stream position of the first sample (a multiple of `frameSamples`).
        int64_t startSample = 0;
        /// One past the last sample.
        int64_t endSample = 0;
        /// startSample / frameSamples.
        int64_t startFrame = 0;
        /// Frames at the end that are context only: `rightFrames`, 0 for the final window.
        int64_t rightContextFrames = 0;

        bool operator==(const WindowPlan&) const = default;
    };

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}

    /// The next window over a stream of `totalSamples`, or nothing when not enough audio has
    /// arrived (or the final window was planned already).
    std::optional<WindowPlan> nextWindow(int64_t totalSamples, bool isFinal);

    /// Back to the start of a stream.
    void reset();

    UnifiedConfig config;
    int64_t consumedSamples = 0;
    int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;
};

}  // namespace tessaphone
