#include "platform/dsp/Blas.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace platform::dsp {

namespace {

/// One thread unless the environment asks for more (see Blas.hpp), applied before the first product.
void applyThreadPolicy() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
            if (std::getenv(name) != nullptr) return;
        }
        openblas_set_num_threads(1);
    });
}

CBLAS_TRANSPOSE cblasTranspose(Transpose transpose) {
    return transpose == Transpose::none ? CblasNoTrans : CblasTrans;
}

int checkedSize(int64_t value, const char* function, const char* name) {
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string(function) + ": " + name +
                                    " out of range: " + std::to_string(value));
    }
    return static_cast<int>(value);
}

int checkedLeadingDimension(int64_t value, int64_t columns, const char* function, const char* name) {
    int checked = checkedSize(value, function, name);
    if (value < std::max<int64_t>(1, columns)) {
        throw std::invalid_argument(std::string(function) + ": " + name + " " + std::to_string(value) +
                                    " is shorter than a row of " + std::to_string(columns) + " values");
    }
    return checked;
}

int checkedIncrement(int64_t value, const char* function, const char* name) {
    if (value == 0 || value < -std::numeric_limits<int>::max() || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string(function) + ": " + name + " must be a non-zero int, got " +
                                    std::to_string(value));
    }
    return static_cast<int>(value);
}

struct GemmArguments {
    int m, n, k, lda, ldb, ldc;
};

GemmArguments checkGemm(const char* function, Transpose transA, Transpose transB, int64_t m, int64_t n,
                        int64_t k, int64_t lda, int64_t ldb, int64_t ldc) {
    GemmArguments arguments{};
    arguments.m = checkedSize(m, function, "m");
    arguments.n = checkedSize(n, function, "n");
    arguments.k = checkedSize(k, function, "k");
    arguments.lda = checkedLeadingDimension(lda, transA == Transpose::none ? k : m, function, "lda");
    arguments.ldb = checkedLeadingDimension(ldb, transB == Transpose::none ? n : k, function, "ldb");
    arguments.ldc = checkedLeadingDimension(ldc, n, function, "ldc");
    return arguments;
}

struct GemvArguments {
    int m, n, lda, incX, incY;
};

GemvArguments checkGemv(const char* function, int64_t m, int64_t n, int64_t lda, int64_t incX, int64_t incY) {
    GemvArguments arguments{};
    arguments.m = checkedSize(m, function, "m");
    arguments.n = checkedSize(n, function, "n");
    arguments.lda = checkedLeadingDimension(lda, n, function, "lda");
    arguments.incX = checkedIncrement(incX, function, "incX");
    arguments.incY = checkedIncrement(incY, function, "incY");
    return arguments;
}

}  // namespace

namespace {

/// The checked body of sgemm and dgemm around the library's `product`.
template <typename T, typename Product>
void gemm(const char* function, Product product, Transpose transA, Transpose transB, int64_t m, int64_t n,
          int64_t k, T alpha, const T* a, int64_t lda, const T* b, int64_t ldb, T beta, T* c, int64_t ldc) {
    applyThreadPolicy();
    auto args = checkGemm(function, transA, transB, m, n, k, lda, ldb, ldc);
    if (args.m == 0 || args.n == 0) return;
    product(CblasRowMajor, cblasTranspose(transA), cblasTranspose(transB), args.m, args.n, args.k, alpha, a,
            args.lda, b, args.ldb, beta, c, args.ldc);
}

/// The checked body of sgemv and dgemv around the library's `product`.
template <typename T, typename Product>
void gemv(const char* function, Product product, Transpose transA, int64_t m, int64_t n, T alpha, const T* a,
          int64_t lda, const T* x, int64_t incX, T beta, T* y, int64_t incY) {
    applyThreadPolicy();
    auto args = checkGemv(function, m, n, lda, incX, incY);
    if (args.m == 0 || args.n == 0) {
        // BLAS returns without touching y for an empty matrix; the product is
        // still defined (alpha * 0 + beta * y), so compute it here.
        const int64_t count = transA == Transpose::none ? m : n;
        for (int64_t i = 0; i < count; ++i) {
            T& value = y[i * std::abs(incY)];
            value = beta == T(0) ? T(0) : beta * value;
        }
        return;
    }
    product(CblasRowMajor, cblasTranspose(transA), args.m, args.n, alpha, a, args.lda, x, args.incX, beta, y,
            args.incY);
}

}  // namespace

void sgemm(Transpose transA, Transpose transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
           int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    gemm("sgemm", cblas_sgemm, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemm(Transpose transA, Transpose transB, int64_t m, int64_t n, int64_t k, double alpha, const double* a,
           int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc) {
    gemm("dgemm", cblas_dgemm, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemv(Transpose transA, int64_t m, int64_t n, float alpha, const float* a, int64_t lda, const float* x,
           int64_t incX, float beta, float* y, int64_t incY) {
    gemv("sgemv", cblas_sgemv, transA, m, n, alpha, a, lda, x, incX, beta, y, incY);
}

void dgemv(Transpose transA, int64_t m, int64_t n, double alpha, const double* a, int64_t lda,
           const double* x, int64_t incX, double beta, double* y, int64_t incY) {
    gemv("dgemv", cblas_dgemv, transA, m, n, alpha, a, lda, x, incX, beta, y, incY);
}

void setBlasThreadCount(int count) {
    applyThreadPolicy();
    openblas_set_num_threads(std::max(count, 1));
}

int blasThreadCount() {
    applyThreadPolicy();
    return openblas_get_num_threads();
}

}  // namespace platform::dsp
