/*
 * Implements the vector operations as indexed loops over raw pointers, and each checked operation
 * compares span sizes through requireSameSize before it writes anything. The reductions split the
 * input into blocks of `lanes` elements that feed eight separate accumulators, then add the
 * leftover tail and last the eight partials, which gives the vectoriser independent chains. The
 * half-precision conversions ask hasF16C, which caches its answer after the first call. They then
 * run either the AVX/F16C kernels, which convert eight values per instruction, or a scalar loop
 * over Float16's own conversions.
 */
#include "platform/dsp/VectorOps.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

// The element-wise loops carry `#pragma GCC ivdep`: their contract allows an
// output equal to an input but no partial overlap, so no iteration depends on
// another and the vectoriser needs no run-time alias checks.

namespace platform::dsp {

namespace {

// Kept cold and out of line so that building the string stays off the hot path of every checked
// call. The message reads, for example, "platform::dsp::multiply: size mismatch (4 and 5)".
[[noreturn, gnu::cold, gnu::noinline]] void throwSizeMismatch(const char* function, size_t expected,
                                                              size_t actual) {
    throw std::invalid_argument(std::string("platform::dsp::") + function + ": size mismatch (" +
                                std::to_string(expected) + " and " + std::to_string(actual) + ")");
}

// Every caller runs its checks before its loop, so a throwing call leaves the output untouched.
inline void requireSameSize(const char* function, size_t expected, size_t actual) {
    if (expected != actual) [[unlikely]]
        throwSizeMismatch(function, expected, actual);
}

// Half-precision conversions with the F16C instructions, chosen at run time.
bool hasF16C() noexcept {
    // F16C is read from CPUID leaf 1 (clang's __builtin_cpu_supports does not know "f16c").
    static const bool supported = [] {
        // Runs once, inside the initialiser of the function-local static, and the language makes
        // that initialisation thread-safe; later calls only read the cached result.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Requires both the F16C bit of ECX and AVX, because the kernels use 256-bit AVX loads and
        // stores around the conversions. __get_cpuid returns 0 when leaf 1 is unavailable, which
        // counts as unsupported.
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0 &&
               __builtin_cpu_supports("avx");
    }();
    return supported;
}

// Compiled for AVX and F16C whatever the build's baseline is, so it may run only after hasF16C()
// returns true. Each step converts eight halves (16 bytes) with unaligned loads. For count 20, two
// vector steps cover 16 values and the scalar tail covers the last 4.
[[gnu::target("avx,f16c")]] void widenF16C(const Float16* in, float* out, size_t count) noexcept {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i)
        out[i] = static_cast<float>(in[i]);
}

[[gnu::target("avx,f16c")]] void narrowF16C(const float* in, Float16* out, size_t count) noexcept {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The immediate selects round to nearest even and suppresses floating-point exceptions.
        // Values past the last multiple of eight go through Float16's own conversion in the tail
        // loop.
        __m128i half =
            _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), half);
    }
    for (; i < count; ++i)
        out[i] = static_cast<Float16>(in[i]);
}

// Number of independent partial accumulators in the reductions below. The blocks cover a multiple
// of it, and the remainder runs as a scalar tail.
constexpr size_t lanes = 8;

}  // namespace

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSameSize("multiply", a.size(), b.size());
    requireSameSize("multiply", a.size(), out.size());
    const float* x = a.data();
    const float* y = b.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] * y[i];
}

void add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSameSize("add", a.size(), b.size());
    requireSameSize("add", a.size(), out.size());
    const float* x = a.data();
    const float* y = b.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] + y[i];
}

void subtract(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSameSize("subtract", a.size(), b.size());
    requireSameSize("subtract", a.size(), out.size());
    const float* x = a.data();
    const float* y = b.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] - y[i];
}

void scale(std::span<const float> a, float scalar, std::span<float> out) {
    requireSameSize("scale", a.size(), out.size());
    const float* x = a.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] * scalar;
}

void addScalar(std::span<const float> a, float scalar, std::span<float> out) {
    requireSameSize("addScalar", a.size(), out.size());
    const float* x = a.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] + scalar;
}

void square(std::span<const float> a, std::span<float> out) {
    requireSameSize("square", a.size(), out.size());
    const float* x = a.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[i] * x[i];
}

void clip(std::span<const float> a, float low, float high, std::span<float> out) {
    requireSameSize("clip", a.size(), out.size());
    const float* x = a.data();
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i) {
        const float v = x[i];
        // NaN fails both comparisons and passes through unchanged. `low` is tested first, so it
        // decides the result for any value below it.
        z[i] = v < low ? low : (v > high ? high : v);
    }
}

