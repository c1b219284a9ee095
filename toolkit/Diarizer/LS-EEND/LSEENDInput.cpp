/*
 * Holds the arrays of one model step and exposes them under the model's input names, with
 * prediction options that route every output back into those arrays. The constructor allocates the
 * feature, mask and output arrays; loadInputs or copyExactly fill them, and setState or resetState
 * change the recurrent state.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDInput.hpp"

#include <algorithm>
#include <cstring>

#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

void copyExactly(std::span<const float> source, MLMultiArray& destination) {
    // A count mismatch throws before any byte is written; an empty source skips memcpy.
    if (static_cast<int64_t>(source.size()) != destination.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(source.size()) +
                                            " expected=" + std::to_string(destination.count()));
    if (!source.empty()) std::memcpy(destination.dataPointer(), source.data(), source.size_bytes());
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)) {
    melFeatures_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32);
    decoderMask_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{metadata.chunkSize}, MLMultiArrayDataType::float32);
    outputProbs_ = ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false);
    // Called last because the backings point at state_ and outputProbs_, which must exist first.
    installOutputBackings();
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return MLFeatureValue(melFeatures_);
    if (name == "valid_mask") return MLFeatureValue(decoderMask_);
    if (name == "enc_kv") return MLFeatureValue(state_.encRetKv);
    if (name == "enc_scale") return MLFeatureValue(state_.encRetScale);
    if (name == "enc_conv_cache") return MLFeatureValue(state_.encConvCache);
    if (name == "cnn_window") return MLFeatureValue(state_.cnnWindow);
    if (name == "dec_kv") return MLFeatureValue(state_.decRetKv);
    if (name == "dec_scale") return MLFeatureValue(state_.decRetScale);
    // Any other name, including output names such as probs, yields nothing.
    return std::nullopt;
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // The new state's arrays differ from the old ones, so the backings must be pointed at them
    // again or outputs would land in the discarded state.
    installOutputBackings();
}

void LSEENDInput::resetState() {
    // Zeroes in place, so the existing backings stay correct without reinstalling.
    state_.reset();
}

void LSEENDInput::installOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int64_t> warmupFrames) {
    copyExactly(decoderMask, *decoderMask_);
    copyExactly(melFeatures, *melFeatures_);
    // Mask 0,0,1,1 with no count given gives a warm-up of 2; since the mask is copied first, a
    // features length error leaves the new mask already written.
    warmupFrames_ = warmupFrames ? *warmupFrames
                                 : static_cast<int64_t>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

}  // namespace tessaphone
