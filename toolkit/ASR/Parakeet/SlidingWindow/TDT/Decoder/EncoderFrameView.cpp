/*
 * Validates an encoder output tensor and copies single frames out of it into a caller's buffer.
 * The constructor finds which axis is hidden and which is time by matching the expected hidden
 * size. It then records both strides and the usable frame count and caches the float pointer.
 * copyFrame relies on those fields without re-checking the layout. The view holds a shared
 * reference to the tensor for as long as it exists.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

using platform::ml::MLMultiArrayDataType;

namespace {

// True when the value lies within int32's range; copyFrame uses it to reject sizes and strides
// before handing them to the strided copy routine.
bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput,
                                   int64_t validLength, int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array(std::move(encoderOutput)) {
    const auto& shape = array->shape();
    const std::string shapeText = platform::ml::formatShape(shape);
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeText);
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // For example, [1, 1024, 188] with expected hidden 1024 gives hiddenAxis 1 and timeAxis 2,
    // while [1, 188, 1024] gives the reverse.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeText + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    // Strides come from the tensor itself, so transposed or padded layouts are addressed as
    // stored: a contiguous [1, 1024, 188] tensor has timeStride 1 and hiddenStride 188.
    timeStride = array->strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = array->strides()[static_cast<std::size_t>(hiddenAxis)];
    // validLength trims trailing padding frames: a time length of 188 with validLength 150 gives
    // 150 frames, and a validLength above 188 is capped at 188.
    count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    // The float cast of the data pointer below depends on this type check.
    if (array->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::ml::displayName(array->dataType())));
    timeBaseOffset = 0;
    basePointer = static_cast<const float*>(array->dataPointer());
}

void EncoderFrameView::copyFrame(int64_t index, float* destination, int64_t destinationStride) const {
    if (index < 0 || index >= count)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    // In the [1, 1024, 188] example, frame 5 starts 5 floats past the base, and hidden element i
    // lies i × 188 floats further on.
    const float* source = basePointer + index * timeStride + timeBaseOffset;
    // When both sides are contiguous a single memmove copies the frame, tolerating overlap; it is
    // skipped when source and destination are the same address.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination)
            std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    platform::dsp::copyStrided(source, hiddenStride, destination, destinationStride, hiddenSize);
}

}  // namespace tessaphone
