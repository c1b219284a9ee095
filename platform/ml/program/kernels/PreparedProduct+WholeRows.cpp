// Products of many rows through a small fp32 weight, cut by rows: each part of the rows is multiplied
// by every output at once, straight into the result's rows, and its epilogue runs on the thread that
// wrote them. Cut by blocks of outputs instead, each block's results would be gathered in a buffer of
// its thread and copied into the result's rows afterwards, the rows of x read again by every block,
// and the activation after the product would meet rows another thread wrote.
#include <algorithm>
#include <cmath>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

namespace platform::ml::program::prepared {

namespace {

/// Largest weight multiplied by whole rows (fp32 bytes): every part of the rows reads all of it, so it
/// must stay in the second-level cache of the core that multiplies a part.
constexpr int64_t kWholeRowsWeightBytes = int64_t{2} << 20;
/// Bytes of x's and y's rows that one part holds at most, so that its results are still in the core's
/// cache when the epilogue runs on them.
constexpr int64_t kWholeRowsPartBytes = int64_t{512} << 10;
/// Rows per part are a multiple of this (but for the last part).
constexpr int64_t kWholeRowsAlignment = 8;

/// The blocks' storage as one weight of every output, in the layout the matmul prefers for the whole
/// width, when the blocks laid side by side are that layout: the same inner blocks and strides, the
/// block width a multiple of the inner width (where there are several), and each block where the
/// whole layout has its first column. An empty memory otherwise.
dnnl::memory wholeWeight(const PreparedProduct::State& s) {
    if (s.integer8 || s.expands() || s.plainWeights || s.blocks.empty() || s.depth == 0 || !s.storage)
        return {};
    const memory::desc any({dim(s.depth), dim(s.outputs)}, Type::f32, Tag::any);
    const memory::desc src({dim(kLayoutRows), dim(s.depth)}, Type::f32, Tag::ab);
    const memory::desc dst({dim(kLayoutRows), dim(s.outputs)}, Type::f32, Tag::ab);
    const dnnl::matmul::primitive_desc described(dnnl::matmul::desc(src, any, dst), userScratchpad(),
                                                 cpuEngine());
    const memory::desc desc = described.weights_desc();
    const dnnl_memory_desc_t& whole = desc.data;
    if (whole.format_kind != dnnl_blocked || whole.ndims != 2 || whole.offset0 != 0 ||
        whole.data_type != dnnl_f32)
        return {};
    const auto& layout = whole.format_desc.blocking;
    int64_t innerWidth = 1;
    for (int k = 0; k < layout.inner_nblks; ++k)
        if (layout.inner_idxs[k] == 1) innerWidth *= layout.inner_blks[k];
    if (s.blockCount() > 1 && s.width % innerWidth != 0) return {};
    const auto* base = static_cast<const std::byte*>(s.blocks[0].get_data_handle());
    for (int64_t b = 0; b < s.blockCount(); ++b) {
        const dnnl_memory_desc_t& block = s.descs[static_cast<size_t>(b)].data;
        const auto& blocking = block.format_desc.blocking;
        if (block.format_kind != dnnl_blocked || block.ndims != 2 || block.offset0 != 0 ||
            block.data_type != dnnl_f32 || block.padded_dims[0] != whole.padded_dims[0] ||
            blocking.strides[0] != layout.strides[0] || blocking.strides[1] != layout.strides[1] ||
            blocking.inner_nblks != layout.inner_nblks)
            return {};
        for (int k = 0; k < layout.inner_nblks; ++k)
            if (blocking.inner_blks[k] != layout.inner_blks[k] ||
                blocking.inner_idxs[k] != layout.inner_idxs[k])
                return {};
        const auto offset = static_cast<size_t>(b * s.width / innerWidth * layout.strides[1]) * sizeof(float);
        if (static_cast<const std::byte*>(s.blocks[static_cast<size_t>(b)].get_data_handle()) !=
            base + offset)
            return {};
    }
    // The whole layout ends where the last block does (its padding included).
    const auto* lastBlock = static_cast<const std::byte*>(s.blocks.back().get_data_handle());
    if (base + desc.get_size() != lastBlock + s.descs.back().get_size()) return {};
    return dnnl::memory(desc, cpuEngine(), const_cast<std::byte*>(base));
}

}  // namespace

/// Parts that stay in cache, kJobsPerThread for each thread where the rows allow, each worth a parallel
/// chunk of its own. On one thread all rows go through in one call, as a single block's product did: cut
/// into parts, the matmul's kernel runs about an eighth more instructions.
int64_t wholeRowParts(int64_t rows, int64_t outputs, int64_t depth, int64_t threads) {
    if (threads <= 1) return 1;
    const int64_t rowBytes = (depth + outputs) * static_cast<int64_t>(sizeof(float));
    const int64_t cachedRows = std::max<int64_t>(kWholeRowsAlignment, kWholeRowsPartBytes / rowBytes);
    const double rowFlops = 2.0 * static_cast<double>(outputs) * static_cast<double>(depth);
    const auto leastRows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(kChunkFlops / rowFlops)));
    return std::max({(rows + cachedRows - 1) / cachedRows,
                     std::min(kJobsPerThread * threads, rows / leastRows), int64_t{1}});
}

