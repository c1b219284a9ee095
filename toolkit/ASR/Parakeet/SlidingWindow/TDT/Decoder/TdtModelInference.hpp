#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointDecision.hpp"

namespace tessaphone {

/// The joint-network calls of one decode: the shared prediction options (whose output backings are
/// replaced before each prediction, so one value serves one decode at a time) and the readers and
/// validators of the joint's outputs. Every validation failure is ASRError processingFailed; prediction
/// errors pass through unchanged.
struct TdtModelInference {
    platform::ml::MLPredictionOptions predictionOptions;

    /// The joint's three single-element outputs, preallocated once per decode call.
    struct JointBackings {
        std::shared_ptr<platform::ml::MLMultiArray> tokenId;      ///< int32 [1, 1, 1]
        std::shared_ptr<platform::ml::MLMultiArray> probability;  ///< float32 [1, 1, 1]
        std::shared_ptr<platform::ml::MLMultiArray> duration;     ///< int32 [1, 1, 1]
        static JointBackings make();
    };

    /// Copies a prediction-network projection, [1, 640, 1] or [1, 1, 640] float32, into a
    /// [1, 640, 1] float32 destination (a new aligned one when none is given) and returns it.
    /// Errors: "Invalid decoder projection rank: [..]", "Unsupported decoder batch dimension: <n>",
    /// "Unsupported decoder projection type: <type>", "Decoder projection hidden size mismatch: [..]",
    /// "Decoder projection time axis must be 1: [..]", "Prepared decoder step shape mismatch: AxBxC",
    /// "Decoder destination stride exceeds supported range", "Decoder projection stride exceeds
    /// supported range".
    static std::shared_ptr<platform::ml::MLMultiArray> normalizeDecoderProjection(
        const platform::ml::MLMultiArray& projection,
        std::shared_ptr<platform::ml::MLMultiArray> destination = nullptr);

    /// One joint step with the decoder step already in place: copies encoder frame `timeIndex` into
    /// the encoder step, predicts into the backings and reads the decision.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                      const platform::ml::MLModel& model, float* encoderDestPtr,
                                      int64_t encoderDestStride,
                                      const ReusableJointInputProvider& inputProvider,
                                      const JointBackings& backings, bool needsTopK);

    /// Reads a joint prediction's output: "Joint decision output missing <name>", "Joint decision
    /// returned unexpected tensor shapes", and with `needsTopK` the pair and length checks of the
    /// top-K outputs.
    static TdtJointDecision readJointDecision(const platform::ml::MLFeatureProvider& output, bool needsTopK);

    /// Every element of an int32 (float32) output in storage order; nothing when the feature or its
    /// array is absent; "Expected Int32 for <key>, got <raw type code>" ("Expected Float32 ...") for
    /// another element type.
    static std::optional<std::vector<int64_t>> extractInt32Array(
        const platform::ml::MLFeatureProvider& output, const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(
        const platform::ml::MLFeatureProvider& output, const std::string& key);

    /// The multi-array of `key`, or ASRError processingFailed with `errorMessage`.
    static std::shared_ptr<platform::ml::MLMultiArray> extractFeatureValue(
        const platform::ml::MLFeatureProvider& output, const std::string& key,
        const std::string& errorMessage);
};

}  // namespace tessaphone
