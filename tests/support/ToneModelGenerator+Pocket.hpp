#pragma once

// Pocket speech engine (ToneModelGenerator+Pocket.cpp)

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// Small stand-ins for the Pocket conditioner and flow-LM step bundles with the real feature names
/// and the unified cache layout ("cache<i>" [2, 1, 512, 16, 64], "position<i>" [1]). Their updated
/// caches carry generated names ("new_cache_<2i+1>_x"), positions "var_<10+i>", so the engine finds
/// them by shape.
/// - Conditioner: "conditioning" [1, rows, 1024] (rows 256 for the batched model, which also takes
///   "valid_len" [1]); every cache element grows by the sum of all conditioning values, every
///   position by valid_len (batched) or 1 (single step).
/// - Flow step: "sequence" [1, 1, 32] and "bos_emb" [1, 32]; "transformer_out" [1, 1, 1024] is the
///   sequence repeated 32 times, "eos_logit" [1, 1, 1] the sum of sequence and bos_emb; every cache
///   element grows by 1 and every position by 1.
struct PocketToneModels {
    static void writeConditioner(const std::filesystem::path& bundle, int64_t layers, bool batched);
    static void writeFlowStep(const std::filesystem::path& bundle, int64_t layers);
    /// The stateful bundle: functions "prefill" and "generate" sharing float16 states "k_cache<i>" and
    /// "v_cache<i>" [1, 512, 16, 64]. "prefill" adds valid_len to every cache element and returns
    /// "new_position" = position + valid_len; "generate" adds 1 to every element and returns
    /// "latent_final" [1, 32] = sequence + latent_in and "is_eos" [1] = position.
    static void writeStateful(const std::filesystem::path& bundle, int64_t layers);
};

}  // namespace tessaphone::testing
