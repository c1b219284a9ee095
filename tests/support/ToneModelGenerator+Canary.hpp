#pragma once

// The Canary family (ToneModelGenerator+Canary.cpp).
//
// Piece i of the alphabet has vocabulary id 1000 + i, its "partner" (its translation) id
// 1000 + A + i (A the alphabet size); "vocab.json" also holds the special tokens of the prompt
// ("<|endoftext|>" 3, "<|startoftranscript|>" 4, "<|en|>" 64, "<|de|>" 78, ...).
//   "Preprocessor.mlmodelc": the CTC set's tone front end under Canary's names ("audio_signal"
//     [1, 240000], "audio_length" -> "processed" [1, 128, 1501], "processed_length").
//   "Encoder[Int4|Int8].mlmodelc": "features", "features_length" -> "encoder" [1, 1024, 188] (the
//     tone encoder's onset of piece i in channel i, zeros above A), "encoder_length" = ceil(len / 8).
//   "Decoder[Int4|Int8].mlmodelc": "input_ids" int32 [1, L], "decoder_mask" [1, L],
//     "encoder_embeddings" [1, 188, 1024], "encoder_mask" [1, 188] -> "decoder" [1, L, 1024]. An
//     event is an encoder frame (within the mask) where a piece's onset first exceeds 0.4; events are
//     counted in time order. The state at position j is the one-hot of event j − 9's piece (channel
//     i; channel A + i, its partner, when "input_ids"[5] is not English's 64), but only when
//     "input_ids"[j] is the id the previous position stands for (13 for j = 9, else the id of event
//     j − 10 in the same table) and "decoder_mask"[j] is 1; otherwise zeros.
//   "Projection.mlmodelc": "hidden" [1, 1024] -> "logits" [1, 16384]: 10 × hidden_c at id 1000 + c
//     (c < 2A), 4 at the end token 3, -100 elsewhere; so a zero state ends the decoding.
// So the tone audio of a sentence transcribes, window by window, into its pieces, and with another
// target language into their partners; a wrongly fed token or mask ends the window's text there.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct CanaryToneModelSetOptions {
    /// The partner of each piece (its "translation"); piece + "_de" when empty.
    std::vector<std::string> partners{};
    /// The decoder's declared sequence length L.
    int64_t decoderLength = 48;
    /// Designed faults: an encoder output one frame short ([1, 1024, 187]), a decoder output one
    /// position short ([1, L - 1, 1024]), no "encoder_length" output.
    bool encoderFrameShort = false;
    bool decoderPositionShort = false;
    bool withoutEncoderLength = false;
    /// The encoder's and the decoder's outputs in float16 instead of float32.
    bool float16Outputs = false;
};

/// The vocabulary id of piece `symbol` and of its partner.
int64_t canaryTonePieceId(size_t symbol);
int64_t canaryTonePartnerId(const ToneAlphabet& alphabet, size_t symbol);

/// Writes the preprocessor, the projection, the encoder and decoder of every precision and
/// "vocab.json" into `folder`.
void writeCanaryToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CanaryToneModelSetOptions& options = {});

}  // namespace tessaphone::testing
