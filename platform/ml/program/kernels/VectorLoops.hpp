#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

/// Contiguous float loops of the elementwise, activation and normalisation kernels, compiled
/// three times: for AVX-512, for AVX2 with FMA and for the baseline x86-64 the project builds
/// for, and picked once per process from what the processor offers. The loops take the
/// operation as a small function object that the compiler inlines and vectorises; the files
/// that instantiate them are compiled with `-fno-trapping-math -fvect-cost-model=dynamic`
/// (platform/ml/program/CMakeLists.txt) so that the vectoriser takes loops with selects and
/// remainders. Results do not depend on the level beyond the rounding of fused multiply-adds.
///
/// `fastExp` is an exponential that vectorises (Cephes' polynomial, relative error below
/// 2·10⁻⁷ over the range where expf is finite and normal; 0 below −87.3, clamped at 88.7;
/// NaN stays NaN).
namespace platform::ml::program {

enum class VectorLevel { baseline, avx2, avx512 };

/// The widest level this processor and operating system support (detected once), or a lower one
/// named by the environment variable TESSAPHONE_VECTOR_LEVEL ("avx2" or "baseline"), which also
/// holds the prepared products (oneDNN) to AVX2: the way to run the narrower paths on a wider
/// processor.
VectorLevel vectorLevel();

/// target[c·targetStride + r] = source[r·sourceStride + c] for r < rows, c < columns, on the
/// calling thread: 8×8 blocks transposed in registers where the processor has AVX2, so that both
/// sides are read and written a cache line at a time.
void transposeFloats(const float* source, int64_t rows, int64_t columns, int64_t sourceStride, float* target,
                     int64_t targetStride);

/// e^x for x already within [−87.3, 88.7], without fastExp's clamps (outside it, anything).
[[gnu::always_inline]] inline float fastExpInRange(float x) {
    // x = n·ln 2 + r with |r| ≤ ln 2 / 2, ln 2 split in two parts for an exact n·ln 2.
    const float n = __builtin_floorf(x * 1.44269504088896341f + 0.5f);
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    return p * std::bit_cast<float>((static_cast<int32_t>(n) + 127) << 23);
}

[[gnu::always_inline]] inline float fastExp(float value) {
    float x = std::max(value, -87.3f);
    x = std::min(x, 88.7f);
    const float result = fastExpInRange(x);
    return value < -87.3f ? 0.0f : result;
}

/// 1 / (1 + e^−x), vectorisable.
[[gnu::always_inline]] inline float fastSigmoid(float x) {
    return 1.0f / (1.0f + fastExp(-x));
}

/// erf(x), vectorisable, within 1.2 ulp of the exact value over the whole float range (1.4 ulp
/// without fused multiply-adds), as close as the C library's erff. Two branches, both computed and
/// one selected so that the loop stays branch-free: below |x| = 0.9277, erf(x) = x + x·P(x²); above
/// it, erf(|x|) = 1 − e^Q(|x|) with Q a polynomial fitted to ln erfc, |x| clamped at 4 where erf is
/// 1 in float. Both polynomials are fitted for the least largest relative error of erf. ±1 at ±∞,
/// NaN stays NaN.
[[gnu::always_inline]] inline float fastErf(float x) {
    const float s = x * x;
    float p = -5.964051260e-4f;
    p = p * s + 4.987964578e-3f;
    p = p * s - 2.676309744e-2f;
    p = p * s + 1.128172037e-1f;
    p = p * s - 3.761248469e-1f;
    p = p * s + 1.283791482e-1f;
    const float nearZero = p * x + x;
    const float a = __builtin_fabsf(x);
    const float t = std::min(a, 4.0f);
    float q = -2.119045804e-5f;
    q = q * t + 4.355665435e-4f;
    q = q * t - 4.176416761e-3f;
    q = q * t + 2.513354012e-2f;
    q = q * t - 1.083019392e-1f;
    q = q * t - 6.333270259e-1f;
    q = q * t - 1.129524780e+0f;
    q = q * t + 1.767358436e-4f;
    const float far = __builtin_copysignf(1.0f - fastExp(q), x);
    return a > 0.927734375f ? far : nearZero;
}

/// tanh(x), vectorisable, within 1.2 ulp of the exact value over the whole float range. Two branches,
/// both computed and one selected: below |x| = 0.625 an odd polynomial, x + x·P(x²) (Cephes'
/// coefficients); above it 1 − 2 / (e^2|x| + 1) with the sign of x, |x| clamped at 10 where tanh is
/// 1 in float. ±1 at ±∞, −0 stays −0, NaN stays NaN.
[[gnu::always_inline]] inline float fastTanh(float x) {
    const float s = x * x;
    float p = -5.70498872745e-3f;
    p = p * s + 2.06390887954e-2f;
    p = p * s - 5.37397155531e-2f;
    p = p * s + 1.33314422036e-1f;
    p = p * s - 3.33332819422e-1f;
    const float nearZero = __builtin_copysignf(p * s * x + x, x);
    const float a = __builtin_fabsf(x);
    // 2t lies in [0, 20] (NaN, as 10, takes the other branch): e^2t needs none of fastExp's clamps.
    const float e = fastExpInRange(2.0f * std::min(10.0f, a));
    const float far = __builtin_copysignf(1.0f - 2.0f / (e + 1.0f), x);
    return a >= 0.625f ? far : nearZero;
}

/// The exact gelu, 0.5·x·(1 + erf(x/√2)), vectorisable.
[[gnu::always_inline]] inline float fastGelu(float x) {
    return 0.5f * x * (1.0f + fastErf(x * 0.70710678118654752f));
}

/// fastErf and fastGelu as operations for the loops below, always inlined into them: as plain
/// lambdas they are large enough that the compiler may call them per element instead, and the
/// loop then does not vectorise.
struct ErfOperation {
    [[gnu::always_inline]] float operator()(float x) const { return fastErf(x); }
};
struct ExactGeluOperation {
    [[gnu::always_inline]] float operator()(float x) const { return fastGelu(x); }
};
struct TanhOperation {
    [[gnu::always_inline]] float operator()(float x) const { return fastTanh(x); }
};
/// alpha·tanh(beta·x).
struct ScaledTanhOperation {
    float alpha;
    float beta;
    [[gnu::always_inline]] float operator()(float x) const { return alpha * fastTanh(beta * x); }
};
/// The tanh approximation of gelu, 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³))).
struct TanhGeluOperation {
    [[gnu::always_inline]] float operator()(float x) const {
        return 0.5f * x * (1.0f + fastTanh(0.79788456080286536f * (x + 0.044715f * x * x * x)));
    }
};

#define PLATFORM_ML_VECTOR_AVX512 gnu::target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma,f16c")
#define PLATFORM_ML_VECTOR_AVX2 gnu::target("avx2,fma,f16c")

namespace vector_detail {

template <class In, class Out, class Operation>
[[PLATFORM_ML_VECTOR_AVX512]] void mapAvx512(const In* in, Out* out, int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(in[i]));
}
template <class In, class Out, class Operation>
[[PLATFORM_ML_VECTOR_AVX2]] void mapAvx2(const In* in, Out* out, int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(in[i]));
}
template <class In, class Out, class Operation>
void mapBaseline(const In* in, Out* out, int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(in[i]));
}

