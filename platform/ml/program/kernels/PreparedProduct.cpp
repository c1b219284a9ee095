#include "platform/ml/program/kernels/PreparedProduct.hpp"

#include <immintrin.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <oneapi/dnnl/dnnl.hpp>
#include <optional>
#include <sys/mman.h>
#include <tuple>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/WeightFile.hpp"
#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

std::atomic<bool> expandingCompact{true};

/// Least work (2·m·n·k) of the blocks one parallel chunk takes.
constexpr double kChunkFlops = 4.0e6;
/// Columns per block are a multiple of this (the width of oneDNN's fp32 and int8 micro-kernels).
constexpr int64_t kBlockAlignment = 64;
/// Row count of the product the weight layout is chosen for.
constexpr int64_t kLayoutRows = 64;
/// Depth up to which int32 sums of u8 × s8 products cannot overflow.
constexpr int64_t kLargestIntegerDepth = int64_t{1} << 16;
/// Primitives kept process-wide (one per shape; a model uses a few dozen).
constexpr size_t kPrimitiveCacheSize = 512;
/// Largest block of a compact weight in floats (1 MiB), so that its expansion stays in the cache
/// of the core that multiplies it.
constexpr int64_t kExpandedBlockFloats = int64_t{1} << 18;
/// Widest block of an int8 weight multiplied in place: the matmul packs a block's weight rows at
/// each call, which costs little while they stay in cache.
constexpr int64_t kInPlaceWidth = 1024;
/// Elements from which an fp16 weight is kept compact rather than widened once (4 MiB in fp32).
constexpr int64_t kLeastExpandedHalfElements = int64_t{1} << 20;

/// Range of the first multiple of 8 values of a row (lowest/highest start at 0): how many it
/// looked at. A value that is not finite makes both NaN.
__attribute__((target("avx2"))) int64_t rowRangeAvx2(const float* row, int64_t depth, float& lowest,
                                                     float& highest) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    const __m256 exponent = _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000));
    __m256i special = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        const __m256 v = _mm256_loadu_ps(row + i);
        low = _mm256_min_ps(low, v);
        high = _mm256_max_ps(high, v);
        // Infinity and NaN have every exponent bit set.
        const __m256i bits = _mm256_castps_si256(_mm256_and_ps(v, exponent));
        special = _mm256_or_si256(special, _mm256_cmpeq_epi32(bits, _mm256_castps_si256(exponent)));
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    for (int k = 0; k < 8; ++k) {
        lowest = std::min(lowest, lows[k]);
        highest = std::max(highest, highs[k]);
    }
    if (!_mm256_testz_si256(special, special)) lowest = highest = std::numeric_limits<float>::quiet_NaN();
    return i;
}

/// Bytes round(v · inverse + offset) clamped to [0, 255] for the first multiple of 8 values, and
/// their errors when `error` is given: how many it wrote.
__attribute__((target("avx2,fma"))) int64_t quantizeAvx2(const float* row, int64_t depth, float inverse,
                                                         float offset, float scale, uint8_t* target,
                                                         float* error) {
    const __m256 inv = _mm256_set1_ps(inverse), off = _mm256_set1_ps(offset), step = _mm256_set1_ps(scale);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    int64_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        const __m256 v = _mm256_loadu_ps(row + i);
        __m256 q =
            _mm256_round_ps(_mm256_fmadd_ps(v, inv, off), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q = _mm256_min_ps(_mm256_max_ps(q, zero), top);
        const __m256i words = _mm256_cvtps_epi32(q);
        const __m128i halves =
            _mm_packus_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(halves, halves));
        if (error != nullptr) _mm256_storeu_ps(error + i, _mm256_fnmadd_ps(step, _mm256_sub_ps(q, off), v));
    }
    return i;
}

/// Range of the first multiple of 16 values of a row, as rowRangeAvx2.
__attribute__((target("avx512f"))) int64_t rowRangeAvx512(const float* row, int64_t depth, float& lowest,
                                                          float& highest) {
    __m512 low = _mm512_setzero_ps(), high = _mm512_setzero_ps();
    const __m512i exponent = _mm512_set1_epi32(0x7f800000);
    __mmask16 special = 0;
    int64_t i = 0;
    for (; i + 16 <= depth; i += 16) {
        const __m512 v = _mm512_loadu_ps(row + i);
        low = _mm512_min_ps(low, v);
        high = _mm512_max_ps(high, v);
        // Infinity and NaN have every exponent bit set.
        special |= _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent);
    }
    lowest = std::min(lowest, _mm512_reduce_min_ps(low));
    highest = std::max(highest, _mm512_reduce_max_ps(high));
    if (special != 0) lowest = highest = std::numeric_limits<float>::quiet_NaN();
    return i;
}

/// Bytes of the first multiple of 16 values, as quantizeAvx2.
__attribute__((target("avx512f"))) int64_t quantizeAvx512(const float* row, int64_t depth, float inverse,
                                                          float offset, float scale, uint8_t* target,
                                                          float* error) {
    const __m512 inv = _mm512_set1_ps(inverse), off = _mm512_set1_ps(offset), step = _mm512_set1_ps(scale);
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
    int64_t i = 0;
    for (; i + 16 <= depth; i += 16) {
        const __m512 v = _mm512_loadu_ps(row + i);
        __m512 q =
            _mm512_roundscale_ps(_mm512_fmadd_ps(v, inv, off), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q = _mm512_min_ps(_mm512_max_ps(q, zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(q)));
        if (error != nullptr) _mm512_storeu_ps(error + i, _mm512_fnmadd_ps(step, _mm512_sub_ps(q, off), v));
    }
    return i;
}

/// Σ of the first multiple of 32 int8 values into `sum`: how many it added.
__attribute__((target("avx2"))) int64_t int8SumAvx2(const int8_t* row, int64_t depth, int64_t& sum) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80)), zero = _mm256_setzero_si256();
    __m256i total = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 32 <= depth; i += 32) {
        const __m256i v =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)), bias);
        total = _mm256_add_epi64(total, _mm256_sad_epu8(v, zero));
    }
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    sum += lanes[0] + lanes[1] + lanes[2] + lanes[3] - 128 * i;
    return i;
}

