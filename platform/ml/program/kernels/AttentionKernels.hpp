#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/Shape.hpp"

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

/// Query rows per block where many query rows are attended with their operands read in place, for
/// `batches` entries of `l` query rows over `s` keys on `threads` threads: each block's scores (rows ·
/// s of them, about 1 MB of fp32) are made, weighed and summed while they stay in the cache, and the
/// blocks of every entry share the threads. Blocks are cut smaller where that gives each thread
/// several of them (four, none under 16 rows), so that a thread slowed by other work takes fewer, and
/// smaller or up to twice as large where that gives each thread as many blocks as the others
/// (ParallelFor.hpp's evenParts).
int64_t attentionBlockRows(int64_t batches, int64_t l, int64_t s, int64_t threads);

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

/// What an attention kernel made here keeps when another form takes its place (its mask, its
/// reading); nothing when `kernel` is not one of them, or one that writes its weights or reads or
/// writes through a transpose (kernels/StridedCacheAttention.hpp reads its keys and values where
/// they lie instead).
struct AttentionForm {
    bool hasMask = false;
    AttentionReading reading;
};
std::optional<AttentionForm> attentionFormOf(const Kernel& kernel);

// The steps of the few-query-row path (a decoder step), shared with the forms that find their keys
// and values elsewhere (kernels/StridedCacheAttention.hpp). Each runs the widest vector form the
// processor and TESSAPHONE_VECTOR_LEVEL allow.

/// scores[i·stride + j] = scale · q_i · k_j for the query rows i < l (e values each, side by side)
/// and the key rows j < rows, each of e values side by side, row j at keys + j·keyStride.
void scoreAttentionTile(const float* q, int64_t l, int64_t e, const float* keys, int64_t keyStride,
                        int64_t rows, float scale, float* scores, int64_t stride);

/// out_i += Σ_j weights[i·stride + j] · v_j for the query rows i < l (ev outputs each, side by side)
/// and the value rows j < rows, each of ev values side by side, row j at values + j·valueStride.
void weighAttentionTile(const float* weights, int64_t stride, int64_t l, const float* values,
                        int64_t valueStride, int64_t rows, int64_t ev, float* out);

/// A query row's tile of scores (the mask added) turned into its terms of the softmax against the
/// row's running maximum `largest`, their sum added to `total`; the row's weighted sums so far
/// (`sums`, ev of them) and `total` are rescaled first when the tile raises the maximum. A tile of
/// closed positions only (every score −∞) adds nothing (its terms 0); NaN scores among them make
/// their terms and `total` NaN, as in any other tile.
void foldAttentionTile(float* row, int64_t rows, float& largest, float& total, float* sums, int64_t ev);

/// A query row's weighted sums (ev of them, their terms taken from maximum `largest`, `total` in
/// all) made its result in place: NaN when every position was closed, as the softmax's 0/0 gives.
void finishAttentionRow(float* sums, int64_t ev, float largest, float total);

/// An attention's mask as fp32 terms added to the scores [batch…, L, S], broadcast where its sizes
/// are 1 (a bool mask's false is −∞, its true 0). Made empty, it adds nothing.
class AttentionMask {
public:
    AttentionMask() = default;
    /// The mask of a query of shape `query` [batch…, L, E] over `positions` keys. Throws
    /// ProgramError (executionFailed) when `mask` does not broadcast to the scores.
    AttentionMask(const Tensor& mask, const Shape& query, int64_t positions);

    /// Where the terms of batch entry b start.
    int64_t entryBase(int64_t b) const;
    /// row[x] += the term of query row i and key row j + x, for x < count, of the entry at `base`.
    void add(float* row, int64_t base, int64_t i, int64_t j, int64_t count) const;

private:
    std::vector<float> terms_;
    Shape strides_;     // over the scores' axes, 0 where the mask broadcasts
    Shape batchShape_;  // the scores' axes before the last two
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