template <class In, class Out, class Operation>
[[PLATFORM_ML_VECTOR_AVX512]] void zipAvx512(const In* a, const In* b, Out* out, int64_t count,
                                             const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(a[i], b[i]));
}
template <class In, class Out, class Operation>
[[PLATFORM_ML_VECTOR_AVX2]] void zipAvx2(const In* a, const In* b, Out* out, int64_t count,
                                         const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(a[i], b[i]));
}
template <class In, class Out, class Operation>
void zipBaseline(const In* a, const In* b, Out* out, int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<Out>(op(a[i], b[i]));
}

template <class Operation>
[[PLATFORM_ML_VECTOR_AVX512]] void indicesAvx512(int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        op(i);
}
template <class Operation>
[[PLATFORM_ML_VECTOR_AVX2]] void indicesAvx2(int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        op(i);
}
template <class Operation>
void indicesBaseline(int64_t count, const Operation& op) {
    for (int64_t i = 0; i < count; ++i)
        op(i);
}

/// Σ op(values[i]) in sixteen interleaved partial sums (so that the sum vectorises).
template <class Operation>
[[gnu::always_inline]] inline float sumOf(const float* values, int64_t count, const Operation& op) {
    float partial[16] = {};
    int64_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 16; ++k)
            partial[k] += op(values[i + k]);
    float sum = 0.0f;
    for (; i < count; ++i)
        sum += op(values[i]);
    for (float value : partial)
        sum += value;
    return sum;
}
template <class Operation>
[[PLATFORM_ML_VECTOR_AVX512]] float sumAvx512(const float* values, int64_t count, const Operation& op) {
    return sumOf(values, count, op);
}
template <class Operation>
[[PLATFORM_ML_VECTOR_AVX2]] float sumAvx2(const float* values, int64_t count, const Operation& op) {
    return sumOf(values, count, op);
}

