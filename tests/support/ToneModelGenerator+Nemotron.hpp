#pragma once

// The English cache-aware streaming Nemotron family (ToneModelGenerator+Nemotron.cpp).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// A raw log-mel level (of the shared 16 kHz front end, no normalisation) halfway between a band's
/// pilot and its burst, averaged over the alphabet's lowest and highest band.
float toneLevelThreshold(const ToneAlphabet& alphabet);

/// One Nemotron tone set: the geometry of one chunk size and the optional parts. The defaults are
/// the small widths of the tests (A = alphabet size): decoder state [2, 1, 16], channel cache
/// [1, 2, 4, A], time cache [1, 2, A, 2]. Empty cache shapes mean those defaults.
struct NemotronToneModelSetOptions {
    int64_t chunkMelFrames = 112;
    int64_t chunkMs = 1120;
    int64_t preEncodeCache = 9;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 16;
    std::vector<int64_t> cacheChannelShape;
    /// [1, L, W, K] with W ≥ A.
    std::vector<int64_t> cacheTimeShape;
    /// Writes "decoder_joint.mlmodelc" (the hub's file list requires it).
    bool fused = true;
    /// Writes "metadata.json"; without it the recognizer keeps its own geometry, so the set must
    /// then be written for that geometry.
    bool metadata = true;
    /// The encoder's "encoded" is all zeros (an encoder that failed to instantiate).
    bool zeroEncoder = false;

    static constexpr int64_t blankId = 1024;
    static constexpr int64_t classCount = 1025;

    /// The options of a published chunk size: 560 (56 chunk frames), 1120 (112) or 2240 (224).
    static NemotronToneModelSetOptions forChunkMs(int64_t chunkMs);
};

/// Writes into `folder` a Nemotron tone set with the family's file layout: "metadata.json",
/// "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc"
/// (optional), "tokenizer.json" (the alphabet in the object form) and the catalogue's stand-in
/// "preprocessor.mlmodelc".
///   encoder: "mel" [1, 128, P + C], "mel_length", "cache_channel", "cache_time", "cache_len"
///       -> "encoded" [1, A, C / 8], "cache_channel_out" (unchanged), "cache_time_out",
///       "cache_len_out" (= cache_len + 1). Over the C new frames (after the P kept ones), each
///       band's raw log-mel level is thresholded (sigmoid of 4 × (loudest value of the 8 frames of
///       an encoder frame - `toneLevelThreshold`), leaving out the chunk's first and last frame,
///       whose windows straddle the chunk's zero padding) and "encoded" holds its rises (onsets). Frame 0
///       rises against the previous chunk's last levels, carried in cache_time[0, :, 0 ... A-1, :]:
///       a burst across a chunk seam gives one onset, and a time cache committed twice or not at
///       all shows as a lost or repeated word.
///   decoder: "token" int32 [1, 1], "token_length" int32 [1], "h_in"/"c_in" [layers, 1, hidden]
///       -> "decoder_out" [1, A, 1] (the token's one-hot; zero for the blank), "h_out" = h_in + 1,
///       "c_out" = c_in.
///   joint: "encoder" [1, A, 1], "decoder" [1, A, 1] -> "logits" [1, 1025]: the tone head with the
///       previous token (a token wins when its onset exceeds 0.4 and it is not the previous one).
///   decoder_joint: the decoder's inputs and "encoder" -> "logits", "h_out", "c_out", the same values.
void writeNemotronToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                               const NemotronToneModelSetOptions& options = {});

// The multilingual cache-aware streaming Nemotron family (ToneModelGenerator+Nemotron.cpp).

/// One multilingual tone set. The alphabet's pieces in angle brackets ("<en>", "<de>", "<ja>") are the
/// language tags ("lang_tag_token_ids"); vocab_size and the blank id are the alphabet size A; the
/// prompts are {auto 101 (default), en 1, de 2, ja 3, xx `silencingPromptId`}. Decode forms are chosen by
/// flags; every one is the same tone head: logit(piece i) = 10 × onset_i - 20 × previous_i, blank 4,
/// and with `twin` = (X, Y) also logit(Y) = 10 × onset_X - 2 - 20 × previous_Y, X and Y each
/// suppressing the other as previous token (so X wins by 2 logits unless a bias favours Y).
struct NemotronMultilingualToneModelSetOptions {
    int64_t chunkMelFrames = 56;
    int64_t chunkMs = 560;
    int64_t preEncodeCache = 9;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 16;
    /// The encoder keeps its time cache in a model state (no cache inputs, no metadata.json).
    bool stateful = false;
    /// "decoder.mlmodelc" and "joint.mlmodelc".
    bool bare = true;
    bool decoderJoint = false;          ///< "decoder_joint.mlmodelc" (B1)
    bool argmax = false;                ///< "decoder_joint_argmax.mlmodelc" (B2)
    bool noEncProj = false;             ///< "decoder_joint_noencproj.mlmodelc" (B3)
    bool batched = false;               ///< "joint_noencproj_batched.mlmodelc"
    int64_t batchK = 4;
    std::optional<std::pair<std::string, std::string>> twin;
    /// "tokenizer.json" maps a second id (A + 7) to "<blank>" (the defect the download repairs).
    bool duplicateBlank = false;
    /// The prompt id for which the encoder gives no onsets.
    int64_t silencingPromptId = 7;
    /// Channels of the encoder's "encoder_proj" (the decoders expect 640).
    int64_t projectionWidth = 640;

    /// 560 ms: 56 chunk frames; 1120 ms: 112.
    static NemotronMultilingualToneModelSetOptions forChunkMs(int64_t chunkMs);
};

/// Writes into `folder` the family's files: "metadata.json", "encoder.mlmodelc", the decode forms of the
/// options and "tokenizer.json" (the alphabet, "<blank>" at A).
///   encoder: "mel" [1, 128, P + C], "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"
///       -> "encoded" [1, A, C / 8] (the onsets of the English set, times (prompt_id != silencing)),
///       "encoder_proj" [1, C / 8, 640] (the same onsets, then zeros), "cache_channel_out",
///       "cache_time_out", "cache_len_out".
///   decoder: "token", "token_length", "h_in", "c_in" -> "decoder_out" [1, 640, 1] (the token's one-hot,
///       then zeros), "h_out" = h_in + 1, "c_out" = c_in.
///   joint: "encoder" [1, A, 1], "decoder" [1, 640, 1] -> "logits" [1, A + 1].
///   decoder_joint / decoder_joint_argmax / decoder_joint_noencproj: the decoder's inputs and "encoder"
///       [1, A, 1] (or "encoder_proj" [1, 1, 640]) -> "logits" (or "token_id" int32 [1]), "h_out", "c_out".
///   joint_noencproj_batched: "encoder_proj" [1, K, 640], "decoder" [1, 640, 1] -> "logits" [1, K, 1, A + 1].
void writeNemotronMultilingualToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                           const NemotronMultilingualToneModelSetOptions& options = {});

/// The family's "tokenizer.json" text for the alphabet.
std::string nemotronMultilingualTokenizerJson(const ToneAlphabet& alphabet, bool duplicateBlank = false);

}  // namespace tessaphone::testing
