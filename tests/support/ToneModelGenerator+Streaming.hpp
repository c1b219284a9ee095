#pragma once

// Streaming sets (ToneModelGenerator+Streaming.cpp).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct UnifiedStreamingToneModelSetOptions {
    static UnifiedToneModelSetOptions withoutOfflineEncoders() {
        UnifiedToneModelSetOptions options;
        options.encoders.clear();
        return options;
    }

    /// Family, decoder and mel shape; its `encoders` are the offline encoders to write besides
    /// (none by default) and its window size is ignored.
    UnifiedToneModelSetOptions unified = withoutOfflineEncoders();
    int64_t leftFrames = 70;
    int64_t chunkFrames = 13;
    int64_t rightFrames = 13;
    int64_t frameSamples = 1280;
    /// The streaming encoders to write.
    std::vector<UnifiedEncoderPrecision> streamingEncoders = {UnifiedEncoderPrecision::int8,
                                                              UnifiedEncoderPrecision::fp16};
};

/// The unified set of `writeUnifiedToneModelSet` plus the family's streaming encoder(s) named for
/// the context ("<prefix>_encoder_streaming_<left>_<chunk>_<right>[_int8].mlmodelc"), each taking
/// one window of (left + chunk + right) × frameSamples samples: "mel" fp32 [1, melFeatures,
/// window / 160 + 1], "mel_length" int32 [1] -> "encoder" fp32 [1, D, frames], "encoder_length".
void writeUnifiedStreamingToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                       const UnifiedStreamingToneModelSetOptions& options = {});

/// Scripted end-of-utterance transducer networks (the decoder's fixed ids: end of utterance 1024,
/// blank 1026), run by the interpreter. The joint reads its decision from the encoder frame: the
/// token is the argmax over the classes of encoder_step[c] - 20 × previous[c], previous being the
/// prediction network's one-hot of the last token. So a frame whose channel k holds 1 and whose
/// blank channel holds 0.5 says "token k, then blank" (k is suppressed once it is the last token);
/// channels a = 1 and b = 0.9 say "a, then b". The prediction network adds 1 to every element of
/// its hidden and cell state per step, so tests see how often the state advanced.
struct EouScriptedModels {
    static constexpr int64_t classCount = 1027;
    static constexpr int64_t eouId = 1024;
    static constexpr int64_t blankId = 1026;
    static constexpr int64_t hiddenSize = 640;

    /// "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32 [1, 1, 640]
    /// -> "decoder" fp32 [1, classCount, 1], "h_out", "c_out".
    static void writeDecoder(const std::filesystem::path& bundle);
    /// "encoder_step" fp32 [1, classCount, 1], "decoder_step" fp32 [1, classCount, 1] -> "token_id".
    static void writeJoint(const std::filesystem::path& bundle);
    /// Both in one: "targets", "h_in", "c_in", "encoder_step" -> "token_id", "h_out", "c_out".
    static void writeFused(const std::filesystem::path& bundle);

    /// An encoder output [1, classCount, frames]: per frame, the channels given with their values
    /// and the blank channel at 0.5.
    static std::vector<float> encoderFrames(
        const std::vector<std::vector<std::pair<int64_t, float>>>& frames);
};

/// An end-of-utterance model folder of the tone alphabet for one chunk size: the scripted decoder,
/// joint (and fused model) above, "vocab.json", and a cache-aware streaming encoder that maps the
/// raw log-mel window "audio_signal" [1, 128, melFrames] (with "audio_length" and the four caches
/// "pre_cache" [1, 128, preCacheSize], "cache_last_channel" [17, 1, 70, 512], "cache_last_time"
/// [17, 1, 512, 8], "cache_last_channel_len" int32 [1]) to "encoded_output" [1, 1027,
/// validOutputLen]: encoder frame j covers mel frames [j·m, (j+1)·m) of the window's first
/// shiftSamples (m = shiftSamples / 160 / validOutputLen); channel i of piece i holds whether its
/// tone sounds there (sigmoid of the band's loudest log-mel value against a threshold between the
/// pilot and a burst), the end-of-utterance channel 0.6 × (1 - the loudest piece's level) and the
/// blank channel 0.5. So a sounding piece is emitted once, and silence after speech decodes to the
/// end-of-utterance token. "new_cache_last_channel_len" counts the chunks (len + 1); the other
/// caches pass through unchanged.
struct EouToneModelSetOptions {
    int64_t melFrames = 17;
    int64_t validOutputLen = 2;
    int64_t shiftSamples = 1280;
    int64_t preCacheSize = 16;
    bool fused = false;
};
void writeEouToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const EouToneModelSetOptions& options);

}  // namespace tessaphone::testing