/// The largest of `values` (NaN ignored, −∞ for none), in sixteen interleaved maxima.
[[gnu::always_inline]] inline float maximumOf(const float* values, int64_t count) {
    float partial[16];
    std::fill(partial, partial + 16, -__builtin_inff());
    int64_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 16; ++k)
            partial[k] = values[i + k] > partial[k] ? values[i + k] : partial[k];
    float maximum = -__builtin_inff();
    for (; i < count; ++i)
        maximum = values[i] > maximum ? values[i] : maximum;
    for (float value : partial)
        maximum = value > maximum ? value : maximum;
    return maximum;
}
[[PLATFORM_ML_VECTOR_AVX512]] inline float maximumAvx512(const float* values, int64_t count) {
    return maximumOf(values, count);
}
[[PLATFORM_ML_VECTOR_AVX2]] inline float maximumAvx2(const float* values, int64_t count) {
    return maximumOf(values, count);
}

}  // namespace vector_detail

/// out[i] = op(in[i]) for i in [0, count); `out` may be `in`.
template <class In, class Out, class Operation>
void mapValues(const In* in, Out* out, int64_t count, const Operation& op) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return vector_detail::mapAvx512(in, out, count, op);
        case VectorLevel::avx2:
            return vector_detail::mapAvx2(in, out, count, op);
        case VectorLevel::baseline:
            return vector_detail::mapBaseline(in, out, count, op);
    }
}

/// out[i] = op(a[i], b[i]) for i in [0, count); `out` may be `a` or `b`.
template <class In, class Out, class Operation>
void zipValues(const In* a, const In* b, Out* out, int64_t count, const Operation& op) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return vector_detail::zipAvx512(a, b, out, count, op);
        case VectorLevel::avx2:
            return vector_detail::zipAvx2(a, b, out, count, op);
        case VectorLevel::baseline:
            return vector_detail::zipBaseline(a, b, out, count, op);
    }
}

/// op(i) for i in [0, count), for loops over several arrays at one index.
template <class Operation>
void forEachIndex(int64_t count, const Operation& op) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return vector_detail::indicesAvx512(count, op);
        case VectorLevel::avx2:
            return vector_detail::indicesAvx2(count, op);
        case VectorLevel::baseline:
            return vector_detail::indicesBaseline(count, op);
    }
}

/// Σ op(values[i]) for i in [0, count).
template <class Operation>
float sumFloats(const float* values, int64_t count, const Operation& op) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return vector_detail::sumAvx512(values, count, op);
        case VectorLevel::avx2:
            return vector_detail::sumAvx2(values, count, op);
        case VectorLevel::baseline:
            break;
    }
    return vector_detail::sumOf(values, count, op);
}

/// The largest of `values[0, count)` (NaN ignored; −∞ when there is none).
inline float maximumFloat(const float* values, int64_t count) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return vector_detail::maximumAvx512(values, count);
        case VectorLevel::avx2:
            return vector_detail::maximumAvx2(values, count);
        case VectorLevel::baseline:
            break;
    }
    return vector_detail::maximumOf(values, count);
}

}  // namespace platform::ml::program
