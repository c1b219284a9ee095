#pragma once

#include <cstdint>
#include <span>

/// Row-major fp32 matrix products for the kernels, under the interpreter's thread policy. Products
/// with a constant weight of some size run on oneDNN instead (PreparedProduct.hpp, same policy);
/// these are the others (activations times activations, tiny or compact weights). Products of up
/// to four rows are matrix–vector products: one sgemv per row, columns split across the pool when
/// large (sgemm would pack all of B on every call).
///
/// Thread policy for products: OpenBLAS runs single-threaded (the process-wide policy of
/// platform/dsp/Blas.hpp, applied by `applyBlasThreadPolicy` when the kernel table is built and
/// before any product here), and a large product is split into blocks of output columns (or
/// rows, whichever is longer) computed in parallel on the shared pool through `parallelFor`,
/// each block one single-threaded sgemm. Reasons, measured on the encoder benchmark
/// (bench/ml/EncoderBenchmarks.cpp) on a shared 8-core machine: OpenBLAS's own pool
/// busy-waits (sched_yield) around every call and stalls a whole product when one of its
/// threads is descheduled, so its 8 threads ran the encoder slower than one thread did; two
/// thread pools (OpenBLAS's and ours, which runs the elementwise kernels and the weight
/// dequantisation) competing for the same cores make it worse. The pool's chunks are taken
/// dynamically by whichever thread is free (the caller included), so a busy machine slows a
/// product down gracefully, a product called from a pool worker (a prediction run on the pool)
/// cannot deadlock, and concurrent predictions share the cores instead of multiplying threads.
/// The number of threads products and parallel loops keep busy (the caller included) is
/// `ThreadPool::processThreadCount()`: TESSAPHONE_THREADS, else the process's CPU affinity.
/// When the environment or a caller raised OpenBLAS's thread count (OPENBLAS_NUM_THREADS,
/// `platform::dsp::setBlasThreadCount`), products are handed to OpenBLAS whole.
namespace platform::ml::program {

/// Applies the process-wide OpenBLAS thread policy (once; later calls do nothing).
void applyBlasThreadPolicy();

/// C (m × n) = alpha · op(A) · op(B) + beta · C for row-major matrices, op(A) m × k and
/// op(B) k × n, with leading dimensions lda, ldb, ldc (as cblas_sgemm). Throws
/// ProgramError::executionFailed when a size exceeds what BLAS takes.
void multiplyMatrices(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha,
                      const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                      int64_t ldc);

/// Where one product of a batch reads and writes: offsets in floats of its A, B and C.
struct MatrixOffsets {
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
};

/// `multiplyMatrices` for each entry of `batch` (all of one size and leading dimensions), e.g. the
/// heads of an attention: the entries, and blocks of rows of each when there are fewer entries than
/// threads, run in parallel on the pool, each block one single-threaded product. The outputs of the
/// entries must not overlap.
void multiplyMatrixBatch(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha,
                         const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                         int64_t ldc, std::span<const MatrixOffsets> batch);

}  // namespace platform::ml::program
