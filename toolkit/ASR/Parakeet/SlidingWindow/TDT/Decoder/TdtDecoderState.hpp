#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// The prediction-network state carried from one decode call to the next of one audio stream.
///
/// Copying the struct shares the two state tensors; `from` makes an independent copy.
///
/// Invariant kept by the greedy decoder: the tensors, `lastToken` and `predictorOutput` describe one
/// point of the stream. Either the tensors already include `lastToken` and `predictorOutput` is the
/// prediction network's output for it, or `predictorOutput` is null and the tensors stop just before
/// `lastToken` (the next decode runs the network on it once). A fresh state has neither.
struct TdtDecoderState {
    /// Width of the prediction network's state and projection.
    static constexpr int64_t predictionWidth = 640;

    /// float32 [decoderLayers, 1, 640].
    std::shared_ptr<platform::ml::MLMultiArray> hiddenState;
    std::shared_ptr<platform::ml::MLMultiArray> cellState;
    /// The latest token decoded in the stream (recorded or suppressed); nothing before the first.
    std::optional<int64_t> lastToken;
    /// The prediction network's output for `lastToken` ([1, 640, 1] float32); null when none is held.
    std::shared_ptr<platform::ml::MLMultiArray> predictorOutput;
    /// How far the previous decode ran past the end of its frames (negative when it stopped early);
    /// nothing before the first call and after a last window.
    std::optional<int64_t> timeJump;

    /// Two zeroed aligned tensors of [decoderLayers, 1, 640]. Throws the allocator's error.
    explicit TdtDecoderState(int64_t decoderLayers);

    /// The same for callers that report failures as recognizer errors: an allocation failure becomes
    /// ASRError processingFailed "Failed to allocate decoder state: " + the allocator's message.
    static TdtDecoderState make(int64_t decoderLayers);

    /// An independent copy (`init(from:)`): new tensors with the source's contents, the same
    /// `lastToken`, `timeJump` and a copy of `predictorOutput`, so that a decode on the copy continues
    /// exactly where the source stands.
    static TdtDecoderState from(const TdtDecoderState& source);

    /// Takes "h_out" and "c_out" of a prediction network's output when present.
    void update(const platform::ml::MLFeatureProvider& output);

private:
    TdtDecoderState() = default;
};

}  // namespace tessaphone