dnnl::engine& cpuEngine() {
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
dnnl::stream& threadStream() {
    thread_local dnnl::stream stream = [] {
        omp_set_num_threads(1);
        return dnnl::stream(cpuEngine());
    }();
    return stream;
}

std::vector<std::byte>& threadScratch(size_t bytes) {
    thread_local std::vector<std::byte> scratch;
    if (scratch.size() < bytes) scratch.resize(bytes);
    return scratch;
}

/// The calling thread's buffer for an expanded weight block, aligned for the product's loads.
float* threadExpansion(size_t bytes) {
    constexpr size_t kAlignment = 64;
    thread_local std::vector<std::byte> buffer;
    if (buffer.size() < bytes + kAlignment) buffer.resize(bytes + kAlignment);
    auto address = reinterpret_cast<uintptr_t>(buffer.data());
    address = (address + kAlignment - 1) / kAlignment * kAlignment;
    return reinterpret_cast<float*>(address);
}

template <class T>
T* threadAccumulator(size_t count) {
    thread_local std::vector<T> buffer;
    if (buffer.size() < count) buffer.resize(count);
    return buffer.data();
}

/// The calling thread's buffers for the integer path's quantised activations: kept between calls,
/// so a prediction neither allocates nor zero-fills them. Separate from the block buffers above,
/// which the calling thread also uses when it runs blocks of its own product.
struct QuantizedActivations {
    std::vector<uint8_t> values;
    std::vector<float> scales;
    std::vector<int32_t> zeros;

    static QuantizedActivations& forThread(int64_t rows, int64_t depth) {
        thread_local QuantizedActivations buffers;
        const auto size = static_cast<size_t>(rows * depth), count = static_cast<size_t>(rows);
        if (buffers.values.size() < size) buffers.values.resize(size);
        if (buffers.scales.size() < count) buffers.scales.resize(count);
        if (buffers.zeros.size() < count) buffers.zeros.resize(count);
        return buffers;
    }
};

/// A thread's buffer for the rounding error of one row being quantised.
float* threadQuantisationError(int64_t depth) {
    thread_local std::vector<float> error;
    if (error.size() < static_cast<size_t>(depth)) error.resize(static_cast<size_t>(depth));
    return error.data();
}

memory::dim dim(int64_t value) {
    return static_cast<memory::dim>(value);
}

dnnl::primitive_attr userScratchpad() {
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

/// The matmul of `rows` rows for a weight block of `depth` × `width` in its prepared layout: fp32,
/// or u8 activations times s8 weights with int32 sums.
dnnl::matmul::primitive_desc describe(bool integer8, int64_t rows, int64_t depth, int64_t width,
                                      int64_t sourceStride, const memory::desc& weights) {
    const memory::desc src({dim(rows), dim(depth)}, integer8 ? Type::u8 : Type::f32,
                           memory::dims{dim(sourceStride), 1});
    const memory::desc dst({dim(rows), dim(width)}, integer8 ? Type::s32 : Type::f32, Tag::ab);
    return dnnl::matmul::primitive_desc(dnnl::matmul::desc(src, weights, dst), userScratchpad(), cpuEngine());
}

struct CachedPrimitive {
    dnnl::matmul matmul;
    size_t scratchBytes = 0;
};

using PrimitiveKey = std::tuple<bool, int64_t, int64_t, int64_t, int64_t>;

/// Primitives by (int8, rows, depth, width, source stride) and the weights' layout, shared by every
/// weight of that shape and layout. A process meeting ever new row counts starts the cache afresh
/// when it is full; products still running hold theirs.
std::shared_ptr<const CachedPrimitive> primitiveFor(bool integer8, int64_t rows, int64_t depth, int64_t width,
                                                    int64_t sourceStride, const memory::desc& weights) {
    static std::mutex mutex;
    static std::map<PrimitiveKey,
                    std::vector<std::pair<memory::desc, std::shared_ptr<const CachedPrimitive>>>>
        cache;
    static size_t cached = 0;
    const PrimitiveKey key{integer8, rows, depth, width, sourceStride};
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end())
        for (const auto& [layout, primitive] : found->second)
            if (layout == weights) return primitive;
    threadStream();  // one OpenMP thread here too: the kernel's blocking depends on it
    const auto desc = describe(integer8, rows, depth, width, sourceStride, weights);
    auto made = std::make_shared<const CachedPrimitive>(
        CachedPrimitive{dnnl::matmul(desc), desc.scratchpad_desc().get_size()});
    if (cached >= kPrimitiveCacheSize) {
        cache.clear();
        cached = 0;
    }
    cache[key].emplace_back(weights, made);
    ++cached;
    return made;
}

/// The range of a row, zero included; NaN when the row holds a value that is not finite.
void rowRange(const float* row, int64_t depth, float& lowest, float& highest) {
    lowest = 0.0f;
    highest = 0.0f;
    int64_t i = 0;
    static const VectorLevel level = vectorLevel();
    if (level == VectorLevel::avx512)
        i = rowRangeAvx512(row, depth, lowest, highest);
    else if (level == VectorLevel::avx2)
        i = rowRangeAvx2(row, depth, lowest, highest);
    bool special = false;
    for (; i < depth; ++i) {
        special = special || !std::isfinite(row[i]);
        lowest = std::min(lowest, row[i]);
        highest = std::max(highest, row[i]);
    }
    if (special) lowest = highest = std::numeric_limits<float>::quiet_NaN();
}

/// One row in u8 with a zero point (the range [min(0, lowest), max(0, highest)] in 255 steps); with
/// `error`, also what the bytes miss of each value (value − scale · (q − zero)).
void quantizeRow(const float* row, int64_t depth, uint8_t* target, float& scale, int32_t& zero,
                 float* error) {
    float lowest, highest;
    rowRange(row, depth, lowest, highest);
    scale = (highest - lowest) / 255.0f;
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        // All zero: results 0. A row that is not finite gives NaN results, as fp32 arithmetic would.
        scale = scale == 0.0f ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        zero = 0;
        std::fill(target, target + depth, uint8_t{0});
        if (error != nullptr) std::fill(error, error + depth, 0.0f);
        return;
    }
    const float inverse = 1.0f / scale;
    zero = static_cast<int32_t>(std::lround(-lowest * inverse));
    const auto offset = static_cast<float>(zero);
    int64_t i = 0;
    static const VectorLevel level = vectorLevel();
    if (level == VectorLevel::avx512)
        i = quantizeAvx512(row, depth, inverse, offset, scale, target, error);
    else if (level == VectorLevel::avx2)
        i = quantizeAvx2(row, depth, inverse, offset, scale, target, error);
    for (; i < depth; ++i) {
        const float q = std::clamp(std::nearbyint(row[i] * inverse + offset), 0.0f, 255.0f);
        target[i] = static_cast<uint8_t>(q);
        if (error != nullptr) error[i] = row[i] - scale * (q - offset);
    }
}

}  // namespace

