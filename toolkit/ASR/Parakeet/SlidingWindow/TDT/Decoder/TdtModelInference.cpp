/*
 * Checks and reads what the TDT joint network returns, and moves the prediction network's
 * projection into the layout the joint takes. normalizeDecoderProjection accepts a projection with
 * its hidden axis at position 1 or 2 and copies it into a [1, width, 1] float32 step, either a new
 * one or one the caller supplies. runJointPrepared writes one encoder frame into the caller's
 * prepared encoder input and points the shared prediction options at preallocated output arrays.
 * It then runs the joint and passes the output to readJointDecision, which checks the three scalar
 * outputs and, when asked, the paired top-K arrays. Each failed check throws ASRError
 * processingFailed.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include <limits>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/StrideLimits.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Both accepted projection layouts must show this hidden size on one axis, and the destination is
// always [1, width, 1].
constexpr int64_t width = TdtDecoderState::predictionWidth;

// Formats a shape as its dimensions joined by `separator` for error text. For example, {1, 2, 3}
// with "x" gives "1x2x3", and an empty shape gives an empty string.
std::string joined(const std::vector<int64_t>& dimensions, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        if (i > 0) text += separator;
        text += std::to_string(dimensions[i]);
    }
    return text;
}

}  // namespace

TdtModelInference::JointBackings TdtModelInference::JointBackings::make() {
    // Gives one [1, 1, 1] array for each joint output, with the element types that token_id
    // (int32), token_prob (float32) and duration (int32) are read with.
    return {std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32),
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::float32),
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)};
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(
    const MLMultiArray& projection, std::shared_ptr<MLMultiArray> destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " +
                                         platform::ml::formatShape(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::ml::displayName(projection.dataType())));
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // The last axis is tested first, so the shape [1, 1, width] gives hidden axis 2 and time axis
    // 1, while [1, width, 1] gives hidden axis 1 and time axis 2. A shape with width on both axes
    // 1 and 2 is read as [1, time, hidden], and its time-axis check then fails.
    if (shape[2] == width) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == width) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                         platform::ml::formatShape(shape));
    }
    // A single time step lets the strided copy of `width` elements along the hidden axis read
    // exactly one frame.
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                         platform::ml::formatShape(shape));
    // A supplied destination is written in place and must already be float32 [1, width, 1]. When
    // none is supplied, a new aligned array is created.
    if (destination) {
        if (destination->dataType() != MLMultiArrayDataType::float32 ||
            destination->shape() != std::vector<int64_t>{1, width, 1})
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                             joined(destination->shape(), "x"));
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    }
    const int64_t destinationStride = destination->strides()[1];
    const int64_t sourceStride = projection.strides()[hiddenAxis];
    // Both strides must fit in int32. Otherwise the call throws before any data is copied.
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!fitsInt32(sourceStride))
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    // Reads every sourceStride-th float from the projection's start and writes every
    // destinationStride-th float of the destination, `width` times. This works for either layout.
    platform::dsp::copyStrided(static_cast<const float*>(projection.dataPointer()), sourceStride,
                               static_cast<float*>(destination->dataPointer()), destinationStride, width);
    return destination;
}

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                                     const platform::ml::MLModel& model,
                                                     float* encoderDestPtr, int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const JointBackings& backings, bool needsTopK) {
    // The frame goes into the buffer the input provider already points at, so the provider is
    // reused as is. The decoder step must already be in place before this call.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // The backings are reassigned on every call because predictionOptions is member state shared
    // by all calls on this instance. This makes the three outputs land in this call's arrays.
    predictionOptions.outputBackings = {{"token_id", backings.tokenId},
                                        {"token_prob", backings.probability},
                                        {"duration", backings.duration}};
    const auto output = model.prediction(inputProvider, predictionOptions);
    return readJointDecision(*output, needsTopK);
}

TdtJointDecision TdtModelInference::readJointDecision(const MLFeatureProvider& output, bool needsTopK) {
    const auto token = multiArrayOutput(output, "token_id");
    if (!token) throw ASRError::processingFailed("Joint decision output missing token_id");
    const auto probability = multiArrayOutput(output, "token_prob");
    if (!probability) throw ASRError::processingFailed("Joint decision output missing token_prob");
    const auto duration = multiArrayOutput(output, "duration");
    if (!duration) throw ASRError::processingFailed("Joint decision output missing duration");
    // Each output must hold exactly one element, so a token_id with count 2, for example, throws.
    if (token->count() != 1 || probability->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    // The token and the duration class are narrowed through int32, which is the element type of
    // their backings, and are then widened into the int64 fields.
    decision.token = static_cast<int32_t>(token->value(0));
    decision.probability = static_cast<float>(probability->value(0));
    decision.durationBin = static_cast<int32_t>(duration->value(0));
    // Without top-K the candidate fields stay empty, and the top-K outputs are never read.
    if (!needsTopK) return decision;

    auto ids = extractInt32Array(output, "top_k_ids");
    auto logits = extractFloat32Array(output, "top_k_logits");
    // Top-K is optional as a whole. When both arrays are absent, the decision has no candidates.
    // When only one is present, the call throws. When both are present, their lengths must match,
    // and unequal lengths throw.
    if (ids.has_value() != logits.has_value())
        throw ASRError::processingFailed(
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    if (ids && ids->size() != logits->size())
        throw ASRError::processingFailed(
            "Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
            std::to_string(logits->size()));
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

namespace {

/// Every element of the output `key` as T, after checking its element type.
template <class T>
std::optional<std::vector<T>> extractArray(const MLFeatureProvider& output, const std::string& key,
                                           MLMultiArrayDataType expected, const char* expectedName) {
    // An absent output gives nothing rather than an error, so each caller decides whether it needs
    // the output.
    const auto array = multiArrayOutput(output, key);
    if (!array) return std::nullopt;
    if (array->dataType() != expected)
        throw ASRError::processingFailed(std::string("Expected ") + expectedName + " for " + key + ", got " +
                                         std::to_string(platform::ml::rawValue(array->dataType())));
    // Elements are read by flat index through value(i) and converted to T, so int32 ids are
    // widened to int64.
    std::vector<T> values(static_cast<std::size_t>(array->count()));
    for (int64_t i = 0; i < array->count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<T>(array->value(i));
    return values;
}

}  // namespace

std::optional<std::vector<int64_t>> TdtModelInference::extractInt32Array(const MLFeatureProvider& output,
                                                                         const std::string& key) {
    return extractArray<int64_t>(output, key, MLMultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const MLFeatureProvider& output,
                                                                         const std::string& key) {
    return extractArray<float>(output, key, MLMultiArrayDataType::float32, "Float32");
}

std::shared_ptr<MLMultiArray> TdtModelInference::extractFeatureValue(const MLFeatureProvider& output,
                                                                     const std::string& key,
                                                                     const std::string& errorMessage) {
    // Unlike the array readers, this one does no element-type check. A missing key throws with the
    // caller's own message.
    auto array = multiArrayOutput(output, key);
    if (!array) throw ASRError::processingFailed(errorMessage);
    return array;
}

}  // namespace tessaphone