void naturalLog(std::span<const float> a, std::span<float> out) {
    requireSameSize("naturalLog", a.size(), out.size());
    // std::log and std::exp pick their float overloads for a float argument, so each element stays
    // in single precision.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = std::log(a[i]);
}

void exponential(std::span<const float> a, std::span<float> out) {
    requireSameSize("exponential", a.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = std::exp(a[i]);
}

void squaredMagnitude(std::span<const std::complex<float>> a, std::span<float> out) {
    requireSameSize("squaredMagnitude", a.size(), out.size());
    // std::complex<float> is guaranteed to be laid out as two adjacent floats (real, then
    // imaginary), so element i's parts sit at 2i and 2i+1. For 3+4i the output is 25.
    const float* x = reinterpret_cast<const float*>(a.data());
    float* z = out.data();
#pragma GCC ivdep
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1];
}

// There is only one span, so no size check is needed, and an empty span writes nothing.
void fill(std::span<float> out, float value) {
    float* z = out.data();
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = value;
}

void copy(std::span<const float> source, std::span<float> destination) {
    requireSameSize("copy", source.size(), destination.size());
    const float* x = source.data();
    float* z = destination.data();
#pragma GCC ivdep
    for (size_t i = 0; i < destination.size(); ++i)
        z[i] = x[i];
}

void copyStrided(const float* source, int64_t sourceStride, float* destination, int64_t destinationStride,
                 int64_t count) {
    // Unit strides take a contiguous loop the vectoriser can handle. Any other stride uses the
    // general indexed form; stride -1, for example, reads source[0], source[-1], and so on.
    if (sourceStride == 1 && destinationStride == 1) {
#pragma GCC ivdep
        for (int64_t i = 0; i < count; ++i)
            destination[i] = source[i];
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        destination[i * destinationStride] = source[i * sourceStride];
}

void convertInt16ToFloat(std::span<const int16_t> in, float scale, std::span<float> out) {
    requireSameSize("convertInt16ToFloat", in.size(), out.size());
    const int16_t* x = in.data();
    float* z = out.data();
#pragma GCC ivdep
    // The value is converted before it is scaled: -32768 with scale 1/32768 gives exactly -1.
    for (size_t i = 0; i < out.size(); ++i)
        z[i] = static_cast<float>(x[i]) * scale;
}

void convertFloat16ToFloat(std::span<const Float16> in, std::span<float> out) {
    requireSameSize("convertFloat16ToFloat", in.size(), out.size());
    // The dispatch is decided on every call, but after its first use hasF16C only reads a cached
    // flag.
    if (hasF16C()) {
        widenF16C(in.data(), out.data(), out.size());
        return;
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(in[i]);
}

void convertFloatToFloat16(std::span<const float> in, std::span<Float16> out) {
    requireSameSize("convertFloatToFloat16", in.size(), out.size());
    if (hasF16C()) {
        narrowF16C(in.data(), out.data(), out.size());
        return;
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<Float16>(in[i]);
}

namespace {

// For 19 values, blocked is 16: two passes fill the eight double partials, the tail adds
// x[16..18], and then the partials join. Each float converts to double exactly, and the caller's
// narrowing to float is the only single-precision rounding.
double sumDouble(std::span<const float> a) {
    double partial[lanes] = {};
    const float* x = a.data();
    // An empty span gives blocked 0, so both loops are skipped and the result is 0.
    const size_t blocked = a.size() - a.size() % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j)
            partial[j] += x[i + j];
    }
    double total = 0;
    for (size_t i = blocked; i < a.size(); ++i)
        total += x[i];
    for (double value : partial)
        total += value;
    return total;
}

// Squares are formed in double, so squaring a float around 1e20 does not overflow to infinity
// before it is accumulated.
double sumOfSquaresDouble(std::span<const float> a) {
    double partial[lanes] = {};
    const float* x = a.data();
    const size_t blocked = a.size() - a.size() % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j) {
            const double v = x[i + j];
            partial[j] += v * v;
        }
    }
    double total = 0;
    for (size_t i = blocked; i < a.size(); ++i)
        total += static_cast<double>(x[i]) * x[i];
    for (double value : partial)
        total += value;
    return total;
}

}  // namespace

float sum(std::span<const float> a) {
    return static_cast<float>(sumDouble(a));
}

float mean(std::span<const float> a) {
    // An empty span returns 0 instead of dividing 0 by 0.
    if (a.empty()) return 0.0f;
    return static_cast<float>(sumDouble(a) / static_cast<double>(a.size()));
}

float sumOfSquares(std::span<const float> a) {
    return static_cast<float>(sumOfSquaresDouble(a));
}

float rms(std::span<const float> a) {
    if (a.empty()) return 0.0f;
    // The square root is taken in double precision, before the only narrowing to float.
    return static_cast<float>(std::sqrt(sumOfSquaresDouble(a) / static_cast<double>(a.size())));
}

