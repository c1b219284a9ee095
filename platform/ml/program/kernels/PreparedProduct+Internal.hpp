#pragma once

// What the pieces of PreparedProduct share: oneDNN's engine and the calling thread's stream and
// scratch, the block sizes, the primitive cache, the epilogue's activation and the product's
// prepared state.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <vector>

#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"
#include "platform/ml/program/kernels/KeptProductRows.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace prepared {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

/// Least work (2·m·n·k) of the blocks one parallel chunk takes.
constexpr double kChunkFlops = 4.0e6;
/// Columns per block are a multiple of this (the width of oneDNN's fp32 and int8 micro-kernels).
constexpr int64_t kBlockAlignment = 64;
/// Rows per part where a product's rows are cut into parts (a multiple of this).
constexpr int64_t kPartRowAlignment = 16;
/// Jobs a product of many rows is cut into for each thread, where its rows allow. The threads take
/// them as they come free, so a thread slowed by another process or by operands in another core's
/// cache takes fewer, and the others wait at the loop's end for at most one job, a quarter of a
/// thread's share, rather than half of it with two.
constexpr int64_t kJobsPerThread = 4;
/// Row count of the product the weight layout is chosen for.
constexpr int64_t kLayoutRows = 64;
/// Depth up to which int32 sums of u8 × s8 products cannot overflow.
constexpr int64_t kLargestIntegerDepth = int64_t{1} << 16;
/// Primitives kept process-wide (one per shape; a model uses a few dozen).
constexpr size_t kPrimitiveCacheSize = 512;
/// Largest block of a compact weight in floats (1 MiB), so that its expansion stays in the cache
/// of the core that multiplies it.
constexpr int64_t kExpandedBlockFloats = int64_t{1} << 18;
/// The same where the matmul packs the expanded block into a copy of its own at each call (a plain
/// layout, the general matrix product's without AVX-512): 256 KiB, so that the block and that copy
/// both stay in the core's second-level cache (1 MiB blocks measured 15–25 % slower there).
constexpr int64_t kPackedExpandedBlockFloats = int64_t{1} << 16;
/// Widest block of an int8 weight of the integer path: a block's integer sums and its reordered
/// weight (of a depth up to a few thousand) then stay in the core's second-level cache between the
/// matmul and the pass that scales the sums back (wider blocks, and narrower ones for deep weights,
/// measured slower at one thread).
constexpr int64_t kInPlaceWidth = 512;
/// Columns of one slice of a product of a few rows (a multiple of kBlockAlignment, so that slices never
/// straddle blocks), and the least weight bytes one parallel chunk of such slices reads.
constexpr int64_t kFewRowSlice = 64;
constexpr double kFewRowChunkBytes = 128.0 * 1024.0;
/// The least weight bytes a parallel chunk of a few-row product on a compact weight reads. Such a
/// weight is read from any first output, so its slices are sized for the threads instead: as many
/// chunks for each thread (of at most kFewRowChunkBytes each where the weight is large), none
/// below this size, so that a step's products keep every thread reading to the end.
constexpr double kFewRowLeastChunkBytes = 32.0 * 1024.0;
/// Elements from which an fp16 weight is kept compact rather than widened once (4 MiB in fp32).
constexpr int64_t kLeastExpandedHalfElements = int64_t{1} << 20;

inline dnnl::engine& cpuEngine() {
    static dnnl::engine engine = [] {
        // A vector level lowered below AVX-512 (TESSAPHONE_VECTOR_LEVEL) holds oneDNN to AVX2 too. It
        // must be said before oneDNN first looks at the processor; later it is refused, and kept.
        if (vectorLevel() != VectorLevel::avx512) {
            try {
                dnnl::set_max_cpu_isa(dnnl::cpu_isa::avx2);
            } catch (const dnnl::error&) {
            }
        }
        return dnnl::engine(dnnl::engine::kind::cpu, 0);
    }();
    return engine;
}

/// The calling thread's stream. oneDNN's OpenMP threading is held at one thread on every thread
/// that reaches it (the setting belongs to the calling thread), so a call never starts a team.
inline dnnl::stream& threadStream() {
    thread_local dnnl::stream stream = [] {
        omp_set_num_threads(1);
        return dnnl::stream(cpuEngine());
    }();
    return stream;
}

inline std::vector<std::byte>& threadScratch(size_t bytes) {
    thread_local std::vector<std::byte> scratch;
    if (scratch.size() < bytes) scratch.resize(bytes);
    return scratch;
}

inline memory::dim dim(int64_t value) {
    return static_cast<memory::dim>(value);
}

