#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"

/// The sizes of a streaming Nemotron set's metadata.json bounded by what the set's own models take.
///
/// Those sizes shape the arrays a load allocates before any model runs (the encoder probe's mel
/// input, the encoder caches, the decoder state, the encoder step), so a size the models would never
/// accept must not reach an allocation: a `total_mel_frames` of 2^40 would ask for terabytes. Each
/// shape made from metadata sizes is checked against the model feature it feeds: the encoder's "mel"
/// input, its "cache_channel" and "cache_time" inputs or states, the decoders' "h_in" and "c_in",
/// and the "encoder" step input of a joint. A feature a model does not declare is not checked (such
/// a model cannot run the stream anyway). The chunk may not be longer than the encoder's input
/// (`chunk_mel_frames` ≤ `total_mel_frames`).
///
/// A refusal throws ASRError processingFailed naming the keys, the shape they give and what the
/// model takes ("metadata.json: mel_features, total_mel_frames give [1, 128, 1099511627776], which
/// the encoder's mel input does not take ([1, 128, 121])").
namespace tessaphone {

struct NemotronMetadataBounds {
    int64_t melFeatures = 0;
    int64_t totalMelFrames = 0;
    int64_t chunkMelFrames = 0;
    std::vector<int64_t> cacheChannelShape;
    std::vector<int64_t> cacheTimeShape;
    int64_t decoderLayers = 0;
    int64_t decoderHidden = 0;
    int64_t encoderDim = 0;

    /// Checks the sizes against the encoder, the models that hold the decoder state (decoder and
    /// fused variants) and the models that take an encoder step (joints and fused variants); null
    /// entries are skipped.
    void require(const platform::ml::MLModel& encoder,
                 const std::vector<const platform::ml::MLModel*>& decoderModels,
                 const std::vector<const platform::ml::MLModel*>& jointModels) const;
};

}  // namespace tessaphone