float applyActivation(ProductActivation activation, float x) {
    switch (activation) {
        case ProductActivation::none:
            return x;
        // The formulas of the activation operations, so that a fused activation gives their values.
        case ProductActivation::relu:
            return std::fmax(x, 0.0f);
        case ProductActivation::sigmoid:
            return fastSigmoid(x);
        case ProductActivation::silu:
            return x * fastSigmoid(x);
        case ProductActivation::geluExact:
            return fastGelu(x);
        case ProductActivation::geluTanh: {
            const float k = std::sqrt(2.0f / std::numbers::pi_v<float>);
            return 0.5f * x * (1.0f + std::tanh(k * (x + 0.044715f * x * x * x)));
        }
        case ProductActivation::geluSigmoid:
            return x * fastSigmoid(1.702f * x);
    }
    return x;
}

namespace {

/// The activation over a run of values, in place; the common ones in vector loops.
void activate(ProductActivation activation, float* values, int64_t count) {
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
        case ProductActivation::geluTanh:
            break;
    }
    for (int64_t i = 0; i < count; ++i)
        values[i] = applyActivation(activation, values[i]);
}

}  // namespace

struct PreparedProduct::State {
    bool integer8 = false;
    int64_t outputs = 0;
    int64_t depth = 0;
    int64_t width = 0;  // columns per block (the last may be narrower)
    std::vector<memory> blocks;          // views of `storage`, or no data (expanded per call)
    std::shared_ptr<std::byte> storage;  // every prepared block's data
    bool plainWeights = false;           // blocks are views of the weight's rows, read in place
    std::shared_ptr<const QuantizedWeight> heldWeight;  // the weight those views read
    std::vector<memory::desc> descs;  // prepared layout of each block
    std::vector<float> rowScales;     // integer8: scale of each weight row
    // integer8: sum of each weight row's int8 values; for a weight read in place, summed on the
    // first call (which reads the weight anyway), so that its load does not read it.
    mutable std::vector<int32_t> rowSums;
    mutable std::once_flag rowSumsTaken;
    size_t bytes = 0;
    // A compact weight expanded block by block at each call (blocks then hold no data).
    std::shared_ptr<const QuantizedWeight> compactWeight;
    CompactBlockSource compact;
    std::vector<float> compactScales;  // int8: the scale of each output
    std::vector<BlockLayout> layouts;  // of each block, as the expansion writes it

    bool expands() const { return compactWeight != nullptr; }

    int64_t blockCount() const { return static_cast<int64_t>(blocks.size()); }
    int64_t blockWidth(int64_t block) const { return std::min(width, outputs - block * width); }
};

