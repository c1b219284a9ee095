#pragma once

#include <cstdint>
#include <memory>

#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// A read-only view over one encoder output, [1, hidden, time] or [1, time, hidden] float32, that
/// copies one frame at a time into a model input without allocating.
struct EncoderFrameView {
    int64_t hiddenSize = 0;
    /// Usable frames: min(time-axis length, valid length).
    int64_t count = 0;
    std::shared_ptr<platform::ml::MLMultiArray> array;
    int64_t timeAxis = 2;
    int64_t hiddenAxis = 1;
    int64_t timeStride = 0;
    int64_t hiddenStride = 0;
    /// Added to every frame's start. Always 0: frame i starts at basePointer + i x timeStride, which is
    /// how the tensor's own strides address it (negative strides included), so every read stays inside
    /// the tensor.
    int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;

    /// Checks the layout; failures are ASRError processingFailed:
    /// "Invalid encoder output shape: [..]", "Unsupported batch dimension: <n>",
    /// "Encoder hidden size mismatch: [..], expected <n>", "Encoder output has no frames",
    /// "Unsupported encoder output type: <type>". A square [1, H, H] tensor reads as [1, hidden, time].
    EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, int64_t validLength,
                     int64_t expectedHiddenSize);

    /// Copies frame `index`: element i goes to destination[i x destinationStride].
    /// Errors: "Encoder frame index out of range: <i>", "Invalid hidden stride: 0",
    /// "<Hidden size|Hidden stride|Destination stride> exceeds supported range".
    void copyFrame(int64_t index, float* destination, int64_t destinationStride) const;
};

}  // namespace tessaphone
