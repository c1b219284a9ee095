/*
 * Runs greedy RNN-T decoding over a chunk of encoder output and stops at an end-of-utterance
 * token. Between calls it carries the prediction network's h and c tensors and the last emitted
 * token. decodeWithEOU walks the frames and, for each frame, asks for repeated steps until a
 * blank, an EOU or the per-frame symbol cap. Each step comes either from the fused model or from
 * the separate decoder and joint models, and only emitted tokens advance the state.
 * extractEncoderStep and sliceDecoderStep reduce wider tensors to the [1, features, 1] step inputs
 * the models take.
 */
#include "toolkit/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"

#include <algorithm>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/RnntDecoderError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// An array with no elements also counts as missing, because callers read its value(0).
std::shared_ptr<MLMultiArray> requiredOutput(const platform::ml::MLFeatureProvider& outputs,
                                             const std::string& name) {
    auto array = multiArrayOutput(outputs, name);
    if (!array || array->count() < 1) {
        throw RnntDecoderError::missingOutput(name);
    }
    return array;
}

/// A decoding step: the token the joint chose, and the prediction network's next state.
template <class Step>
Step stepOf(const platform::ml::MLFeatureProvider& tokenOutput, const platform::ml::MLFeatureProvider& stateOutput) {
    // The token comes from the joint's output and the next h and c come from the state output. For
    // the fused model, both are the same provider.
    Step step;
    step.token = static_cast<int32_t>(requiredOutput(tokenOutput, "token_id")->value(0));
    step.h = requiredOutput(stateOutput, "h_out");
    step.c = requiredOutput(stateOutput, "c_out");
    return step;
}

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                         std::shared_ptr<platform::ml::MLModel> jointModel,
                         std::shared_ptr<platform::ml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      hState_(makeZeroState()),
      cState_(makeZeroState()) {}

std::shared_ptr<MLMultiArray> RnntDecoder::makeZeroState() {
    return EncoderCacheManager::createZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
}

// Returns to the start-of-stream state: zeroed h and c, and blank as the previous token fed to the
// prediction network on the next step.
void RnntDecoder::resetState() {
    hState_ = makeZeroState();
    cState_ = makeZeroState();
    lastToken_ = blankId;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput,
                                                     int64_t /*timeOffset*/, int64_t skipFrames,
                                                     std::optional<int64_t> validOutLen) {
    DecodeResult result;
    const auto& shape = encoderOutput.shape();
    // Features are read along axis 1 and frames along axis 2, so fewer than three axes cannot be
    // indexed.
    if (shape.size() < 3) {
        throw std::invalid_argument("RnntDecoder: the encoder output needs three dimensions");
    }
    // The time axis is only ever shortened. For example, 40 frames with validOutLen 25 decodes
    // frames 0 to 24, while validOutLen 60 still stops at 40.
    int64_t limit = shape[2];
    if (validOutLen) {
        limit = std::min(limit, *validOutLen);
    }
    // The call works on a copy of the state and keeps it only when the whole call succeeded: a step
    // that fails after tokens were emitted leaves the state as it was, so the caller can run the same
    // chunk again from the same start.
    State state{hState_, cState_, lastToken_};
    // A negative skipFrames starts at frame 0. After the frame in which EOU appears, the remaining
    // frames are not decoded.
    for (int64_t frame = std::max<int64_t>(0, skipFrames); frame < limit && !result.eouDetected; ++frame) {
        const auto encoderStep = extractEncoderStep(encoderOutput, frame);
        // At most maxSymbolsPerStep tokens are taken per frame. After that, decoding moves to the
        // next frame even without a blank.
        for (int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            Step step = fusedModel_ ? runFusedStep(encoderStep, state) : runReferenceStep(encoderStep, state);
            // EOU is checked before blank. It is neither recorded nor fed back, so the state stays
            // at the last emitted token.
            if (step.token == eouId) {
                result.eouDetected = true;
                break;
            }
            // On blank, the step's h and c are dropped. The next frame therefore runs the
            // prediction network again from the same token and state.
            if (step.token == blankId) {
                break;
            }
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(frame);
            state = State{std::move(step.h), std::move(step.c), step.token};
        }
    }
    // The state is committed only here, after the whole loop finished without throwing.
    hState_ = std::move(state.h);
    cState_ = std::move(state.c);
    lastToken_ = state.lastToken;
    return result;
}

// Gathers one frame with element index i*strides[1] + frame*strides[2], with batch 0. For example,
// with strides [40, 10, 1], feature 2 of frame 3 is element 23.
std::shared_ptr<MLMultiArray> RnntDecoder::extractEncoderStep(const MLMultiArray& encoder, int64_t frame) {
    const int64_t features = encoder.shape()[1];
    auto step =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, features, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    const auto& strides = encoder.strides();
    for (int64_t i = 0; i < features; ++i) {
        out[i] = static_cast<float>(encoder.valueAt(i * strides[1] + frame * strides[2]));
    }
    return step;
}

// Output with two or more time steps is reduced to its last step. Any other rank, or a single
// step, is returned unchanged.
std::shared_ptr<MLMultiArray> RnntDecoder::sliceDecoderStep(
    const std::shared_ptr<MLMultiArray>& decoderOutput) {
    const auto& shape = decoderOutput->shape();
    if (shape.size() != 3 || shape[2] < 2) {
        return decoderOutput;
    }
    const int64_t features = shape[1];
    auto step =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, features, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    const auto& strides = decoderOutput->strides();
    const int64_t last = shape[2] - 1;
    for (int64_t i = 0; i < features; ++i) {
        out[i] = static_cast<float>(decoderOutput->valueAt(i * strides[1] + last * strides[2]));
    }
    return step;
}

RnntDecoder::Step RnntDecoder::runReferenceStep(const std::shared_ptr<MLMultiArray>& encoderStep,
                                                const State& state) const {
    // The previous token goes in as a [1, 1] int32 target with length 1, together with the carried
    // state.
    const MLDictionaryFeatureProvider decoderInput(std::map<std::string, MLFeatureValue>{
        {"targets", MLFeatureValue(filledInt32Array({1, 1}, state.lastToken))},
        {"target_length", MLFeatureValue(filledInt32Array({1}, 1))},
        {"h_in", MLFeatureValue(state.h)},
        {"c_in", MLFeatureValue(state.c)}});
    const auto decoderOutput = decoderModel_->prediction(decoderInput);
    const auto decoderStep = sliceDecoderStep(requiredOutput(*decoderOutput, "decoder"));
    const MLDictionaryFeatureProvider jointInput(std::map<std::string, MLFeatureValue>{
        {"encoder_step", MLFeatureValue(encoderStep)}, {"decoder_step", MLFeatureValue(decoderStep)}});
    const auto jointOutput = jointModel_->prediction(jointInput);
    // The token is decided from the joint's output. The next h and c come from the decoder's
    // output, computed from the previous token.
    return stepOf<Step>(*jointOutput, *decoderOutput);
}

RnntDecoder::Step RnntDecoder::runFusedStep(const std::shared_ptr<MLMultiArray>& encoderStep,
                                            const State& state) const {
    // One prediction takes the token, the state and the encoder step together, with no target
    // length.
    const MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
        {"targets", MLFeatureValue(filledInt32Array({1, 1}, state.lastToken))},
        {"h_in", MLFeatureValue(state.h)},
        {"c_in", MLFeatureValue(state.c)},
        {"encoder_step", MLFeatureValue(encoderStep)}});
    const auto output = fusedModel_->prediction(input);
    return stepOf<Step>(*output, *output);
}

}  // namespace tessaphone
