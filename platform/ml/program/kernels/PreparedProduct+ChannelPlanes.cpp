/*
 * Multiplies a weight W [outputs × depth] by channel planes X, whose columns are positions, into
 * Y, cutting the positions into column blocks that run on the thread pool. multiplyChannelPlanes
 * sizes the blocks and gets at most two matmul primitives from planePrimitiveFor: one of the full
 * width and one of the narrower tail. Each block wraps the caller's pointers in oneDNN memory,
 * runs on its thread's stream and scratch, and then applies bias, activation and residual to its
 * rows. The primitive cache is process-wide behind a mutex and is emptied whole once it is full.
 */
#include <algorithm>
#include <map>
#include <tuple>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

namespace platform::ml::program {

using namespace prepared;

namespace {

/// Positions per block of a product over channel planes: about two blocks per thread, a multiple of
/// the micro-kernel's width, no fewer than this.
constexpr int64_t kLeastPlanePositions = 256;

using PlaneKey = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>;

/// The matmul W [outputs × depth] · X [depth × width] → Y [outputs × width] with X's and Y's rows
/// `xStride` and `yStride` apart, by (outputs, depth, width, xStride, yStride); kept as primitiveFor's.
std::shared_ptr<const CachedPrimitive> planePrimitiveFor(int64_t outputs, int64_t depth, int64_t width,
                                                         int64_t xStride, int64_t yStride) {
    // The lock is held while a primitive is built, so two threads asking for the same key never
    // both build it.
    static std::mutex mutex;
    static std::map<PlaneKey, std::shared_ptr<const CachedPrimitive>> cache;
    const PlaneKey key{outputs, depth, width, xStride, yStride};
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    // Makes sure this thread's stream exists before the primitive is made; its first call also
    // holds OpenMP to one thread here.
    threadStream();
    const memory::desc src({dim(outputs), dim(depth)}, Type::f32, Tag::ab);
    // X's rows are xStride apart with contiguous columns, so a block of `width` columns is a
    // window into the full plane.
    const memory::desc weights({dim(depth), dim(width)}, Type::f32, memory::dims{dim(xStride), 1});
    const memory::desc dst({dim(outputs), dim(width)}, Type::f32, memory::dims{dim(yStride), 1});
    const dnnl::matmul::primitive_desc desc(dnnl::matmul::desc(src, weights, dst), userScratchpad(),
                                            cpuEngine());
    auto made = std::make_shared<const CachedPrimitive>(
        CachedPrimitive{dnnl::matmul(desc), desc.scratchpad_desc().get_size()});
    // Clearing drops only the cache's references: primitives already handed out stay alive in
    // their callers' shared_ptrs.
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
        // For example, 10000 positions on 8 threads gives ⌈10000/16⌉ = 625, rounded up to 640; 640
        // is above 256 and below 10000, so 16 blocks are made and the last holds 400.
        width = (positions + 2 * threads - 1) / (2 * threads);
        width =
            std::max(kLeastPlanePositions, (width + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
        // Few positions end as a single block: with 100 positions, 256 is cut back to 100.
        width = std::min(width, positions);
    }
    const int64_t blocks = (positions + width - 1) / width;
    // last is in (0, width], so tail differs from full only when the final block is narrower.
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
            // With no depth the product is all zeros, but the epilogue below still runs on those
            // zeros.
            if (depth == 0) {
                for (int64_t j = 0; j < outputs; ++j)
                    std::fill(out + j * yStride, out + j * yStride + count, 0.0f);
            } else {
                const auto& primitive = count == width ? full : tail;
                // The descriptors must match the dims the chosen primitive was built for, so they
                // use this block's count.
                const memory::desc srcDesc({dim(outputs), dim(depth)}, Type::f32, Tag::ab);
                const memory::desc weightsDesc({dim(depth), dim(count)}, Type::f32,
                                               memory::dims{dim(xStride), 1});
                const memory::desc dstDesc({dim(outputs), dim(count)}, Type::f32,
                                           memory::dims{dim(yStride), 1});
                // The handles need non-const pointers; W and X are only read as source and
                // weights.
                memory src(srcDesc, cpuEngine(), const_cast<float*>(w));
                memory weights(weightsDesc, cpuEngine(), const_cast<float*>(x + first));
                memory dst(dstDesc, cpuEngine(), out);
                // Sized from the primitive's query, reused by later calls on this thread, and only
                // ever grown.
                auto& scratch = threadScratch(primitive->scratchBytes);
                memory scratchpad(
                    memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))}, Type::u8, Tag::a),
                    cpuEngine(), scratch.data());
                auto& stream = threadStream();
                primitive->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                                   {DNNL_ARG_WEIGHTS, weights},
                                                   {DNNL_ARG_DST, dst},
                                                   {DNNL_ARG_SCRATCHPAD, scratchpad}});
                // The results must be complete before the epilogue reads them.
                stream.wait();
            }
            // The epilogue on each output row of the block while it is in cache.
            for (int64_t j = 0; j < outputs; ++j) {
                float* row = out + j * yStride;
                if (epilogue.bias != nullptr) {
                    const float b = epilogue.bias[j];
                    mapValues(row, row, count, [b](float v) { return v + b; });
                }
                // Bias comes first, then the activation, and the residual is added after the
                // activation.
                activate(epilogue.activation, row, count);
                if (epilogue.residual != nullptr) {
                    // The residual is read in Y's own layout: row stride yStride, offset by the
                    // block's first position.
                    const float* add = epilogue.residual + j * yStride + first;
                    zipValues(row, add, row, count, [](float v, float r) { return v + r; });
                }
            }
        }
    });
}

}  // namespace platform::ml::program
