/*
 * Dequantises a compact weight a block of matrix rows at a time into a thread-local fp32 buffer
 * and hands each block to the caller's multiply callback. compactTileRows sizes the blocks from
 * OpenBLAS's thread count. forEachWeightTile walks the blocks in order on one buffer. The parallel
 * form splits the rows over the pool unless BLAS runs several threads. The callback must be done
 * with a tile before it returns, since the next block overwrites the same buffer.
 */
#include "platform/ml/program/kernels/CompactWeightTiles.hpp"

#include <cblas.h>

#include <algorithm>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/dsp/Blas.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

// The buffer grows and never shrinks, so each thread allocates only for its largest tile so far; a
// later, larger request reallocates it.
std::vector<float>& tileBuffer(int64_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < static_cast<size_t>(floats)) buffer.resize(static_cast<size_t>(floats));
    return buffer;
}

}  // namespace

int64_t compactTileRows(int64_t rowLength) {
    // OpenBLAS splits a product's rows among its threads: with a pool, a larger tile keeps each
    // thread's share near kCompactTileFloats and pays the per-call synchronisation less often.
    const int64_t threads = std::clamp<int64_t>(openblas_get_num_threads(), 1, kCompactTileMaxThreads);
    // For example, one thread and rows of 1024 floats give 262144 / 1024 = 256 rows per tile; rows
    // longer than kCompactTileFloats still get one row.
    return std::max<int64_t>(1, threads * kCompactTileFloats / std::max<int64_t>(1, rowLength));
}

void forEachWeightTile(const QuantizedWeight& weight, const WeightMatrix& matrix,
                       const std::function<void(int64_t, int64_t, const float*)>& multiply) {
    const int64_t total = matrix.rows, length = matrix.rowLength;
    if (total <= 0 || length <= 0) return;
    const int64_t rows = std::min(total, compactTileRows(length));
    float* const tile = tileBuffer(rows * length).data();
    for (int64_t first = 0; first < total; first += rows) {
        const int64_t count = std::min(rows, total - first);
        weight.dequantizeRange(matrix.offset + first * length, count * length, tile);
        multiply(first, count, tile);
    }
}

void forEachWeightTileInParallel(const QuantizedWeight& weight, const WeightMatrix& matrix,
                                 const std::function<void(int64_t, int64_t, const float*)>& multiply) {
    const int64_t total = matrix.rows, length = matrix.rowLength;
    if (total <= 0 || length <= 0) return;
    if (platform::dsp::blasThreadCount() > 1) {
        forEachWeightTile(weight, matrix, multiply);
        return;
    }
    // About two tiles per thread, in multiples of 16 rows (the width of OpenBLAS's micro-kernels),
    // never larger than a cache-sized tile.
    constexpr int64_t kAlignment = 16;
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    // For example, 1000 rows on 8 threads give ceil(1000 / 16) = 63, rounded up to 64, then capped
    // at the cache-sized tile and at the total.
    int64_t rows = (total + 2 * threads - 1) / (2 * threads);
    rows = (rows + kAlignment - 1) / kAlignment * kAlignment;
    rows = std::clamp<int64_t>(rows, 1, std::min(total, compactTileRows(length)));
    parallelFor(total, rows, [&](int64_t begin, int64_t end) {
        // Sized for this range alone (at most `rows` rows), since the loop below refills it one
        // tile at a time.
        float* const tile = tileBuffer(std::min(rows, end - begin) * length).data();
        for (int64_t first = begin; first < end; first += rows) {
            const int64_t count = std::min(rows, end - first);
            weight.dequantizeRange(matrix.offset + first * length, count * length, tile);
            multiply(first, count, tile);
        }
    });
}

}  // namespace platform::ml::program
