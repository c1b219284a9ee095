#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaphone::bench {

/// The shape of a 31m-class small-pack stand-in.
struct SmallPackStandInShape {
    int64_t dModel = 512;
    int64_t layers = 8;
    int64_t heads = 8;  ///< key/value heads as well
    int64_t headDim = 64;
    int64_t ffDim = 2048;
    int64_t cacheLen = 512;
    int64_t prefillRows = 64;   ///< rows one prefill call takes
    int64_t ldim = 32;
    int64_t frameSize = 1920;
    int64_t flowSteps = 8;      ///< refinement steps of the flow head, each 32 -> dModel -> 32
    int64_t mimiWidth = 512;
    int64_t mimiConvStates = 4;  ///< explicit [1, mimiWidth, 6] streaming states, one projection each
    int64_t mimiContext = 8;     ///< P: the Mimi buffer holds P rows, the phase input has 2P values
    int64_t voicePositions = 125;
};

/// Writes a whole small-pack folder with random weights: "arch.json", "pocket_state.json",
/// "constants_bin" (tokenizer of the designed packs, embeddings, BOS latent, the key/value voice
/// "alba") and the two bundles. "pocket_state.mlmodelc" holds "prefill", "generate" and "generate_decode"
/// over float16 state caches "k_cache<i>"/"v_cache<i>" [1, cacheLen, heads, headDim]: a pre-norm
/// transformer (attention through the cache up to the position, gelu feed-forward) whose step writes its
/// key and value at the position, a flow head and an end-of-speech logit kept far below the threshold
/// (so a text runs its whole frame budget). "mimi_decoder.mlmodelc" is the float32 Mimi stand-in: an
/// up-projection, one projection per streaming state, a P-row context buffer "attn0_cache" written at
/// the phase, and a projection to the frame; "generate_decode" runs the same with float16 weights and
/// the context buffer in the model state.
void writeSmallPackStandIn(const std::filesystem::path& folder, const SmallPackStandInShape& shape);

/// The shape in words, for the benchmark's output.
std::string describe(const SmallPackStandInShape& shape);

}  // namespace tessaphone::bench
