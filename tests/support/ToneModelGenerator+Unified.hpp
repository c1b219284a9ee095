#pragma once

// The unified transducer family.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct UnifiedToneModelSetOptions {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    /// The offline encoders to write.
    std::vector<UnifiedEncoderPrecision> encoders = {UnifiedEncoderPrecision::int8,
                                                     UnifiedEncoderPrecision::fp16};
    /// The blank id the joint answers with; the family's when absent.
    std::optional<int64_t> blankIdx;
    /// The prediction network's state shape [layers, 1, hidden] (the application's configuration).
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 640;
    /// Added to every element of the state by each prediction-network run ("h_out" = "h_in" + step,
    /// the same for "c"), so tests can see which state a decoder committed; 0 passes it through.
    float decoderStateStep = 0;
    int64_t melFeatures = 128;
    /// Samples of one encoder window (zero padding included): 15 s at 16 kHz.
    int64_t windowSamples = 240000;
};

/// Writes into `folder` (created when missing) the family's offline encoder(s), decoder and joint
/// decision bundles, "vocab.json" and "metadata.json":
///   encoder: "mel" fp32 [1, melFeatures, windowSamples / 160 + 1], "mel_length" int32 [1]
///            (and "prompt_id" int32 [1] for the multilingual family, which it ignores)
///            -> "encoder" fp32 [1, D, frames], "encoder_length" int32 [1] = ceil(mel_length / 8);
///   decoder: "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32
///            [layers, 1, hidden] -> "decoder" fp32 [1, D, 1] (one-hot of the token),
///            "h_out"/"c_out" (the state plus `decoderStateStep`);
///   joint decision: "encoder_step" fp32 [1, D, 1], "decoder_step" fp32 [1, D, 1]
///            -> "token_id" int32 [1], "token_prob" fp32 [1] (softmax probability of the choice).
void writeUnifiedToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                              const UnifiedToneModelSetOptions& options = {});

/// Writes one unified encoder bundle (the encoder of `writeUnifiedToneModelSet`) for windows of
/// `options.windowSamples` samples.
void writeUnifiedToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                             const UnifiedToneModelSetOptions& options, bool int8Weights);

}  // namespace tessaphone::testing