inline dnnl::primitive_attr userScratchpad() {
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

struct CachedPrimitive {
    dnnl::matmul matmul;
    size_t scratchBytes = 0;
};

/// The matmul of `rows` rows for a weight block of `depth` × `width` in the layout `weights`, made
/// on first use and shared by every weight of that shape and layout.
std::shared_ptr<const CachedPrimitive> primitiveFor(bool integer8, int64_t rows, int64_t depth, int64_t width,
                                                    int64_t sourceStride, const memory::desc& weights);

/// Σ of each of `outputs` rows of `depth` int8 values, on the pool: the sum of (v + 128) of eight
/// bytes at a time as unsigned (SAD against zero), less 128 per value.
void int8RowSums(const int8_t* w, int64_t outputs, int64_t depth, int32_t* sums);

/// Whether u8 × s8 products go straight into int32 sums here (AVX-512 VNNI, or AMX, at the vector
/// level in force), in oneDNN's matmul and in the few-row kernels. Without VNNI, oneDNN first adds
/// pairs of products in int16 with saturation (vpmaddubsw), which full-range u8 values times s8
/// values near their ends overflow (a conformer's output then ends about 30 % off); activations are
/// then quantised to 7 bits, whose pairs never reach it (PreparedProduct::activationSteps).
bool vnniProducts();

/// Refuses dimensions a prepared product cannot take.
void checkSize(int64_t outputs, int64_t depth);

/// Maps the pages of [data, data + bytes) in one call (MADV_POPULATE_READ) before they are read:
/// a weight mapped from its file otherwise faults in page by page, which dominates the reorder of
/// a large model at load. Failures (older kernels) only cost time.
void populatePages(const void* data, size_t bytes);

/// Whether the few-row kernels below run here (AVX-512 at the vector level in force).
bool fewRowKernelsAvailable();

/// Whether multiplyLayoutFewRows reads a block in this layout: one whose columns come in runs of
/// 16 or more (blocked, or plain with the columns contiguous).
bool layoutReadableByFewRows(const BlockLayout& layout);

/// y[m·ld + n] = Σ_k x[m·xRowStride + k] · B(k, n0 + n) for m < rows (at most kCompactDirectRows) and
/// n < count, where B is a prepared fp32 block in `layout` ([depth, width], see BlockLayout) and n0 is
/// a multiple of 64 (or the block's start).
void multiplyLayoutFewRows(const float* block, const BlockLayout& layout, int64_t n0, int64_t count,
                           int64_t depth, const float* x, int64_t rows, int64_t xRowStride, float* y,
                           int64_t ld);

/// sums[r·ld + n] = Σ_k q[r·depth + k] · w[n·depth + k] for r < productRows (at most
/// 2·kCompactDirectRows) and n < count, u8 × s8 summed exactly in int32: the sums a matrix product of
/// the integer path gives. With AVX-512 VNNI where the products have it (vnniProducts), else with
/// AVX2, adding pairs of products in int16, which 7-bit activations never saturate.
void multiplyInt8FewRows(const int8_t* w, int64_t count, int64_t depth, const uint8_t* q, int64_t productRows,
                         int32_t* sums, int64_t ld);

/// The activation over a run of values, in place; the common ones in vector loops.
inline void activate(ProductActivation activation, float* values, int64_t count) {
    switch (activation) {
        case ProductActivation::none:
            return;
        case ProductActivation::relu:
            return mapValues(values, values, count, [](float x) { return std::max(0.0f, x); });
        case ProductActivation::sigmoid:
            return mapValues(values, values, count, [](float x) { return fastSigmoid(x); });
        case ProductActivation::silu:
            return mapValues(values, values, count, [](float x) { return x * fastSigmoid(x); });
        case ProductActivation::geluSigmoid:
            return mapValues(values, values, count, [](float x) { return x * fastSigmoid(1.702f * x); });
        case ProductActivation::geluExact:
            return mapValues(values, values, count, ExactGeluOperation{});
        case ProductActivation::tanh:
            return mapValues(values, values, count, TanhOperation{});
        case ProductActivation::geluTanh:
            break;
    }
    for (int64_t i = 0; i < count; ++i)
        values[i] = applyActivation(activation, values[i]);
}

}  // namespace prepared

