#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

namespace tessaphone {

/// The result of one greedy decode call. `timestamps`, `tokenDurations` and `tokenConfidences` have
/// the length of `ySequence`; `suppressedTimestamps` that of `suppressedTokens`.
struct TdtHypothesis {
    /// Sum of the confidences of the recorded (not suppressed) tokens.
    float score = 0;
    std::vector<int64_t> ySequence;
    /// The decoder state after the call (its tensors are the carried state's).
    std::optional<TdtDecoderState> decState;
    /// Global encoder frame of each recorded token.
    std::vector<int64_t> timestamps;
    /// Frames advanced for each recorded token.
    std::vector<int64_t> tokenDurations;
    /// Confidence of each recorded token, in [0, 1].
    std::vector<float> tokenConfidences;
    /// Tokens decoded before the caller's emit threshold, and their global frames.
    std::vector<int64_t> suppressedTokens;
    std::vector<int64_t> suppressedTimestamps;
    /// The last token decoded in the call, recorded or suppressed.
    std::optional<int64_t> lastToken;
};

}  // namespace tessaphone