namespace {

/// Columns per block: about two blocks per thread of the policy, aligned; one block on one thread.
/// Blocks expanded at each call are kept small enough to stay in a core's cache.
int64_t blockWidthFor(int64_t outputs, int64_t depth, bool expands) {
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    int64_t width = std::max<int64_t>(outputs, 1);
    if (threads > 1) {
        const int64_t blocks =
            std::clamp<int64_t>((outputs + kBlockAlignment - 1) / kBlockAlignment, 1, 2 * threads);
        width = (outputs + blocks - 1) / blocks;
        width = std::max<int64_t>(1, (width + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
    }
    if (expands) {
        const int64_t fitting = kExpandedBlockFloats / std::max<int64_t>(depth, 1);
        width = std::min(width, std::max(kBlockAlignment, fitting / kBlockAlignment * kBlockAlignment));
    }
    return width;
}

/// The layout of a prepared block as the expansion describes it, when it can.
std::optional<BlockLayout> blockLayoutOf(const memory::desc& desc) {
    const dnnl_memory_desc_t& d = desc.data;
    if (d.ndims != 2 || d.format_kind != dnnl_blocked || d.offset0 != 0) return std::nullopt;
    const auto& blocking = d.format_desc.blocking;
    BlockLayout layout;
    layout.depthStride = blocking.strides[0];
    layout.widthStride = blocking.strides[1];
    layout.paddedDepth = d.padded_dims[0];
    layout.paddedWidth = d.padded_dims[1];
    if (blocking.inner_nblks == 2 && blocking.inner_idxs[0] == 0 && blocking.inner_idxs[1] == 1) {
        layout.depthBlock = blocking.inner_blks[0];
        layout.widthBlock = blocking.inner_blks[1];
    } else if (blocking.inner_nblks != 0) {
        return std::nullopt;
    }
    return layout;
}

/// Memory for a weight's prepared blocks, zero-filled, one mapping for all of them: backed by huge
/// pages where the system gives them on request, so that a large model's load faults its prepared
/// weights in by the 2 MiB page instead of by the 4 KiB one (each fault zeroing its page on the
/// thread that writes the block there).
std::shared_ptr<std::byte> preparedStorage(size_t bytes) {
    if (bytes == 0) return {};
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    ::madvise(address, bytes, MADV_HUGEPAGE);  // refused where huge pages are off: only slower
    return std::shared_ptr<std::byte>(static_cast<std::byte*>(address),
                                      [bytes](std::byte* mapped) { ::munmap(mapped, bytes); });
}

/// Reorders each block of a plain weight (element (j, i) at data[j·rowStride + i·columnStride],
/// of type `type`) into the layout the block's matmul prefers, all blocks in one storage.
void prepareBlocks(PreparedProduct::State& state, Type type, const void* data, size_t elementBytes,
                   int64_t rowStride, int64_t columnStride) {
    state.width = blockWidthFor(state.outputs, state.depth, false);
    const int64_t blocks = state.outputs == 0 ? 0 : (state.outputs + state.width - 1) / state.width;
    state.blocks.resize(static_cast<size_t>(blocks));
    state.descs.resize(static_cast<size_t>(blocks));
    if (state.depth == 0) return;  // nothing to multiply: every result is the epilogue of 0
    // The layouts first (the primitive's choice, one per block width), then the blocks reordered
    // into them on the pool: a large model's load is mostly these reorders.
    constexpr size_t kAlignment = 64;
    std::vector<size_t> offsets(static_cast<size_t>(blocks));
    size_t total = 0;
    for (int64_t b = 0; b < blocks; ++b) {
        const memory::desc any({dim(state.depth), dim(state.blockWidth(b))}, type, Tag::any);
        state.descs[static_cast<size_t>(b)] =
            b > 0 && state.blockWidth(b) == state.blockWidth(b - 1)
                ? state.descs[static_cast<size_t>(b - 1)]
                : describe(state.integer8, kLayoutRows, state.depth, state.blockWidth(b), state.depth, any)
                      .weights_desc();
        offsets[static_cast<size_t>(b)] = total;
        total += (state.descs[static_cast<size_t>(b)].get_size() + kAlignment - 1) / kAlignment * kAlignment;
    }
    state.bytes += total;
    state.storage = preparedStorage(total);
    parallelFor(blocks, 1, [&](int64_t begin, int64_t end) {
        auto& stream = threadStream();
        for (int64_t b = begin; b < end; ++b) {
            memory& prepared = state.blocks[static_cast<size_t>(b)];
            prepared = memory(state.descs[static_cast<size_t>(b)], cpuEngine(),
                              state.storage.get() + offsets[static_cast<size_t>(b)]);
            // The block as a [depth, width] matrix: element (i, j) is weight row j, column i.
            const memory::desc plain({dim(state.depth), dim(state.blockWidth(b))}, type,
                                     memory::dims{dim(columnStride), dim(rowStride)});
            const auto* first = static_cast<const std::byte*>(data) +
                                static_cast<size_t>(b * state.width * rowStride) * elementBytes;
            memory source(plain, cpuEngine(), const_cast<std::byte*>(first));
            dnnl::reorder(source, prepared).execute(stream, source, prepared);
        }
        stream.wait();
    });
}

/// Lays out the blocks of an int8 weight multiplied in place, in the integer arithmetic: each
/// block a view of the weight's own rows (`data`, row-major, held by the product), which the
/// matmul reads as they are. Blocks are at most kInPlaceWidth columns wide.
void describeInPlaceBlocks(PreparedProduct::State& state, const int8_t* data) {
    state.plainWeights = true;
    state.width = std::min(blockWidthFor(state.outputs, state.depth, false), kInPlaceWidth);
    const int64_t blocks = state.outputs == 0 ? 0 : (state.outputs + state.width - 1) / state.width;
    for (int64_t b = 0; b < blocks; ++b) {
        if (state.depth == 0) {  // nothing to multiply: every result is the epilogue of 0
            state.descs.emplace_back();
            state.blocks.emplace_back();
            continue;
        }
        const memory::desc plain({dim(state.depth), dim(state.blockWidth(b))}, Type::s8,
                                 memory::dims{1, dim(state.depth)});
        state.descs.push_back(plain);
        state.blocks.emplace_back(plain, cpuEngine(),
                                  const_cast<int8_t*>(data + b * state.width * state.depth));
    }
}

/// Σ of each of `outputs` rows of `depth` int8 values, on the pool: the sum of (v + 128) of eight
/// bytes at a time as unsigned (SAD against zero), less 128 per value.
void int8RowSums(const int8_t* w, int64_t outputs, int64_t depth, int32_t* sums) {
    static const bool avx2 = vectorLevel() != VectorLevel::baseline;
    parallelFor(outputs, std::max<int64_t>(1, 65536 / std::max<int64_t>(depth, 1)),
                [&](int64_t begin, int64_t end) {
                    for (int64_t j = begin; j < end; ++j) {
                        const int8_t* row = w + j * depth;
                        int64_t i = 0, sum = 0;
                        if (avx2) i = int8SumAvx2(row, depth, sum);
                        for (; i < depth; ++i)
                            sum += row[i];
                        sums[j] = static_cast<int32_t>(sum);
                    }
                });
}

/// Lays out the blocks of a compact weight expanded at each call: their layouts, no data. False
/// when the primitive wants a layout the expansion does not write.
bool describeExpandedBlocks(PreparedProduct::State& state) {
    state.width = blockWidthFor(state.outputs, state.depth, true);
    const int64_t blocks = state.outputs == 0 ? 0 : (state.outputs + state.width - 1) / state.width;
    for (int64_t b = 0; b < blocks; ++b) {
        state.blocks.emplace_back();
        if (state.depth == 0) {
            state.descs.emplace_back();
            state.layouts.emplace_back();
            continue;
        }
        const memory::desc any({dim(state.depth), dim(state.blockWidth(b))}, Type::f32, Tag::any);
        const auto layout =
            describe(false, kLayoutRows, state.depth, state.blockWidth(b), state.depth, any).weights_desc();
        const auto expansion = blockLayoutOf(layout);
        if (!expansion) return false;
        state.descs.push_back(layout);
        state.layouts.push_back(*expansion);
    }
    return true;
}

void checkSize(int64_t outputs, int64_t depth) {
    if (outputs < 0 || depth < 0 || outputs > (int64_t{1} << 31) || depth > (int64_t{1} << 31))
        throw ProgramError::executionFailed("", "matrix dimension too large for a prepared product");
}

/// Drops the resident pages of a weight mapped from its file once a prepared copy replaces them,
/// so that it is not resident twice (WeightFile::releaseMappedPages); other memory is kept.
void releaseResidentPages(const void* data, size_t bytes) {
    WeightFile::releaseMappedPages(data, bytes);
}

/// Maps the pages of [data, data + bytes) in one call (MADV_POPULATE_READ) before they are read:
/// a weight mapped from its file otherwise faults in page by page, which dominates the reorder of
/// a large model at load. Failures (older kernels) only cost time.
void populatePages(const void* data, size_t bytes) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(data) / page * page;
    const auto end = reinterpret_cast<uintptr_t>(data) + bytes;
    if (bytes > 0) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
}

/// Whether oneDNN's u8 × s8 products sum exactly here: with VNNI (AVX-512 VNNI, or AMX) each
/// product goes straight into an int32 sum. Without it, pairs of products are first added in int16
/// with saturation, which values near the ends of both ranges overflow (a conformer's output then
/// ends about 30 % off), so the integer path is not taken and int8 weights take the exact one.
bool integerProductsExact() {
    static const bool exact = [] {
        __builtin_cpu_init();
        return vectorLevel() == VectorLevel::avx512 && __builtin_cpu_supports("avx512vnni");
    }();
    return exact;
}

}  // namespace

PreparedProduct::PreparedProduct(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedProduct::~PreparedProduct() = default;

int64_t PreparedProduct::outputs() const {
    return state_->outputs;
}
int64_t PreparedProduct::depth() const {
    return state_->depth;
}
bool PreparedProduct::integer8() const {
    return state_->integer8;
}
bool PreparedProduct::expandsCompact() const {
    return state_->expands();
}
size_t PreparedProduct::bytes() const {
    return state_->bytes;
}

namespace {
std::atomic<bool> preparingEnabled{true};
}  // namespace

void PreparedProduct::setExpandingCompact(bool enabled) {
    expandingCompact.store(enabled);
}

void PreparedProduct::setEnabled(bool enabled) {
    preparingEnabled.store(enabled);
}

bool PreparedProduct::integerArithmeticAvailable() {
    return integerProductsExact();
}

bool PreparedProduct::worthPreparing(int64_t outputs, int64_t depth) {
    return preparingEnabled.load() && outputs >= 32 && depth >= 32 && outputs * depth >= 16384;
}

std::shared_ptr<const PreparedProduct> PreparedProduct::fromFloat(const float* w, int64_t outputs,
                                                                  int64_t depth, int64_t rowStride,
                                                                  int64_t columnStride) {
    checkSize(outputs, depth);
    auto state = std::make_unique<State>();
    state->outputs = outputs;
    state->depth = depth;
    prepareBlocks(*state, Type::f32, w, sizeof(float), rowStride, columnStride);
    return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
}

std::shared_ptr<const PreparedProduct> PreparedProduct::fromInt8(const int8_t* w, int64_t outputs,
                                                                 int64_t depth,
                                                                 std::vector<float> rowScales) {
    checkSize(outputs, depth);
    if (!integerProductsExact()) {
        std::vector<float> plain(static_cast<size_t>(outputs * depth));
        for (int64_t j = 0; j < outputs; ++j)
            for (int64_t i = 0; i < depth; ++i)
                plain[static_cast<size_t>(j * depth + i)] =
                    static_cast<float>(w[j * depth + i]) * rowScales[static_cast<size_t>(j)];
        return fromFloat(plain.data(), outputs, depth, depth, 1);
    }
    auto state = std::make_unique<State>();
    state->integer8 = true;
    state->outputs = outputs;
    state->depth = depth;
    state->rowScales = std::move(rowScales);
    state->rowSums.assign(static_cast<size_t>(outputs), 0);
    int8RowSums(w, outputs, depth, state->rowSums.data());
    state->bytes = state->rowScales.size() * (sizeof(float) + sizeof(int32_t));
    prepareBlocks(*state, Type::s8, w, 1, depth, 1);
    return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
}

std::shared_ptr<const PreparedProduct> PreparedProduct::fromCompact(
    std::shared_ptr<const QuantizedWeight> weight, bool integer8, bool transposed) {
    const int64_t outputs = transposed ? weight->columns() : weight->rows();
    const int64_t depth = transposed ? weight->rows() : weight->columns();
    checkSize(outputs, depth);
    auto scales = weight->rowScales();
    // int32 sums hold any product up to this depth.
    if (integer8 && integerProductsExact() && !transposed && !scales.empty() &&
        depth <= kLargestIntegerDepth) {
        // Multiplied in place: the weight's own int8 rows are what the matmul reads (it packs the
        // few it needs per call), so nothing is held beside them and the load does not read them.
        const auto* w = weight->data().data<int8_t>();
        auto state = std::make_unique<State>();
        state->integer8 = true;
        state->outputs = outputs;
        state->depth = depth;
        state->rowScales = std::move(scales);
        state->bytes = state->rowScales.size() * (sizeof(float) + sizeof(int32_t));
        describeInPlaceBlocks(*state, w);
        state->heldWeight = std::move(weight);
        return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
    }
    // fp16 data has no scale (only integer data is quantised); int8 data with a scale per output.
    const DataType type = weight->data().dataType();
    const bool half = type == DataType::float16 && weight->outputType() == DataType::float16;
    const bool int8 = type == DataType::int8 && !scales.empty() && !transposed;
    // A small fp16 weight is widened: its fp32 copy costs little memory, while expanding it at each
    // call would cost a small model's products (a few dozen rows) a quarter more time.
    const bool small = outputs * depth < kLeastExpandedHalfElements;
    if ((int8 || (half && !small)) && expandingCompact.load()) {
        auto state = std::make_unique<State>();
        state->outputs = outputs;
        state->depth = depth;
        state->compactScales = std::move(scales);
        state->compact.type = half ? CompactBlockSource::Type::float16 : CompactBlockSource::Type::int8;
        state->compact.data = weight->data().rawData();
        state->compact.rowStride = transposed ? 1 : depth;
        state->compact.columnStride = transposed ? outputs : 1;
        state->compact.scales = state->compactScales.data();
        state->compact.roundToHalf = weight->outputType() == DataType::float16;
        state->bytes = state->compactScales.size() * sizeof(float);
        if (describeExpandedBlocks(*state)) {
            state->compactWeight = std::move(weight);
            return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
        }
    }
    std::vector<float> plain(static_cast<size_t>(outputs * depth));
    weight->dequantizeRows(0, weight->rows(), plain.data());
    auto prepared = transposed ? fromFloat(plain.data(), outputs, depth, 1, outputs)
                               : fromFloat(plain.data(), outputs, depth, depth, 1);
    releaseResidentPages(weight->data().rawData(), weight->data().byteCount());
    return prepared;
}

void PreparedProduct::multiply(const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride,
                               int64_t yColumnStride, const ProductEpilogue& epilogue) const {
    const State& s = *state_;
    if (rows <= 0 || s.outputs <= 0) return;
    // Integer path: activations quantised per row to u8 with a zero point, once for all blocks:
    // x ≈ scale · (q − zero), so Σ x·w = scale · (Σ q·w − zero · Σ w). Each row is quantised twice:
    // row m of the product is x's row in u8, row rows + m the rounding error of that in u8 (in
    // 1/255 of its step), so the activations carry about 16 bits and the output stays close to the
    // exact product (one pass alone left a 24-block encoder about 3 % off).
    if (s.plainWeights)
        std::call_once(s.rowSumsTaken, [&] {
            const auto& data = s.heldWeight->data();
            populatePages(data.rawData(), data.byteCount());
            s.rowSums.assign(static_cast<size_t>(s.outputs), 0);
            int8RowSums(data.data<int8_t>(), s.outputs, s.depth, s.rowSums.data());
        });
    const int64_t productRows = s.integer8 ? 2 * rows : rows;
    uint8_t* quantized = nullptr;
    float* rowScale = nullptr;
    int32_t* rowZero = nullptr;
    if (s.integer8) {
        auto& buffers = QuantizedActivations::forThread(productRows, s.depth);
        quantized = buffers.values.data();
        rowScale = buffers.scales.data();
        rowZero = buffers.zeros.data();
    }
    if (s.integer8 && s.depth == 0) {
        // Nothing to quantise: every sum is 0, scaled by 0.
        std::fill(rowScale, rowScale + productRows, 0.0f);
        std::fill(rowZero, rowZero + productRows, 0);
    } else if (s.integer8) {
        const int64_t grain = std::max<int64_t>(1, 16384 / s.depth);
        parallelFor(rows, grain, [&](int64_t begin, int64_t end) {
            float* error = threadQuantisationError(s.depth);
            for (int64_t m = begin; m < end; ++m) {
                const int64_t high = m, low = rows + m;
                quantizeRow(x + m * xRowStride, s.depth, quantized + m * s.depth, rowScale[high],
                            rowZero[high], error);
                quantizeRow(error, s.depth, quantized + (rows + m) * s.depth, rowScale[low], rowZero[low],
                            nullptr);
            }
        });
    }

    const bool plainEpilogue = epilogue.bias == nullptr && epilogue.activation == ProductActivation::none &&
                               epilogue.residual == nullptr;
    // The primitives, looked up once per call rather than per block: blocks share one width but the
    // last, and the layout of a block depends only on its size.
    const int64_t sourceStride = s.integer8 ? s.depth : xRowStride;
    std::shared_ptr<const CachedPrimitive> fullPrimitive, lastPrimitive;
    if (s.depth > 0 && !(s.expands() && rows <= kCompactDirectRows)) {
        const int64_t last = s.blockCount() - 1;
        fullPrimitive =
            primitiveFor(s.integer8, productRows, s.depth, s.blockWidth(0), sourceStride, s.descs[0]);
        lastPrimitive = s.blockWidth(last) == s.blockWidth(0)
                            ? fullPrimitive
                            : primitiveFor(s.integer8, productRows, s.depth, s.blockWidth(last), sourceStride,
                                           s.descs[static_cast<size_t>(last)]);
    }
    auto runBlock = [&](int64_t block) {
        const int64_t first = block * s.width, width = s.blockWidth(block);
        // Straight into y when the block is the whole dense result and nothing is scaled afterwards.
        const bool direct = s.blockCount() == 1 && yColumnStride == 1 && yRowStride == width && !s.integer8 &&
                            epilogue.residual != y;
        float* accumulator = y;
        int32_t* sums = nullptr;
        int64_t ld = yRowStride;
        if (s.integer8) {
            sums = threadAccumulator<int32_t>(static_cast<size_t>(productRows * width));
            ld = width;
        } else if (!direct) {
            accumulator = threadAccumulator<float>(static_cast<size_t>(rows * width));
            ld = width;
        }
        if (s.depth == 0) {
            for (int64_t m = 0; m < productRows; ++m) {
                if (sums != nullptr)
                    std::fill(sums + m * ld, sums + m * ld + width, 0);
                else
                    std::fill(accumulator + m * ld, accumulator + m * ld + width, 0.0f);
            }
        } else if (s.expands() && rows <= kCompactDirectRows) {
            multiplyCompactFewRows(s.compact, first, width, s.depth, x, rows, xRowStride, accumulator, ld);
        } else {
            const auto& primitive = block == s.blockCount() - 1 ? lastPrimitive : fullPrimitive;
            auto& stream = threadStream();
            const memory::desc srcDesc({dim(productRows), dim(s.depth)}, s.integer8 ? Type::u8 : Type::f32,
                                       memory::dims{dim(sourceStride), 1});
            const memory::desc dstDesc({dim(productRows), dim(width)}, s.integer8 ? Type::s32 : Type::f32,
                                       Tag::ab);
            void* source = s.integer8 ? static_cast<void*>(quantized) : const_cast<float*>(x);
            void* target = s.integer8 ? static_cast<void*>(sums) : static_cast<void*>(accumulator);
            memory src(srcDesc, cpuEngine(), source);
            memory dst(dstDesc, cpuEngine(), target);
            auto& scratch = threadScratch(primitive->scratchBytes);
            memory scratchpad(
                memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))}, Type::u8, Tag::a),
                cpuEngine(), scratch.data());
            memory weights = s.blocks[static_cast<size_t>(block)];
            if (s.expands()) {
                const auto& desc = s.descs[static_cast<size_t>(block)];
                float* expanded = threadExpansion(desc.get_size());
                expandBlock(s.compact, first, width, s.depth, s.layouts[static_cast<size_t>(block)],
                            expanded);
                weights = memory(desc, cpuEngine(), expanded);
            }
            primitive->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                               {DNNL_ARG_WEIGHTS, weights},
                                               {DNNL_ARG_DST, dst},
                                               {DNNL_ARG_SCRATCHPAD, scratchpad}});
            stream.wait();
        }
        if (direct && plainEpilogue) return;
        const float* bias = epilogue.bias != nullptr ? epilogue.bias + first : nullptr;
        if (sums != nullptr) {
            // Integer sums to values in one pass with the bias (both quantisation passes, zero points
            // removed, scaled back), then the activation while the row is in cache; straight into y
            // when its rows are contiguous and there is no residual to add.
            const bool intoY = yColumnStride == 1 && epilogue.residual == nullptr;
            float* values = intoY ? nullptr : threadAccumulator<float>(static_cast<size_t>(rows * width));
            const int32_t* weightSums = s.rowSums.data() + first;
            const float* weightScales = s.rowScales.data() + first;
            for (int64_t m = 0; m < rows; ++m) {
                const int32_t* high = sums + m * ld;
                const int32_t* low = sums + (rows + m) * ld;
                const auto h = static_cast<size_t>(m), l = static_cast<size_t>(rows + m);
                const int32_t highZero = rowZero[h], lowZero = rowZero[l];
                const float highScale = rowScale[h], lowScale = rowScale[l];
                float* row = intoY ? y + m * yRowStride + first : values + m * width;
                if (bias != nullptr) {
                    for (int64_t j = 0; j < width; ++j)
                        row[j] = (static_cast<float>(high[j] - highZero * weightSums[j]) * highScale +
                                  static_cast<float>(low[j] - lowZero * weightSums[j]) * lowScale) *
                                     weightScales[j] +
                                 bias[j];
                } else {
                    for (int64_t j = 0; j < width; ++j)
                        row[j] = (static_cast<float>(high[j] - highZero * weightSums[j]) * highScale +
                                  static_cast<float>(low[j] - lowZero * weightSums[j]) * lowScale) *
                                 weightScales[j];
                }
                activate(epilogue.activation, row, width);
            }
            if (intoY) return;
            accumulator = values;
            ld = width;
        } else {
            for (int64_t m = 0; m < rows; ++m) {
                float* row = accumulator + m * ld;
                if (bias != nullptr)
                    for (int64_t j = 0; j < width; ++j)
                        row[j] += bias[j];
                activate(epilogue.activation, row, width);
            }
        }
        float* out = y + first * yColumnStride;
        const float* residual =
            epilogue.residual != nullptr ? epilogue.residual + first * yColumnStride : nullptr;
        if (yColumnStride == 1) {
            for (int64_t m = 0; m < rows; ++m) {
                const float* row = accumulator + m * ld;
                float* target = out + m * yRowStride;
                if (residual != nullptr) {
                    const float* add = residual + m * yRowStride;
                    for (int64_t j = 0; j < width; ++j)
                        target[j] = row[j] + add[j];
                } else if (target != row) {
                    std::copy(row, row + width, target);
                }
            }
        } else if (yRowStride == 1) {
            // Results written as columns (a convolution's channels, positions contiguous): the block
            // transposed in registers, then the residual added along each channel.
            transposeFloats(accumulator, rows, width, ld, out, yColumnStride);
            if (residual != nullptr)
                for (int64_t j = 0; j < width; ++j)
                    zipValues(out + j * yColumnStride, residual + j * yColumnStride, out + j * yColumnStride,
                              rows, [](float v, float r) { return v + r; });
        } else {
            for (int64_t j = 0; j < width; ++j) {
                float* target = out + j * yColumnStride;
                const float* add = residual != nullptr ? residual + j * yColumnStride : nullptr;
                for (int64_t m = 0; m < rows; ++m)
                    target[m * yRowStride] =
                        accumulator[m * ld + j] + (add != nullptr ? add[m * yRowStride] : 0.0f);
            }
        }
    };

    const double blockFlops = 2.0 * static_cast<double>(rows) * static_cast<double>(s.width) *
                              static_cast<double>(std::max<int64_t>(s.depth, 1));
    const auto grain = static_cast<int64_t>(std::max(1.0, std::ceil(kChunkFlops / blockFlops)));
    parallelFor(s.blockCount(), grain, [&](int64_t begin, int64_t end) {
        for (int64_t block = begin; block < end; ++block)
            runBlock(block);
    });
}

