#include "platform/ml/program/kernels/PreparedProduct.hpp"

#include <immintrin.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <sys/mman.h>
#include <tuple>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/WeightFile.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace prepared {

namespace {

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

/// The matmul of `rows` rows for a weight block of `depth` × `width` in its prepared layout: fp32,
/// or u8 activations times s8 weights with int32 sums.
dnnl::matmul::primitive_desc describe(bool integer8, int64_t rows, int64_t depth, int64_t width,
                                      int64_t sourceStride, const memory::desc& weights) {
    const memory::desc src({dim(rows), dim(depth)}, integer8 ? Type::u8 : Type::f32,
                           memory::dims{dim(sourceStride), 1});
    const memory::desc dst({dim(rows), dim(width)}, integer8 ? Type::s32 : Type::f32, Tag::ab);
    return dnnl::matmul::primitive_desc(dnnl::matmul::desc(src, weights, dst), userScratchpad(), cpuEngine());
}

using PrimitiveKey = std::tuple<bool, int64_t, int64_t, int64_t, int64_t>;

}  // namespace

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

bool vnniProducts() {
    static const bool vnni = [] {
        __builtin_cpu_init();
        return vectorLevel() == VectorLevel::avx512 && __builtin_cpu_supports("avx512vnni");
    }();
    return vnni;
}

void checkSize(int64_t outputs, int64_t depth) {
    if (outputs < 0 || depth < 0 || outputs > (int64_t{1} << 31) || depth > (int64_t{1} << 31))
        throw ProgramError::executionFailed("", "matrix dimension too large for a prepared product");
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

}  // namespace prepared

using namespace prepared;

namespace {

std::atomic<bool> expandingCompact{true};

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
        case ProductActivation::tanh:
            return fastTanh(x);
    }
    return x;
}

void applyActivation(ProductActivation activation, float* values, int64_t count) {
    prepared::activate(activation, values, count);
}

