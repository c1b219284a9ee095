/*
 * Checks the sizes read from metadata.json against the shapes declared by the loaded encoder,
 * decoder and joint models. Each shape is built from the metadata fields and passed through one
 * helper. The helper consults the model's declared constraint for that feature and throws
 * processingFailed naming the keys, the shape and the allowed shapes. Checks run in a fixed order,
 * and the first refusal stops the load.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataBounds.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/ModelFeatureShapes.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLModel;

/// Throws when the model has the feature and it does not take `shape`.
void check(const MLModel& model, const std::string& modelName, const std::string& feature,
           const std::vector<int64_t>& shape, const std::string& keys) {
    // declared gives nothing for a feature the model does not list, and in that case the shape
    // passes unchecked.
    const auto constraint = ModelFeatureShapes::declared(model, feature);
    if (constraint && !constraint->allowsShape(shape)) {
        throw ASRError::processingFailed("metadata.json: " + keys + " give " + platform::ml::formatShape(shape) +
                                         ", which the " + modelName + "'s " + feature + " does not take (" +
                                         constraint->allowedShapesDescription() + ")");
    }
}

}  // namespace

void NemotronMetadataBounds::require(const MLModel& encoder, const std::vector<const MLModel*>& decoderModels,
                                     const std::vector<const MLModel*>& jointModels) const {
    check(encoder, "encoder", "mel", {1, melFeatures, totalMelFrames}, "mel_features, total_mel_frames");
    // This is a plain comparison of two metadata values: with a total of 121, a chunk of 112
    // passes and a chunk of 130 throws.
    if (chunkMelFrames > totalMelFrames) {
        throw ASRError::processingFailed("metadata.json: chunk_mel_frames must be at most total_mel_frames (" +
                                         std::to_string(totalMelFrames) + ") (got " +
                                         std::to_string(chunkMelFrames) + ")");
    }
    check(encoder, "encoder", "cache_channel", cacheChannelShape, "cache_channel_shape");
    check(encoder, "encoder", "cache_time", cacheTimeShape, "cache_time_shape");
    // h_in and c_in are checked against one shape, [layers, 1, hidden]; for example, 2 layers of
    // 640 give [2, 1, 640].
    const std::vector<int64_t> state = {decoderLayers, 1, decoderHidden};
    for (const auto* model : decoderModels) {
        if (model == nullptr) continue;
        check(*model, "decoder", "h_in", state, "decoder_layers, decoder_hidden");
        check(*model, "decoder", "c_in", state, "decoder_layers, decoder_hidden");
    }
    for (const auto* model : jointModels) {
        // The step shape holds a single frame: [1, encoderDim, 1], or [1, 1024, 1] for an
        // encoderDim of 1024.
        if (model != nullptr) check(*model, "joint", "encoder", {1, encoderDim, 1}, "encoder_dim");
    }
}

}  // namespace tessaphone
