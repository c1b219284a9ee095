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
/// Threads: OpenBLAS's own policy is kept. It runs small products on the
/// calling thread (in this version, products below about 64^3 multiply-adds and
/// the short matrix-vector products of the front ends) and spreads large
/// ones over its pool, whose size is the OPENBLAS_NUM_THREADS environment
/// variable or the processor count. Callers that already run one product per
/// core (parallel decoders) can lower it with `setBlasThreadCount`; it is a
/// process-wide setting.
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

/// The size of OpenBLAS's thread pool (process-wide); counts below 1 are taken as 1.
void setBlasThreadCount(int count);
int blasThreadCount();

}  // namespace platform::dsp
