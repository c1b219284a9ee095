#pragma once

// The Cohere encoder-decoder family (ToneModelGenerator+Cohere.cpp).
//
// Encoder "cohere_encoder.mlmodelc": "input_features" fp32 [1, 128, 3500], "feature_length" int32 [1]
// (ignored) -> "hidden_states" fp32 [1, 438, D]: the tone encoder's onsets, frame by frame.
//
// Decoder (each variant's file name): "input_id", "position_id" int32 [1, 1], "encoder_hidden_states"
// fp32 [1, 438, D], "cross_attention_mask" fp16 [1, 1, 1, 438], "attention_mask" fp16 [1, 1, 1, L]
// (v1: [1, 1, 1, 1...L]), "k_cache_i"/"v_cache_i" fp16 [1, 8, L, 128] -> "logits" fp32 [1, 1, 16384]
// and "k_cache_i_out"/"v_cache_i_out" (the caches whole, slot position_id rewritten):
//   - k_cache_0's slot gets the marker 1 everywhere; v_cache_7's slot gets the fed token: head 0 the
//     one-hot of id / 128, head 1 the one-hot of id % 128 (so id = 128 × argmax(head 0) +
//     argmax(head 1)); every other cache's slot gets a constant of its own
//     (`cohereToneCacheConstant`);
//   - events: the onsets of the frames the cross-attention mask leaves open, summed over bands and
//     accumulated over time; event k is the frame where the sum passes k + 0.5, its piece the band
//     with the largest onset there;
//   - k = (the sum of k_cache_0's markers after the write) − 10; when event k exists and the
//     attention mask opens exactly position_id + 1 slots, the piece's token scores 20, the end token
//     -10 and everything else -10; otherwise the end token scores 10.
// So a decode that hands the caches back in place, layer by layer, says the pieces in order and then
// the end token; one that loses or swaps caches, or builds a wrong mask, ends early or says another
// piece. Piece i has token id `cohereTonePieceId(i)`.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// The vocabulary id of piece `symbol` (1000 + symbol).
int64_t cohereTonePieceId(size_t symbol);
/// The constant a decoder step writes into cache `name` ("k_cache_3", ...); 1 for "k_cache_0" (the
/// marker), 0 for "v_cache_7" (which holds the token).
float cohereToneCacheConstant(std::string_view name);

struct CohereToneModelSetOptions {
    /// Cache slots of the decoders.
    int64_t cacheSlots = 64;
    /// The decoder variants to write: "v3", "v2", "v1".
    std::vector<std::string> variants = {"v3", "v2", "v1"};
};

void writeCohereToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet);
/// `staticMask`: the attention mask as long as the cache (v2, v3), else growing (v1).
void writeCohereToneDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t cacheSlots,
                            bool staticMask);
/// The encoder, the variants' decoders and "vocab.json" (controls, languages and the pieces, keyed
/// by id) into `folder`.
void writeCohereToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CohereToneModelSetOptions& options = {});

/// Benchmark stand-in of the decoder at the model's full size with random fp16 weights (no known
/// output): token embedding of 16,384 × 1024, 8 layers of self-attention over the external caches
/// (8 heads of 128, `cacheSlots` slots, the step's key and value written at position_id),
/// cross-attention to "encoder_hidden_states" [1, 438, 1280] (keys and values projected every step),
/// a 4096-wide feed-forward block, and 16,384 logits ("logits" [1, 1, 16384]). Its inputs and
/// outputs are the family's (the static-mask form). The end token's logit row is zero, so a greedy
/// decode of random weights never stops early.
void writeCohereStandInDecoder(const std::filesystem::path& bundle, int64_t cacheSlots = 108, uint32_t seed = 1);

}  // namespace tessaphone::testing
