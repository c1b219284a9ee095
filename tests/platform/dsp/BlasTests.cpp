/*
 * Checks the float and double GEMM and GEMV wrappers against a plain double-precision evaluation
 * of the BLAS definitions on row-major matrices. The cases cover padded leading dimensions, both
 * transposes, negative and non-unit strides, and an empty inner dimension. The random inputs use
 * fixed seeds, so each run sees the same numbers. Further tests check that a zero beta overwrites
 * NaNs already in the output, that bad shapes, strides or sizes throw std::invalid_argument, and
 * how the thread count defaults and is set.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/dsp/Blas.hpp"

namespace platform::dsp {
namespace {

template <typename T>
std::vector<T> randomValues(size_t count, unsigned seed) {
    // A fixed seed makes the values repeatable. The callers pass a different seed for each operand
    // so that A, B and C do not share values.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<T> distribution(-1, 1);
    std::vector<T> values(count);
    for (auto& value : values)
        value = distribution(generator);
    return values;
}

/// Element (row, column) of op(M) for a row-major M with leading dimension ld.
template <typename T>
double element(const std::vector<T>& m, int64_t ld, Transpose transpose, int64_t row, int64_t column) {
    // With transposition, element (row, column) of op(M) is M's element (column, row), so the two
    // indices swap in the row-major offset.
    return transpose == Transpose::none ? m[static_cast<size_t>(row * ld + column)]
                                        : m[static_cast<size_t>(column * ld + row)];
}

struct GemmCase {
    Transpose transA, transB;
    int64_t m, n, k;
    int64_t ldaExtra, ldbExtra, ldcExtra;  // padding beyond the row length
    double alpha, beta;
};

// The cases cover every transpose pair, padding of each leading dimension, and alpha and beta that
// are negative, fractional, one or zero.
const GemmCase gemmCases[] = {
    {Transpose::none, Transpose::none, 4, 5, 3, 0, 0, 0, 1.0, 0.0},
    {Transpose::transposed, Transpose::none, 7, 3, 6, 2, 0, 1, 0.5, 1.0},
    {Transpose::none, Transpose::transposed, 2, 9, 4, 0, 3, 0, -1.0, 0.25},
    {Transpose::transposed, Transpose::transposed, 5, 4, 8, 1, 1, 2, 2.0, -0.5},
    {Transpose::none, Transpose::none, 70, 65, 80, 3, 0, 5, 1.0, 0.0},  // large enough for blocked kernels
    {Transpose::none, Transpose::none, 3, 4, 0, 0, 0, 0, 1.0, 0.5},     // empty product: C = beta C
};

template <typename T, typename Gemm>
void checkGemm(Gemm gemm, double tolerance) {
    for (const auto& c : gemmCases) {
        SCOPED_TRACE("m " + std::to_string(c.m) + " n " + std::to_string(c.n) + " k " + std::to_string(c.k) +
                     " transA " + std::to_string(c.transA == Transpose::transposed) + " transB " +
                     std::to_string(c.transB == Transpose::transposed));
        // The stored shape of A is m x k, or k x m when transposed. In the second case (A
        // transposed, m 7, k 6), A is stored as 6 x 7 with lda = 7 + 2 = 9.
        const int64_t aRows = c.transA == Transpose::none ? c.m : c.k;
        const int64_t aColumns = c.transA == Transpose::none ? c.k : c.m;
        const int64_t bRows = c.transB == Transpose::none ? c.k : c.n;
        const int64_t bColumns = c.transB == Transpose::none ? c.n : c.k;
        // A leading dimension must be at least 1 even when the stored rows are empty. In the k = 0
        // case, A is 3 x 0 and lda is 1.
        const int64_t lda = std::max<int64_t>(aColumns, 1) + c.ldaExtra;
        const int64_t ldb = std::max<int64_t>(bColumns, 1) + c.ldbExtra;
        const int64_t ldc = c.n + c.ldcExtra;
        // At least one row is allocated, so each pointer has storage even when k = 0. There, B
        // gets 1 x 4 elements.
        const auto a = randomValues<T>(static_cast<size_t>(std::max<int64_t>(aRows, 1) * lda), 1);
        const auto b = randomValues<T>(static_cast<size_t>(std::max<int64_t>(bRows, 1) * ldb), 2);
        // C starts random rather than zero, so the effect of beta shows and the padding has values
        // to compare.
        auto cMatrix = randomValues<T>(static_cast<size_t>(c.m * ldc), 3);
        const auto original = cMatrix;

        gemm(c.transA, c.transB, c.m, c.n, c.k, static_cast<T>(c.alpha), a.data(), lda, b.data(), ldb,
             static_cast<T>(c.beta), cMatrix.data(), ldc);

        for (int64_t i = 0; i < c.m; ++i) {
            // The loop runs over the whole ldc so that the padding columns are checked as well.
            for (int64_t j = 0; j < ldc; ++j) {
                const size_t index = static_cast<size_t>(i * ldc + j);
                if (j >= c.n) {
                    EXPECT_EQ(cMatrix[index], original[index]) << "padding of C changed at " << i << "," << j;
                    continue;
                }
                double product = 0;
                for (int64_t p = 0; p < c.k; ++p) {
                    product += element(a, lda, c.transA, i, p) * element(b, ldb, c.transB, p, j);
                }
                // This is the BLAS definition C = alpha op(A) op(B) + beta C, using the C saved
                // before the call.
                const double expected = c.alpha * product + c.beta * original[index];
                EXPECT_NEAR(cMatrix[index], expected, tolerance) << i << "," << j;
            }
        }
    }
}

TEST(BlasTest, GemmMatchesTheDefinition) {
    // The float tolerance is looser to match single-precision rounding over up to 80 terms.
    checkGemm<float>(sgemm, 1e-4);
    checkGemm<double>(dgemm, 1e-12);
}

struct GemvCase {
    Transpose trans;
    int64_t m, n, ldaExtra, incX, incY;
    double alpha, beta;
};

// op(A) is m x n unless transposed; when transposed it is n x m, and x and y swap lengths.
const GemvCase gemvCases[] = {
    {Transpose::none, 4, 6, 0, 1, 1, 1.0, 0.0},
    {Transpose::transposed, 4, 6, 2, 1, 1, 0.5, 2.0},
    {Transpose::none, 5, 3, 1, 2, 3, -1.0, 1.0},
    {Transpose::transposed, 3, 7, 0, -1, 2, 1.0, -1.0},  // x taken from its far end
    {Transpose::none, 128, 257, 0, 1, 1, 1.0, 0.0},      // the mel filterbank's shape
};

/// Element i of a BLAS vector of `count` elements with increment inc.
template <typename T>
T& blasElement(std::vector<T>& v, int64_t inc, int64_t count, int64_t i) {
    // With a negative increment, BLAS walks the vector from its far end, so element i sits at
    // (count - 1 - i) * |inc|. With incX -1 and 3 elements, element 0 is at index 2.
    return v[static_cast<size_t>((inc > 0 ? i : count - 1 - i) * std::abs(inc))];
}

template <typename T, typename Gemv>
void checkGemv(Gemv gemv, double tolerance) {
    for (const auto& c : gemvCases) {
        SCOPED_TRACE("m " + std::to_string(c.m) + " n " + std::to_string(c.n) + " transposed " +
                     std::to_string(c.trans == Transpose::transposed) + " incX " + std::to_string(c.incX));
        const int64_t lda = c.n + c.ldaExtra;
        // With the transpose, x has m elements and y has n; in the fourth case that is 3 and 7.
        const int64_t xCount = c.trans == Transpose::none ? c.n : c.m;
        const int64_t yCount = c.trans == Transpose::none ? c.m : c.n;
        const auto a = randomValues<T>(static_cast<size_t>(c.m * lda), 4);
        // Each vector is sized count * |inc|, which leaves |inc| - 1 unused slots after each
        // element.
        auto x = randomValues<T>(static_cast<size_t>(xCount * std::abs(c.incX)), 5);
        auto y = randomValues<T>(static_cast<size_t>(yCount * std::abs(c.incY)), 6);
        const auto original = y;

        gemv(c.trans, c.m, c.n, static_cast<T>(c.alpha), a.data(), lda, x.data(), c.incX,
             static_cast<T>(c.beta), y.data(), c.incY);

        // A non-const copy is made because blasElement takes a mutable reference.
        auto originalCopy = original;
        for (int64_t i = 0; i < yCount; ++i) {
            double product = 0;
            for (int64_t p = 0; p < xCount; ++p) {
                product += element(a, lda, c.trans, i, p) * blasElement(x, c.incX, xCount, p);
            }
            const double expected = c.alpha * product + c.beta * blasElement(originalCopy, c.incY, yCount, i);
            EXPECT_NEAR(blasElement(y, c.incY, yCount, i), expected, tolerance) << i;
        }
        // Elements between the strided ones are left alone.
        for (size_t i = 0; i < y.size(); ++i) {
            // Only slots off the stride are checked, so with incY 1 this loop checks nothing.
            if (i % static_cast<size_t>(std::abs(c.incY)) != 0) {
                EXPECT_EQ(y[i], original[i]) << i;
            }
        }
    }
}

TEST(BlasTest, GemvMatchesTheDefinition) {
    checkGemv<float>(sgemv, 1e-4);
    checkGemv<double>(dgemv, 1e-12);
}

TEST(BlasTest, ZeroBetaOverwritesWithoutReadingTheOutput) {
    // Row-major A is [[1,2],[3,4]], and A times [1,1] gives [3,7]. Since 0 * NaN is NaN, exact
    // results show y was never read.
    const float a[] = {1, 2, 3, 4};
    const float x[] = {1, 1};
    float y[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    sgemv(Transpose::none, 2, 2, 1.0f, a, 2, x, 1, 0.0f, y, 1);
    EXPECT_EQ(y[0], 3.0f);
    EXPECT_EQ(y[1], 7.0f);

    float c[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    // A * A is [[7,10],[15,22]]; the corners 7 and 22 must come out exact despite the NaNs in c.
    sgemm(Transpose::none, Transpose::none, 2, 2, 2, 1.0f, a, 2, a, 2, 0.0f, c, 2);
    EXPECT_EQ(c[0], 7.0f);
    EXPECT_EQ(c[3], 22.0f);

    // An empty matrix still defines y = beta y.
    float z[] = {std::numeric_limits<float>::quiet_NaN(), 4.0f};
    // Transposed with m = 0, op(A) is 2 x 0. y therefore has 2 elements, the product is empty, and
    // beta 0 sets both to zero, the NaN included.
    sgemv(Transpose::transposed, 0, 2, 1.0f, a, 2, x, 1, 0.0f, z, 1);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(z[1], 0.0f);
}

TEST(BlasTest, RejectsArgumentsBlasWouldRefuse) {
    std::vector<float> buffer(64, 1.0f);
    float* p = buffer.data();
    // A negative m.
    EXPECT_THROW(sgemm(Transpose::none, Transpose::none, -1, 2, 2, 1, p, 2, p, 2, 0, p, 2),
                 std::invalid_argument);
    // A is 2 x 3 here, so lda must be at least 3.
    EXPECT_THROW(sgemm(Transpose::none, Transpose::none, 2, 2, 3, 1, p, 2, p, 2, 0, p, 2),
                 std::invalid_argument);
    EXPECT_THROW(sgemm(Transpose::transposed, Transpose::none, 3, 2, 2, 1, p, 2, p, 2, 0, p, 2),
                 std::invalid_argument);  // A stored 2 x 3 needs lda >= 3
    // A and B fit, but C is 2 x 3, so ldc 2 is too small.
    EXPECT_THROW(sgemm(Transpose::none, Transpose::none, 2, 3, 2, 1, p, 2, p, 3, 0, p, 2),
                 std::invalid_argument);
    // A is 2 x 3, so lda must be at least 3.
    EXPECT_THROW(sgemv(Transpose::none, 2, 3, 1, p, 2, p, 1, 0, p, 1), std::invalid_argument);
    // A zero x increment.
    EXPECT_THROW(sgemv(Transpose::none, 2, 2, 1, p, 2, p, 0, 0, p, 1), std::invalid_argument);
    // A zero y increment.
    EXPECT_THROW(sgemv(Transpose::none, 2, 2, 1, p, 2, p, 1, 0, p, 0), std::invalid_argument);
    // An m of 2^32 does not fit in 32 bits.
    EXPECT_THROW(sgemm(Transpose::none, Transpose::none, int64_t{1} << 32, 1, 1, 1, p, 1, p, 1, 0, p, 1),
                 std::invalid_argument);
}

TEST(BlasTest, OneThreadUnlessTheEnvironmentAsksAndAdjustable) {
    const int original = blasThreadCount();
    // The one-thread default is checked only when none of the three thread-count environment
    // variables is set.
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("GOTO_NUM_THREADS") &&
        !std::getenv("OMP_NUM_THREADS")) {
        EXPECT_EQ(original, 1);
    }
    setBlasThreadCount(1);
    EXPECT_EQ(blasThreadCount(), 1);
    // Setting 0 leaves a count of 1.
    setBlasThreadCount(0);
    EXPECT_EQ(blasThreadCount(), 1);
    // Restores the starting count so later tests run with the count they began with.
    setBlasThreadCount(original);
    EXPECT_EQ(blasThreadCount(), original);
}

}  // namespace
}  // namespace platform::dsp
