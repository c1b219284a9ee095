#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaphone::bench {

/// Writes a Pocket flow-LM step bundle at full English size with random float16 weights: `layers`
/// transformer layers of width 1024 (16 heads of 64) with a 4096-wide feed-forward, the engine's
/// real features ("sequence" [1, 1, 32], "bos_emb" [1, 32], "cache<i>" [2, 1, 512, 16, 64] and
/// "position<i>" [1] in; updated caches "new_cache_<2i+1>_x", positions "var_<10+i>",
/// "transformer_out" [1, 1, 1024] and "eos_logit" [1, 1, 1] out). Each layer writes its key and value
/// at the position and attends over the cache up to it.
void writePocketFlowStepBundle(const std::filesystem::path& bundle, int64_t layers);

/// A fused flow decoder stand-in: eight small refinement steps of the noise toward the transformer
/// output ("transformer_out" [1, 1024], "latent_init" [1, 32] to "latent_final" [1, 32]).
void writePocketFlowDecoderBundle(const std::filesystem::path& bundle);

/// A Mimi decoder stand-in of width 512: "latent" [1, 32] and one [1, 512, 6] state per name in; a
/// [1, 1, 1920] frame and the next states out (generated names).
void writePocketMimiDecoderBundle(const std::filesystem::path& bundle, const std::vector<std::string>& stateNames);

}  // namespace tessaphone::bench