struct PreparedProduct::State {
    bool integer8 = false;
    int64_t outputs = 0;
    int64_t depth = 0;
    int64_t width = 0;                   // columns per block (the last may be narrower)
    std::vector<dnnl::memory> blocks;    // views of `storage`, or no data (expanded per call)
    std::shared_ptr<std::byte> storage;  // every prepared block's data
    bool plainWeights = false;           // blocks are views of the weight's rows, read in place
    std::shared_ptr<const QuantizedWeight> heldWeight;  // the weight those views read
    std::vector<dnnl::memory::desc> descs;              // prepared layout of each block
    std::vector<float> rowScales;                       // integer8: scale of each weight row
    // integer8: sum of each weight row's int8 values; for a weight read in place, summed on the
    // first call (which reads the weight anyway), so that its load does not read it.
    mutable std::vector<int32_t> rowSums;
    mutable std::once_flag rowSumsTaken;
    size_t bytes = 0;
    // A compact weight expanded block by block at each call (blocks then hold no data).
    std::shared_ptr<const QuantizedWeight> compactWeight;
    CompactBlockSource compact;
    std::vector<float> compactScales;  // int8: the scale of each output
    std::vector<BlockLayout> layouts;  // of each block, as the expansion writes it (or as it was reordered)
    // Products of a few rows read the weight where it lies, in the precision it came in: the compact
    // weight when there is one (held here when the blocks are a widened copy), else the prepared
    // fp32 blocks in their layouts (when `layouts` describes them all) or an int8 weight's own rows.
    std::shared_ptr<const QuantizedWeight> fewRowsWeight;
    bool layoutsReadable = false;
    /// Results of rows that come back unchanged from one call to the next (a decoder fed its whole
    /// sequence at every step), reused rather than computed again.
    mutable KeptProductRows keptRows;

    /// An int8 weight of the integer path held in place (`plainWeights`), its blocks reordered into
    /// the layout the matmul takes without packing them at each call: made by the first product of
    /// more rows than a few (packedBlocks), after which the weight's mapped pages are given back, so
    /// that the reordered copy replaces them. A model that only ever multiplies a few rows at a time
    /// (a decoder step) never makes it and keeps reading the weight's own rows.
    struct PackedBlocks {
        std::shared_ptr<std::byte> storage;
        std::vector<dnnl::memory> blocks;
        std::vector<dnnl::memory::desc> descs;
        size_t bytes = 0;
    };
    mutable std::once_flag packedOnce;
    mutable PackedBlocks packed;
    mutable std::atomic<size_t> packedBytes{0};
    /// The packed blocks, made on the first call (from any thread; the others wait for them).
    const PackedBlocks& packedBlocks() const;

    /// The fp32 blocks seen as one weight of every output, where their layouts laid side by side in
    /// `storage` are one layout of the whole width: made on the first product of whole rows
    /// (multiplyWholeRows), without data where the blocks are not so.
    mutable std::once_flag wholeOnce;
    mutable dnnl::memory whole;

    bool expands() const { return compactWeight != nullptr; }
    bool readsCompact() const { return expands() || fewRowsWeight != nullptr; }

    int64_t blockCount() const { return static_cast<int64_t>(blocks.size()); }
    int64_t blockWidth(int64_t block) const { return std::min(width, outputs - block * width); }
};

namespace prepared {

/// y = x · W with the epilogue for `rows` rows of x (row stride xRowStride), written straight into
/// y's dense rows (row stride `outputs`), where the product runs so: an fp32 weight prepared in
/// blocks that together form one layout of every output, small enough to stay in a core's cache
/// and read again by each part of the rows, and a residual that is not y itself. The rows are cut
/// into parts, each multiplied by every output at once on a thread of the pool, which then runs the
/// epilogue on the rows it wrote while they are in its cache: no block of results is gathered in a
/// buffer and copied out. False (and nothing written) where it does not run so.
bool multiplyWholeRows(const PreparedProduct::State& s, const float* x, int64_t rows, int64_t xRowStride,
                       float* y, const ProductEpilogue& epilogue);

/// How the rows of x are shared out: parts of `length` rows, each multiplied by each block of
/// columns as a job of its own, or (`throughEveryBlock`) each part one job that takes it through
/// every block in turn.
struct RowParts {
    int64_t length = 0;
    bool throughEveryBlock = false;
};

/// How a product of `rows` rows through `blocks` blocks of `width` columns (`outputs` in all) of
/// `depth` is cut on `threads` threads (the compact weight's blocks expanded at each call where
/// `expands`).
RowParts rowParts(int64_t rows, int64_t outputs, int64_t blocks, int64_t width, int64_t depth, bool expands,
                  int64_t threads);

/// Parts of rows a product by whole rows (multiplyWholeRows) is cut into on `threads` threads.
int64_t wholeRowParts(int64_t rows, int64_t outputs, int64_t depth, int64_t threads);

}  // namespace prepared

}  // namespace platform::ml::program