float dot(std::span<const float> a, std::span<const float> b) {
    requireSameSize("dot", a.size(), b.size());
    const float* x = a.data();
    const float* y = b.data();
    const size_t count = a.size();
    // Below eight elements the blocked path would run only its tail, so one plain sum is used.
    // From eight upward the products go to eight float partials. For count 10, one block fills the
    // partials with elements 0..7, the tail adds elements 8 and 9, and then the partials are
    // added.
    if (count < lanes) {
        float total = 0;
        for (size_t i = 0; i < count; ++i)
            total += x[i] * y[i];
        return total;
    }
    float partial[lanes] = {};
    const size_t blocked = count - count % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j)
            partial[j] += x[i + j] * y[i + j];
    }
    float total = 0;
    for (size_t i = blocked; i < count; ++i)
        total += x[i] * y[i];
    for (float value : partial)
        total += value;
    return total;
}

float dotStrided(const float* a, int64_t strideA, const float* b, int64_t strideB, int64_t count) {
    // A non-positive count returns 0 before any pointer is read. Unit strides reuse dot's blocked
    // summation, while other strides, negative ones included, sum left to right. Results for the
    // same data can therefore differ slightly between the two paths.
    if (count <= 0) return 0.0f;
    if (strideA == 1 && strideB == 1) {
        return dot(std::span<const float>(a, static_cast<size_t>(count)),
                   std::span<const float>(b, static_cast<size_t>(count)));
    }
    float total = 0;
    for (int64_t i = 0; i < count; ++i)
        total += a[i * strideA] * b[i * strideB];
    return total;
}

// NaN loses every comparison, so it never replaces a partial or the best value. An empty or
// all-NaN span keeps the -infinity start.
float maximum(std::span<const float> a) {
    float partial[lanes];
    for (float& value : partial)
        value = -std::numeric_limits<float>::infinity();
    const float* x = a.data();
    const size_t blocked = a.size() - a.size() % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j)
            partial[j] = x[i + j] > partial[j] ? x[i + j] : partial[j];
    }
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = blocked; i < a.size(); ++i)
        best = x[i] > best ? x[i] : best;
    for (float value : partial)
        best = value > best ? value : best;
    return best;
}

// Mirrors maximum, starting from +infinity.
float minimum(std::span<const float> a) {
    float partial[lanes];
    for (float& value : partial)
        value = std::numeric_limits<float>::infinity();
    const float* x = a.data();
    const size_t blocked = a.size() - a.size() % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j)
            partial[j] = x[i + j] < partial[j] ? x[i + j] : partial[j];
    }
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = blocked; i < a.size(); ++i)
        best = x[i] < best ? x[i] : best;
    for (float value : partial)
        best = value < best ? value : best;
    return best;
}

float maximumMagnitude(std::span<const float> a) {
    // The partials start at 0, the smallest possible magnitude. An empty or all-NaN span therefore
    // returns 0, and NaNs drop out through the failing comparison.
    float partial[lanes] = {};
    const float* x = a.data();
    const size_t blocked = a.size() - a.size() % lanes;
    for (size_t i = 0; i < blocked; i += lanes) {
        for (size_t j = 0; j < lanes; ++j) {
            const float magnitude = std::fabs(x[i + j]);
            partial[j] = magnitude > partial[j] ? magnitude : partial[j];
        }
    }
    float best = 0;
    for (size_t i = blocked; i < a.size(); ++i) {
        const float magnitude = std::fabs(x[i]);
        best = magnitude > best ? magnitude : best;
    }
    for (float value : partial)
        best = value > best ? value : best;
    return best;
}

ValueIndex maximumWithIndex(std::span<const float> a) {
    ValueIndex best{-std::numeric_limits<float>::infinity(), 0};
    bool found = false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The strict comparison keeps the lowest index among equal values. The `found` clause
        // takes the first non-NaN element even when it does not exceed -infinity, so [NaN, -inf]
        // yields {-inf, 1}.
        if (a[i] > best.value || (!found && !std::isnan(a[i]))) {
            best = {a[i], static_cast<int64_t>(i)};
            found = true;
        }
    }
    return best;
}

ValueIndex minimumWithIndex(std::span<const float> a) {
    ValueIndex best{std::numeric_limits<float>::infinity(), 0};
    bool found = false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Mirrors maximumWithIndex: [NaN, +inf] yields {+inf, 1}.
        if (a[i] < best.value || (!found && !std::isnan(a[i]))) {
            best = {a[i], static_cast<int64_t>(i)};
            found = true;
        }
    }
    return best;
}

}  // namespace platform::dsp
