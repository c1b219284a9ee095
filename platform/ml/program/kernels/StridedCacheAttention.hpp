#pragma once

#include <cstdint>
#include <memory>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/kernels/AttentionKernels.hpp"

/// Attention of a few query rows (a decoder step: up to kAttentionLoopRows a batch entry) whose keys
/// and values are read where they lie in fp32 values, through views: a step's key/value cache, from
/// which slices, reshapes and transposes took the heads (passes/CopyViewsOnce.cpp), is read in place
/// instead of copied into the heads' layout at every step. The computation is the attention's
/// (AttentionKernels.hpp), with its tile steps: softmax(scale · q · kᵀ + mask) · v per batch entry in
/// fp32, a tile of key rows scored and the tile's value rows weighed into the sums at once. A view
/// that narrowed the cache to fp16 on the way is read unrounded.
namespace platform::ml::program {

/// A view of a row-major value of shape `source`: element idx of the view is the source's element
/// base + Σ idx[d]·strides[d].
struct CacheView {
    int64_t base = 0;
    Shape shape, strides;
    Shape source;
};

/// Inputs: the query [batch…, L, E] (fp32 or fp16), the fp32 value `key` views, the fp32 value
/// `value` views, then the mask when `form.hasMask` (bool, or additive fp16/fp32, broadcast to the
/// scores [batch…, L, S]). `key` is [batch…, S, E] and `value` [batch…, S, Ev]. The result has the
/// query's type. Nullptr when the views cannot be read so: ranks under 3 or unequal, batch or
/// sequence sizes that differ, a last stride other than 1 (rows are read side by side), or a
/// view that reaches outside its source.
std::unique_ptr<Kernel> makeStridedCacheAttention(CacheView key, CacheView value, const AttentionForm& form);

}  // namespace platform::ml::program
