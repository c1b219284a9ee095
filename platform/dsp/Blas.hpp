#pragma once

#include <cstdint>

/// Matrix products: the stand-in for the platform's BLAS, over OpenBLAS.
///
/// All matrices are row-major. A matrix stored with `rows` x `columns` values
/// has a leading dimension (distance between the starts of two rows, in
/// elements) of at least max(1, columns). `Transpose::transposed` uses the
/// stored matrix transposed, as the BLAS `trans` flags do. Arguments that BLAS
/// would reject (negative sizes, short leading dimensions, zero increments,
/// sizes beyond 32-bit BLAS integers) throw `std::invalid_argument`. As in
/// BLAS, beta = 0 overwrites the output without reading it, and an empty
/// product (k = 0) scales the output by beta.
///
/// Threads: products run on the calling thread. Unless the environment sets
/// OPENBLAS_NUM_THREADS (or GOTO_NUM_THREADS / OMP_NUM_THREADS), the first call
/// into this file sets OpenBLAS's pool to one thread, process-wide. Measured on
/// this project's machines, OpenBLAS's own thresholds hand mid-sized products to
/// its pool at a heavy loss (sgemv 128 x 257, the mel filterbank's shape: 1.7 us
/// alone, 36 to 800 us with 8 threads; sgemm 96^3: 22 us against 130 to 270 us),
/// and only large products gain (sgemm 256^3 about 2x on an idle machine). The
/// toolkit gets its parallelism from running models and chunks concurrently; a
/// caller with large products and idle cores can raise the pool with
/// `setBlasThreadCount`. Call OpenBLAS through these functions, so the policy is
/// in force.
namespace platform::dsp {

enum class Transpose { none, transposed };

/// C (m x n) = alpha * op(A) * op(B) + beta * C, with op(A) m x k and op(B) k x n.
void sgemm(Transpose transA, Transpose transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
           int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc);
void dgemm(Transpose transA, Transpose transB, int64_t m, int64_t n, int64_t k, double alpha, const double* a,
           int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc);

/// y = alpha * op(A) * x + beta * y for the stored m x n matrix A: with `none`, x has n elements and y has
/// m; with `transposed`, x has m and y has n. Increments step through x and y (negative ones run backwards
/// from the far end, as in BLAS).
void sgemv(Transpose transA, int64_t m, int64_t n, float alpha, const float* a, int64_t lda, const float* x,
           int64_t incX, float beta, float* y, int64_t incY);
void dgemv(Transpose transA, int64_t m, int64_t n, double alpha, const double* a, int64_t lda,
           const double* x, int64_t incX, double beta, double* y, int64_t incY);

/// The number of threads OpenBLAS uses for one product (process-wide); counts below 1 are taken as 1.
void setBlasThreadCount(int count);
int blasThreadCount();

}  // namespace platform::dsp
