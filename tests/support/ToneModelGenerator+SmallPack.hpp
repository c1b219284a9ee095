#pragma once

// Pocket small packs (ToneModelGenerator+SmallPack.cpp)

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaphone::testing {

/// A small Pocket pack with a counting stateful bundle, for the engine's bookkeeping:
/// - "prefill" adds valid_len to every k_cache/v_cache element and returns new_position;
/// - "generate" adds 1 to every cache element, gives latent_final = sequence + latent_init and
///   is_eos = position;
/// - "generate_decode" does the same and also decodes: audio sample j = latent[j mod ldim] x
///   (1 + 0.01 phase) + 0.001 conv0[0], with the explicit state conv0_out = conv0 + 1 and the
///   model-state Mimi buffer "attn0_cache" growing by 1;
/// - "mimi_decoder.mlmodelc" decodes the same way from "latent", "phase" and "conv0", so both modes
///   give identical audio.
struct SmallPackCounterModels {
    struct Geometry {
        int64_t layers = 2;
        int64_t kvHeads = 2;
        int64_t headDim = 16;
        int64_t cacheLen = 512;
        int64_t dModel = 64;
        int64_t ldim = 32;
        int64_t frameSize = 1920;
        int64_t framesInContext = 4;  ///< P: the phase input has 2P values
        int64_t prefillRows = 64;
    };
    static void writeStateful(const std::filesystem::path& bundle, const Geometry& geometry);
    static void writeMimiDecoder(const std::filesystem::path& bundle, const Geometry& geometry, int64_t latentCount);
    /// A whole pack folder: both bundles, "arch.json", "pocket_state.json" and "constants_bin" with the
    /// Pocket tone tokenizer and a key/value voice "alba" of 4 positions.
    static void writePack(const std::filesystem::path& folder, const Geometry& geometry);
    /// The descriptors as JSON text.
    static std::string archJson(const Geometry& geometry);
    static std::string stateJson(const Geometry& geometry);
};

}  // namespace tessaphone::testing