namespace {

/// Columns per block: about two blocks per thread of the policy, aligned; one block on one thread.
/// Blocks expanded at each call are kept within `expandedFloats` (0: not expanded), to stay in a
/// core's cache.
int64_t blockWidthFor(int64_t outputs, int64_t depth, int64_t expandedFloats = 0) {
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    int64_t width = std::max<int64_t>(outputs, 1);
    if (threads > 1) {
        const int64_t blocks =
            std::clamp<int64_t>((outputs + kBlockAlignment - 1) / kBlockAlignment, 1, 2 * threads);
        width = (outputs + blocks - 1) / blocks;
        width = std::max<int64_t>(1, (width + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
    }
    if (expandedFloats > 0) {
        const int64_t fitting = expandedFloats / std::max<int64_t>(depth, 1);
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
    state.width = blockWidthFor(state.outputs, state.depth);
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
    // fp32 blocks are read in place by products of a few rows where their layouts allow.
    if (type == Type::f32) {
        state.layoutsReadable = true;
        for (const auto& desc : state.descs) {
            const auto layout = blockLayoutOf(desc);
            state.layoutsReadable = state.layoutsReadable && layout && layoutReadableByFewRows(*layout);
            state.layouts.push_back(layout.value_or(BlockLayout{}));
        }
    }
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

/// Lays out the blocks of an int8 weight held in place, in the integer arithmetic: each block a view
/// of the weight's own rows (`data`, row-major, held by the product), which the matmul reads as
/// they are until the blocks are reordered (State::packedBlocks). Blocks are at most kInPlaceWidth
/// columns wide.
void describeInPlaceBlocks(PreparedProduct::State& state, const int8_t* data) {
    state.plainWeights = true;
    state.width = std::min(blockWidthFor(state.outputs, state.depth), kInPlaceWidth);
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

/// The layout the matmul prefers for an fp32 block of `width` outputs of `depth`.
memory::desc expandedLayoutFor(int64_t depth, int64_t width) {
    const memory::desc any({dim(depth), dim(width)}, Type::f32, Tag::any);
    return describe(false, kLayoutRows, depth, width, depth, any).weights_desc();
}

/// Whether a layout is plain with the outputs contiguous.
bool isPlainLayout(const BlockLayout& layout) {
    return layout.depthBlock == 1 && layout.widthBlock == 1 && layout.widthStride == 1;
}

/// Lays out the blocks of a compact weight expanded at each call: their layouts, no data. False
/// when the primitive wants a layout the expansion does not write.
bool describeExpandedBlocks(PreparedProduct::State& state) {
    state.width = blockWidthFor(state.outputs, state.depth, kExpandedBlockFloats);
    // The first block's layout (a primitive's description, which costs a load its time): where the
    // matmul takes it plain, and so packs every block again at each call, the blocks are narrower.
    std::optional<memory::desc> firstLayout;
    if (state.outputs > 0 && state.depth > 0) {
        firstLayout = expandedLayoutFor(state.depth, state.blockWidth(0));
        const auto first = blockLayoutOf(*firstLayout);
        if (first && isPlainLayout(*first)) {
            state.width = blockWidthFor(state.outputs, state.depth, kPackedExpandedBlockFloats);
            firstLayout.reset();
        }
    }
    const int64_t blocks = state.outputs == 0 ? 0 : (state.outputs + state.width - 1) / state.width;
    for (int64_t b = 0; b < blocks; ++b) {
        state.blocks.emplace_back();
        if (state.depth == 0) {
            state.descs.emplace_back();
            state.layouts.emplace_back();
            continue;
        }
        if (b > 0 && state.blockWidth(b) == state.blockWidth(b - 1)) {
            state.descs.push_back(state.descs.back());
            state.layouts.push_back(state.layouts.back());
            continue;
        }
        auto layout = b == 0 && firstLayout ? *firstLayout : expandedLayoutFor(state.depth, state.blockWidth(b));
        auto expansion = blockLayoutOf(layout);
        // A plain layout with the outputs contiguous (the general matrix product's, without AVX-512)
        // is packed again by the product at each call anyway; given each output's depths contiguous
        // instead, the expansion only converts the values, without transposing them.
        if (expansion && isPlainLayout(*expansion)) {
            layout = memory::desc({dim(state.depth), dim(state.blockWidth(b))}, Type::f32,
                                  memory::dims{1, dim(state.depth)});
            expansion = blockLayoutOf(layout);
        }
        if (!expansion) return false;
        state.descs.push_back(layout);
        state.layouts.push_back(*expansion);
    }
    return true;
}

/// Drops the resident pages of a weight mapped from its file once a prepared copy replaces them,
/// so that it is not resident twice (WeightFile::releaseMappedPages); other memory is kept.
void releaseResidentPages(const void* data, size_t bytes) {
    WeightFile::releaseMappedPages(data, bytes);
}

/// Whether the integer path runs here: from AVX2 on (below it, int8 weights take the exact path).
bool integerProducts() {
    return vectorLevel() != VectorLevel::baseline;
}

}  // namespace

const PreparedProduct::State::PackedBlocks& PreparedProduct::State::packedBlocks() const {
    std::call_once(packedOnce, [this] {
        packed = {};
        const auto& data = heldWeight->data();
        const auto* w = data.data<int8_t>();
        // Each block in the layout its matmul prefers, as prepareBlocks lays out a weight at load.
        constexpr size_t kAlignment = 64;
        const int64_t count = blockCount();
        std::vector<size_t> offsets(static_cast<size_t>(count));
        size_t total = 0;
        for (int64_t b = 0; b < count; ++b) {
            const memory::desc any({dim(depth), dim(blockWidth(b))}, Type::s8, Tag::any);
            packed.descs.push_back(
                b > 0 && blockWidth(b) == blockWidth(b - 1)
                    ? packed.descs.back()
                    : describe(true, kLayoutRows, depth, blockWidth(b), depth, any).weights_desc());
            offsets[static_cast<size_t>(b)] = total;
            total += (packed.descs.back().get_size() + kAlignment - 1) / kAlignment * kAlignment;
        }
        packed.storage = preparedStorage(total);
        packed.blocks.resize(static_cast<size_t>(count));
        populatePages(data.rawData(), data.byteCount());
        parallelFor(count, 1, [&](int64_t begin, int64_t end) {
            auto& stream = threadStream();
            for (int64_t b = begin; b < end; ++b) {
                const auto index = static_cast<size_t>(b);
                packed.blocks[index] =
                    memory(packed.descs[index], cpuEngine(), packed.storage.get() + offsets[index]);
                memory source(descs[index], cpuEngine(), const_cast<int8_t*>(w + b * width * depth));
                dnnl::reorder(source, packed.blocks[index]).execute(stream, source, packed.blocks[index]);
            }
            stream.wait();
        });
        packed.bytes = total;
        packedBytes.store(total);
        // The reordered copy replaces the weight's mapped pages; products of a few rows, which read
        // the weight's own rows, bring back the pages they read from the file.
        releaseResidentPages(data.rawData(), data.byteCount());
    });
    return packed;
}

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
PreparedProduct::WeightForm PreparedProduct::weightForm() const {
    const State& s = *state_;
    if (s.readsCompact())
        return s.compact.type == CompactBlockSource::Type::float16 ? WeightForm::float16 : WeightForm::int8;
    return s.integer8 ? WeightForm::integer8 : WeightForm::float32;
}
size_t PreparedProduct::bytes() const {
    return state_->bytes + state_->packedBytes.load();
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
    return integerProducts();
}

int PreparedProduct::activationSteps() {
    static const int steps = vnniProducts() ? 255 : 127;
    return steps;
}

bool PreparedProduct::worthPreparing(int64_t outputs, int64_t depth) {
    return preparingEnabled.load() && outputs >= 32 && depth >= 32 && outputs * depth >= 16384;
}

bool PreparedProduct::worthPreparing(int64_t outputs, int64_t depth, int64_t rows) {
    return worthPreparing(outputs, depth) ||
           (preparingEnabled.load() && outputs >= 32 && depth >= 32 && rows >= 16384);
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
    if (!integerProducts()) {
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
    if (integer8 && integerProducts() && !transposed && !scales.empty() && depth <= kLargestIntegerDepth) {
        // Held in place: nothing is made beside the weight's own int8 rows at load, and the load
        // does not read them; the first product of many rows reorders them (State::packedBlocks).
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
    const bool readable = (int8 || half) && expandingCompact.load();
    auto describeCompact = [&](State& state) {
        state.compactScales = scales;
        state.compact.type = half ? CompactBlockSource::Type::float16 : CompactBlockSource::Type::int8;
        state.compact.data = weight->data().rawData();
        state.compact.rowStride = transposed ? 1 : depth;
        state.compact.columnStride = transposed ? outputs : 1;
        state.compact.scales = state.compactScales.data();
        state.compact.roundToHalf = weight->outputType() == DataType::float16;
        state.bytes += state.compactScales.size() * sizeof(float);
    };
    if (readable && (int8 || !small)) {
        auto state = std::make_unique<State>();
        state->outputs = outputs;
        state->depth = depth;
        describeCompact(*state);
        if (describeExpandedBlocks(*state)) {
            state->compactWeight = std::move(weight);
            return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
        }
    }
    std::vector<float> plain(static_cast<size_t>(outputs * depth));
    weight->dequantizeRows(0, weight->rows(), plain.data());
    auto state = std::make_unique<State>();
    state->outputs = outputs;
    state->depth = depth;
    prepareBlocks(*state, Type::f32, plain.data(), sizeof(float), transposed ? 1 : depth,
                  transposed ? outputs : 1);
    // The widened copy serves products of many rows; products of a few read the compact weight,
    // whose pages come back from the file (or stay) when they do.
    if (readable) {
        describeCompact(*state);
        state->fewRowsWeight = weight;
    }
    releaseResidentPages(weight->data().rawData(), weight->data().byteCount());
    return std::shared_ptr<const PreparedProduct>(new PreparedProduct(std::move(state)));
}

}  // namespace platform::ml::program