namespace {

/// Positions per block of a product over channel planes: about two blocks per thread, a multiple of
/// the micro-kernel's width, no fewer than this.
constexpr int64_t kLeastPlanePositions = 256;

using PlaneKey = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>;

/// The matmul W [outputs × depth] · X [depth × width] → Y [outputs × width] with X's and Y's rows
/// `xStride` and `yStride` apart, by (outputs, depth, width, xStride, yStride); kept as primitiveFor's.
std::shared_ptr<const CachedPrimitive> planePrimitiveFor(int64_t outputs, int64_t depth, int64_t width,
                                                         int64_t xStride, int64_t yStride) {
    static std::mutex mutex;
    static std::map<PlaneKey, std::shared_ptr<const CachedPrimitive>> cache;
    const PlaneKey key{outputs, depth, width, xStride, yStride};
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    threadStream();
    const memory::desc src({dim(outputs), dim(depth)}, Type::f32, Tag::ab);
    const memory::desc weights({dim(depth), dim(width)}, Type::f32, memory::dims{dim(xStride), 1});
    const memory::desc dst({dim(outputs), dim(width)}, Type::f32, memory::dims{dim(yStride), 1});
    const dnnl::matmul::primitive_desc desc(dnnl::matmul::desc(src, weights, dst), userScratchpad(),
                                            cpuEngine());
    auto made = std::make_shared<const CachedPrimitive>(
        CachedPrimitive{dnnl::matmul(desc), desc.scratchpad_desc().get_size()});
    if (cache.size() >= kPrimitiveCacheSize) cache.clear();
    cache.emplace(key, made);
    return made;
}

}  // namespace