bool multiplyWholeRows(const PreparedProduct::State& s, const float* x, int64_t rows, int64_t xRowStride,
                       float* y, const ProductEpilogue& epilogue) {
    if (s.integer8 || s.expands() || s.plainWeights || s.depth == 0 || rows <= 0 ||
        (epilogue.residual != nullptr && epilogue.residual == y))
        return false;
    // Every part reads the whole weight: worth it for a weight no larger than x, which cut by blocks
    // of outputs would be read again by every block.
    const int64_t weightBytes = s.outputs * s.depth * static_cast<int64_t>(sizeof(float));
    if (weightBytes > kWholeRowsWeightBytes ||
        weightBytes > rows * s.depth * static_cast<int64_t>(sizeof(float)))
        return false;
    std::call_once(s.wholeOnce, [&] { s.whole = wholeWeight(s); });
    if (s.whole.get(true) == nullptr) return false;

    int64_t parts = wholeRowParts(rows, s.outputs, s.depth,
                                  static_cast<int64_t>(concurrency::ThreadPool::processThreadCount()));
    int64_t partRows = (rows + parts - 1) / parts;
    partRows =
        std::min(rows, (partRows + kWholeRowsAlignment - 1) / kWholeRowsAlignment * kWholeRowsAlignment);
    parts = (rows + partRows - 1) / partRows;
    const int64_t lastRows = rows - (parts - 1) * partRows;

    const memory::desc& weights = s.whole.get_desc();
    const auto primitive = primitiveFor(false, partRows, s.depth, s.outputs, xRowStride, weights);
    const auto lastPrimitive = lastRows == partRows
                                   ? primitive
                                   : primitiveFor(false, lastRows, s.depth, s.outputs, xRowStride, weights);
    const bool plainEpilogue = epilogue.bias == nullptr && epilogue.activation == ProductActivation::none &&
                               epilogue.residual == nullptr;
    auto runPart = [&](int64_t part) {
        const int64_t first = part * partRows;
        const int64_t count = part == parts - 1 ? lastRows : partRows;
        const auto& chosen = part == parts - 1 ? lastPrimitive : primitive;
        auto& stream = threadStream();
        const memory::desc srcDesc({dim(count), dim(s.depth)}, Type::f32, memory::dims{dim(xRowStride), 1});
        const memory::desc dstDesc({dim(count), dim(s.outputs)}, Type::f32, Tag::ab);
        memory src(srcDesc, cpuEngine(), const_cast<float*>(x + first * xRowStride));
        memory dst(dstDesc, cpuEngine(), y + first * s.outputs);
        auto& scratch = threadScratch(chosen->scratchBytes);
        memory scratchpad(memory::desc({dim(static_cast<int64_t>(chosen->scratchBytes))}, Type::u8, Tag::a),
                          cpuEngine(), scratch.data());
        chosen->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                        {DNNL_ARG_WEIGHTS, s.whole},
                                        {DNNL_ARG_DST, dst},
                                        {DNNL_ARG_SCRATCHPAD, scratchpad}});
        stream.wait();
        if (plainEpilogue) return;
        for (int64_t m = first; m < first + count; ++m) {
            float* row = y + m * s.outputs;
            if (epilogue.bias != nullptr)
                for (int64_t j = 0; j < s.outputs; ++j)
                    row[j] += epilogue.bias[j];
            activate(epilogue.activation, row, s.outputs);
            if (epilogue.residual != nullptr) {
                const float* add = epilogue.residual + m * s.outputs;
                for (int64_t j = 0; j < s.outputs; ++j)
                    row[j] += add[j];
            }
        }
    };
    parallelFor(parts, 1, [&](int64_t begin, int64_t end) {
        for (int64_t part = begin; part < end; ++part)
            runPart(part);
    });
    return true;
}

}  // namespace platform::ml::program::prepared
