/*
 * Runs greedy transducer decoding by alternating two models: the prediction network, which takes
 * one token and its h and c state arrays, and the joint decision, which takes one encoder frame
 * and the prediction output. `decode` reads the stored state and last token on entry and works on
 * local copies. It writes them back only after the last model call returns, so a throw anywhere
 * leaves the stored values as they were. `zeroState` builds the starting state both for the
 * constructor and for `reset`.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

}  // namespace

// The first `decode` feeds the blank id to the prediction network with a zero state, which is how
// every sequence starts.
UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      hState_(zeroState(config_)),
      cState_(zeroState(config_)),
      lastToken_(static_cast<int32_t>(config_.blankIdx())) {}

// Both arrays are built before either member is assigned, so a failure while making the second
// array leaves the old pair in place rather than half reset.
void UnifiedRnntDecoder::reset() {
    auto h = zeroState(config_);
    auto c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<int32_t>(config_.blankIdx());
}

// Shape is [decoderLayers, 1, decoderHidden], zero-filled. For example, 2 layers of 640 give 1280
// zeros.
std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    auto state = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{config.decoderLayers(), 1, config.decoderHidden()},
        MLMultiArrayDataType::float32);
    resetData(*state, 0);
    return state;
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(int32_t token,
                                                               const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) const {
    // The token goes in as a [1, 1] int32 array, next to a one-element int32 array holding 1.
    const UnifiedDecoderFeatureProvider input(h, c, filledInt32Array({1, 1}, token), filledInt32Array({1}, 1));
    const auto outputs = decoderModel_->prediction(input);
    // A step is returned only when all three outputs are present, so callers never hold a step
    // with a null part.
    DecoderStep step{multiArrayOutput(*outputs, "decoder"), multiArrayOutput(*outputs, "h_out"),
                     multiArrayOutput(*outputs, "c_out")};
    if (!step.output || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

// Element (d, t) of [1, D, T] sits at t·strides[2] + d·strides[1], with batch index 0. For
// example, a contiguous [1, 4, 10] has strides [40, 10, 1], so hidden 2 of frame 3 is read at 3 +
// 20 = 23. The result is always a fresh contiguous [1, D, 1] float32 array.
std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded,
                                                                     int64_t timeIndex) {
    const int64_t hidden = encoded.shape().at(1);
    const int64_t hiddenStride = encoded.strides().at(1);
    const int64_t timeStride = encoded.strides().at(2);
    auto step =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, hidden, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    // Float32 input is read straight from memory; any other type is converted element by element
    // through `valueAt`, at the same offsets.
    if (encoded.dataType() == MLMultiArrayDataType::float32) {
        const auto* in = static_cast<const float*>(encoded.dataPointer());
        for (int64_t i = 0; i < hidden; ++i)
            out[i] = in[timeIndex * timeStride + i * hiddenStride];
    } else {
        for (int64_t i = 0; i < hidden; ++i)
            out[i] = static_cast<float>(encoded.valueAt(timeIndex * timeStride + i * hiddenStride));
    }
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded,
                                                                     int64_t frameBegin, int64_t frameEnd,
                                                                     int64_t globalFrameOffset) {
    const int32_t blank = static_cast<int32_t>(config_.blankIdx());
    int32_t token = lastToken_;
    // The committed state is the one from before `token` was consumed, which is what is stored
    // between calls.
    auto committedH = hState_;
    auto committedC = cState_;
    // Replays the last token of the previous call against the stored state to get the prediction
    // output for the first joint query. This is why the decoder runs even for an empty range.
    auto step = runDecoder(token, committedH, committedC);

    std::vector<Emission> emissions;
    for (int64_t t = frameBegin; t < frameEnd; ++t) {
        const auto encoderStep = extractEncoderStep(encoded, t);
        // With a limit of 3 and three non-blank answers, the frame ends without a closing blank
        // query, and the next frame starts from the third emission's step.
        for (int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame(); ++symbol) {
            const UnifiedJointDecisionFeatureProvider input(encoderStep, step.output);
            const auto outputs = jointDecisionModel_->prediction(input);
            const auto tokenId = multiArrayOutput(*outputs, "token_id");
            if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto k = static_cast<int32_t>(tokenId->value(0));
            // Blank ends the frame without advancing the prediction network, so the next frame
            // reuses the same `step.output`.
            if (k == blank) break;
            const auto tokenProb = multiArrayOutput(*outputs, "token_prob");
            const float p = tokenProb ? static_cast<float>(tokenProb->value(0)) : 0.0f;
            emissions.push_back({k, t + globalFrameOffset, p});
            committedH = step.h;
            committedC = step.c;
            step = runDecoder(k, committedH, committedC);
            token = k;
        }
    }
    // This point is reached only when every model call succeeded.
    lastToken_ = token;
    hState_ = std::move(committedH);
    cState_ = std::move(committedC);
    return emissions;
}

}  // namespace tessaphone