void multiplyChannelPlanes(const float* w, int64_t outputs, int64_t depth, const float* x, int64_t xStride,
                           int64_t positions, float* y, int64_t yStride, const ProductEpilogue& epilogue) {
    checkSize(outputs, depth);
    if (outputs <= 0 || positions <= 0) return;
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    int64_t width = positions;
    if (threads > 1) {
        width = (positions + 2 * threads - 1) / (2 * threads);
        width =
            std::max(kLeastPlanePositions, (width + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
        width = std::min(width, positions);
    }
    const int64_t blocks = (positions + width - 1) / width;
    const int64_t last = positions - (blocks - 1) * width;
    std::shared_ptr<const CachedPrimitive> full, tail;
    if (depth > 0) {
        full = planePrimitiveFor(outputs, depth, width, xStride, yStride);
        tail = last == width ? full : planePrimitiveFor(outputs, depth, last, xStride, yStride);
    }
    parallelFor(blocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t block = begin; block < end; ++block) {
            const int64_t first = block * width, count = std::min(width, positions - first);
            float* out = y + first;
            if (depth == 0) {
                for (int64_t j = 0; j < outputs; ++j)
                    std::fill(out + j * yStride, out + j * yStride + count, 0.0f);
            } else {
                const auto& primitive = count == width ? full : tail;
                const memory::desc srcDesc({dim(outputs), dim(depth)}, Type::f32, Tag::ab);
                const memory::desc weightsDesc({dim(depth), dim(count)}, Type::f32,
                                               memory::dims{dim(xStride), 1});
                const memory::desc dstDesc({dim(outputs), dim(count)}, Type::f32,
                                           memory::dims{dim(yStride), 1});
                memory src(srcDesc, cpuEngine(), const_cast<float*>(w));
                memory weights(weightsDesc, cpuEngine(), const_cast<float*>(x + first));
                memory dst(dstDesc, cpuEngine(), out);
                auto& scratch = threadScratch(primitive->scratchBytes);
                memory scratchpad(
                    memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))}, Type::u8, Tag::a),
                    cpuEngine(), scratch.data());
                auto& stream = threadStream();
                primitive->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                                   {DNNL_ARG_WEIGHTS, weights},
                                                   {DNNL_ARG_DST, dst},
                                                   {DNNL_ARG_SCRATCHPAD, scratchpad}});
                stream.wait();
            }
            // The epilogue on each output row of the block while it is in cache.
            for (int64_t j = 0; j < outputs; ++j) {
                float* row = out + j * yStride;
                if (epilogue.bias != nullptr) {
                    const float b = epilogue.bias[j];
                    mapValues(row, row, count, [b](float v) { return v + b; });
                }
                activate(epilogue.activation, row, count);
                if (epilogue.residual != nullptr) {
                    const float* add = epilogue.residual + j * yStride + first;
                    zipValues(row, add, row, count, [](float v, float r) { return v + r; });
                }
            }
        }
    });
}

}  // namespace platform::ml::program
