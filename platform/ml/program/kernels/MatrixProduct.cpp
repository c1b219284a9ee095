#include "platform/ml/program/kernels/MatrixProduct.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/dsp/Blas.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Work below which a product is not split (about a tenth of a millisecond on one core), and the
/// least work of one block.
constexpr double kSplitFlops = 8.0e6;
constexpr double kBlockFlops = 4.0e6;
/// Block sizes are multiples of this (the width of OpenBLAS's sgemm micro-kernels).
constexpr int64_t kBlockAlignment = 16;
/// Products of up to this many rows are matrix–vector products, one sgemv per row: sgemm would
/// pack the whole of B on every call (a decoder step's product is almost all packing).
constexpr int64_t kVectorRows = 4;
/// Matrix–vector work above which the columns are split across the pool (the product is bound by
/// reading B, and several cores read faster than one).
constexpr double kVectorSplitFlops = 1.0e6;
/// Columns per parallel block of a matrix–vector product.
constexpr int64_t kVectorBlock = 256;

blasint blasSize(int64_t value) {
    if (value < 0 || value > INT_MAX)
        throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

/// c[row, begin:end] = alpha · a[row] · op(B)[:, begin:end] + beta · c for each of the m rows.
void sgemvColumns(bool transposeB, int64_t m, int64_t begin, int64_t end, int64_t k, float alpha,
                  const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                  int64_t ldc) {
    const blasint count = blasSize(end - begin);
    for (int64_t row = 0; row < m; ++row) {
        float* y = c + row * ldc + begin;
        if (beta == 0.0f) std::fill(y, y + (end - begin), 0.0f);  // BLAS may scale what is there by 0
        if (transposeB) {
            // B is [n, k]: rows begin..end are the columns wanted.
            cblas_sgemv(CblasRowMajor, CblasNoTrans, count, blasSize(k), alpha, b + begin * ldb,
                        blasSize(ldb), a + row * lda, 1, beta, y, 1);
        } else {
            cblas_sgemv(CblasRowMajor, CblasTrans, blasSize(k), count, alpha, b + begin, blasSize(ldb),
                        a + row * lda, 1, beta, y, 1);
        }
    }
}

void sgemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
           int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                blasSize(m), blasSize(n), blasSize(k), alpha, a, blasSize(lda), b, blasSize(ldb), beta, c,
                blasSize(ldc));
}

}  // namespace

void applyBlasThreadPolicy() {
    (void)platform::dsp::blasThreadCount();  // applies the policy on its first call
}

void multiplyMatrices(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha,
                      const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                      int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    // BLAS reads nothing when k is 0 and scales C by beta.
    const double flops = 2.0 * static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    if (m <= kVectorRows && !transposeA && k > 0) {
        if (flops < kVectorSplitFlops || platform::dsp::blasThreadCount() > 1 || threads == 1) {
            sgemvColumns(transposeB, m, 0, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        } else {
            parallelFor(n, kVectorBlock, [&](int64_t begin, int64_t end) {
                sgemvColumns(transposeB, m, begin, end, k, alpha, a, lda, b, ldb, beta, c, ldc);
            });
        }
        return;
    }
    if (flops < kSplitFlops || platform::dsp::blasThreadCount() > 1) {
        sgemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    // Split the longer side of C into about four blocks per thread, each worth at least kBlockFlops.
    const bool byColumns = n >= m;
    const int64_t length = byColumns ? n : m;
    const auto blocks = std::clamp<int64_t>(static_cast<int64_t>(flops / kBlockFlops), 1, 4 * threads);
    int64_t block = (length + blocks - 1) / blocks;
    block = std::min(length, (block + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
    parallelFor(length, block, [&](int64_t begin, int64_t end) {
        const int64_t count = end - begin;
        if (byColumns) {
            // Columns [begin, end) of op(B) and of C.
            const float* bBlock = transposeB ? b + begin * ldb : b + begin;
            sgemm(transposeA, transposeB, m, count, k, alpha, a, lda, bBlock, ldb, beta, c + begin, ldc);
        } else {
            // Rows [begin, end) of op(A) and of C.
            const float* aBlock = transposeA ? a + begin : a + begin * lda;
            sgemm(transposeA, transposeB, count, n, k, alpha, aBlock, lda, b, ldb, beta, c + begin * ldc,
                  ldc);
        }
    });
}

void multiplyMatrixBatch(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha,
                         const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                         int64_t ldc, std::span<const MatrixOffsets> batch) {
    if (batch.empty() || m <= 0 || n <= 0) return;
    auto entry = [&](const MatrixOffsets& at, int64_t firstRow, int64_t rows) {
        const float* aRows = a + at.a + (transposeA ? firstRow : firstRow * lda);
        multiplyMatrices(transposeA, transposeB, rows, n, k, alpha, aRows, lda, b + at.b, ldb, beta,
                         c + at.c + firstRow * ldc, ldc);
    };
    const auto count = static_cast<int64_t>(batch.size());
    const double flops = 2.0 * static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    if (count == 1 || flops * static_cast<double>(count) < kSplitFlops ||
        platform::dsp::blasThreadCount() > 1 || threads == 1) {
        // One entry may still be split by multiplyMatrices; small batches are not worth the pool.
        for (const MatrixOffsets& at : batch)
            entry(at, 0, m);
        return;
    }
    // Blocks of rows: about two chunks per thread over the whole batch, each worth at least
    // kBlockFlops and kBlockAlignment rows where the entry has them.
    const int64_t wanted = (2 * threads + count - 1) / count;
    const auto byWork = static_cast<int64_t>(flops / kBlockFlops);
    const int64_t blocks =
        std::clamp<int64_t>(std::min(wanted, byWork), 1, std::max<int64_t>(1, m / kBlockAlignment));
    const int64_t rowsPerBlock = (m + blocks - 1) / blocks;
    const int64_t blocksPerEntry = (m + rowsPerBlock - 1) / rowsPerBlock;
    parallelFor(count * blocksPerEntry, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t first = (task % blocksPerEntry) * rowsPerBlock;
            entry(batch[static_cast<size_t>(task / blocksPerEntry)], first,
                  std::min(rowsPerBlock, m - first));
        }
    });
}

}  // namespace platform::ml::program
