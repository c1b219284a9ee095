#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ml/program/Kernel.hpp"

/// Attention as the function plan makes it for key/value caches read where they lie (the passes in
/// passes/PlanPasses.hpp that keep caches in their storage precision): the same computation as
/// scaled_dot_product_attention, softmax(scale · q · kᵀ + mask) · v per batch entry in fp32, with
/// the key and the value each given in its own storage type, fp32, fp16 or int8, whatever the
/// query's type. The kernel converts a tile of rows at a time into a buffer that stays in the
/// processor's cache; no whole operand is widened. The result has the query's type.
namespace platform::ml::program {

/// Query rows per batch entry up to which the attention runs plain loops over tiles of the keys and
/// values (a decoder step); more rows run BLAS products.
inline constexpr int64_t kAttentionLoopRows = 4;

/// How the codes of an int8 key or value read: (code − zeroPoint) · scale, in fp32.
struct AttentionDequantization {
    float scale = 1.0f;
    float zeroPoint = 0.0f;
};

struct AttentionReading {
    /// The factor of the scores; 1/√E (E the query's last size) when absent.
    std::optional<float> scale;
    AttentionDequantization key, value;
};

/// Inputs: query, key, value, then the mask when `hasMask` (bool, or additive fp16/fp32). With
/// `writesWeights` a second result holds the attention weights, softmax(scale · q · kᵀ + mask) in
/// fp32 of shape [batch…, L, S] (a model whose weights are one of its outputs).
std::unique_ptr<Kernel> makeStoredCacheAttention(bool hasMask, const AttentionReading& reading,
                                                 bool writesWeights = false);

/// The same over fp32 query, key and value (and the mask when `hasMask`) with many query rows (an encoder's
/// self-attention written as its parts): blocks of query rows whose scores stay in the cache. It
/// takes over transposes of its operands and of its result that keep the last axis last, reading
/// and writing rows at their strides (the heads split from and merged back into [T, heads, E]).
std::unique_ptr<Kernel> makeFloatAttention(const AttentionReading& reading, bool hasMask = false);

}  // namespace platform::ml::program
