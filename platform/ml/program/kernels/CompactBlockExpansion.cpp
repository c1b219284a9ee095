#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/RegisterTranspose.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace {

int64_t offsetOf(const BlockLayout& layout, int64_t k, int64_t n) {
    return (k / layout.depthBlock) * layout.depthStride + (n / layout.widthBlock) * layout.widthStride +
           (k % layout.depthBlock) * layout.widthBlock + n % layout.widthBlock;
}

/// Whether 16 consecutive n from a multiple of 16 are contiguous in the layout.
bool groupsContiguous(const BlockLayout& layout) {
    if (layout.depthBlock == 1 && layout.widthBlock == 1) return layout.widthStride == 1;
    return layout.widthBlock % 16 == 0;
}

/// Whether 16 consecutive k from a multiple of 16 lie in one depth block (or the layout is plain).
bool depthGroupsWhole(const BlockLayout& layout) {
    return layout.depthBlock == 1 || layout.depthBlock % 16 == 0;
}

/// Offsets between consecutive k within a depth block.
int64_t depthStep(const BlockLayout& layout) {
    return layout.depthBlock == 1 ? layout.depthStride : layout.widthBlock;
}

/// Whether each output's depth values are contiguous and unpadded (the plain transposed layout).
bool rowsContiguous(const BlockLayout& layout, int64_t width, int64_t depth) {
    return layout.depthBlock == 1 && layout.widthBlock == 1 && layout.depthStride == 1 &&
           layout.paddedDepth == depth && layout.paddedWidth == width;
}

float valueAt(const CompactBlockSource& source, int64_t j, int64_t i) {
    const int64_t at = j * source.rowStride + i * source.columnStride;
    if (source.type == CompactBlockSource::Type::float16)
        return halfToFloat(static_cast<const uint16_t*>(source.data)[at]);
    const float value = source.scales[j] * static_cast<float>(static_cast<const int8_t*>(source.data)[at]);
    return source.roundToHalf ? halfToFloat(floatToHalf(value)) : value;
}

void expandScalar(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                  const BlockLayout& layout, float* target) {
    for (int64_t k = 0; k < layout.paddedDepth; ++k)
        for (int64_t n = 0; n < layout.paddedWidth; ++n)
            target[offsetOf(layout, k, n)] = k < depth && n < width ? valueAt(source, first + n, k) : 0.0f;
}

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,f16c")))

/// Transposes 16 vectors of 16 floats in place (r[i] lane j becomes r[j] lane i).
AVX512_TARGET inline void transpose16(__m512 r[16]) {
    __m512 t[16];
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        const __m512d a = _mm512_castps_pd(t[4 * i]), b = _mm512_castps_pd(t[4 * i + 2]);
        const __m512d c = _mm512_castps_pd(t[4 * i + 1]), d = _mm512_castps_pd(t[4 * i + 3]);
        r[4 * i] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));
        r[4 * i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));
        r[4 * i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(c, d));
        r[4 * i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(c, d));
    }
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i) {
            t[8 * h + i] = _mm512_shuffle_f32x4(r[8 * h + i], r[8 * h + 4 + i], 0x88);
            t[8 * h + 4 + i] = _mm512_shuffle_f32x4(r[8 * h + i], r[8 * h + 4 + i], 0xdd);
        }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm512_shuffle_f32x4(t[i], t[8 + i], 0x88);
        r[8 + i] = _mm512_shuffle_f32x4(t[i], t[8 + i], 0xdd);
        r[4 + i] = _mm512_shuffle_f32x4(t[4 + i], t[12 + i], 0x88);
        r[12 + i] = _mm512_shuffle_f32x4(t[4 + i], t[12 + i], 0xdd);
    }
}

AVX512_TARGET inline __m512 roundedThroughHalf(__m512 v) {
    return _mm512_cvtph_ps(_mm512_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

/// Up to 16 values of the source, starting at element `at`, those of `mask` (others 0), unscaled.
AVX512_TARGET inline __m512 loadMasked(const CompactBlockSource& source, int64_t at, __mmask16 mask) {
    if (source.type == CompactBlockSource::Type::float16)
        return _mm512_cvtph_ps(
            _mm256_maskz_loadu_epi16(mask, static_cast<const uint16_t*>(source.data) + at));
    return _mm512_cvtepi32_ps(
        _mm512_cvtepi8_epi32(_mm_maskz_loadu_epi8(mask, static_cast<const int8_t*>(source.data) + at)));
}

__mmask16 lanes(int64_t count) {
    return count >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << std::max<int64_t>(count, 0)) - 1u);
}

/// 16 values of the source from element `at`, unscaled.
template <CompactBlockSource::Type type>
AVX512_TARGET inline __m512 load16(const void* data, int64_t at) {
    if constexpr (type == CompactBlockSource::Type::float16)
        return _mm512_cvtph_ps(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(data) + at)));
    else
        return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const int8_t*>(data) + at))));
}

/// Sources whose outputs are rows (depth contiguous): tiles of 16 outputs × 16 depths, transposed.
/// int8 values are scaled after the transposition, where each lane is one output.
template <CompactBlockSource::Type type, bool roundToHalf>
AVX512_TARGET void expandRowsAvx512(const CompactBlockSource& source, int64_t first, int64_t width,
                                    int64_t depth, const BlockLayout& layout, float* target) {
    constexpr bool int8 = type == CompactBlockSource::Type::int8;
    constexpr int64_t elementBytes = int8 ? 1 : 2;
    constexpr int64_t kPrefetchElements = 256 / elementBytes;
    const int64_t step = depthStep(layout);
    for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 16) {
        const int64_t outputs = std::clamp<int64_t>(width - n0, 0, 16);
        const __mmask16 store = lanes(layout.paddedWidth - n0);
        __m512 scale = _mm512_setzero_ps();
        if constexpr (int8) scale = _mm512_maskz_loadu_ps(lanes(outputs), source.scales + first + n0);
        for (int64_t k0 = 0; k0 < layout.paddedDepth; k0 += 16) {
            __m512 r[16];
            if (outputs == 16 && k0 + 16 <= depth) {
                const int64_t at = (first + n0) * source.rowStride + k0;
                for (int64_t i = 0; i < 16; ++i) {
                    // The rows' next lines, a few tiles ahead (16 streams outrun the prefetchers).
                    _mm_prefetch(static_cast<const char*>(source.data) +
                                     (at + i * source.rowStride + kPrefetchElements) * elementBytes,
                                 _MM_HINT_T0);
                    r[i] = load16<type>(source.data, at + i * source.rowStride);
                }
            } else {
                const __mmask16 load = lanes(depth - k0);
                for (int64_t i = 0; i < 16; ++i)
                    r[i] = i < outputs && load != 0
                               ? loadMasked(source, (first + n0 + i) * source.rowStride + k0, load)
                               : _mm512_setzero_ps();
            }
            transpose16(r);
            const int64_t rows = std::min<int64_t>(16, layout.paddedDepth - k0);
            float* tile = target + offsetOf(layout, k0, n0);
            for (int64_t kk = 0; kk < rows; ++kk) {
                __m512 v = r[kk];
                if constexpr (int8) {
                    v = _mm512_mul_ps(v, scale);
                    if constexpr (roundToHalf) v = roundedThroughHalf(v);
                }
                if (store == 0xffff)
                    _mm512_storeu_ps(tile + kk * step, v);
                else
                    _mm512_mask_storeu_ps(tile + kk * step, store, v);
            }
        }
    }
}

/// Sources whose outputs are columns (outputs contiguous): 16 outputs of one depth at a time.
AVX512_TARGET void expandColumnsAvx512(const CompactBlockSource& source, int64_t first, int64_t width,
                                       int64_t depth, const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    const int64_t groups = (layout.paddedWidth + 15) / 16;
    std::vector<int64_t> groupOffsets(static_cast<size_t>(groups));
    for (int64_t g = 0; g < groups; ++g)
        groupOffsets[static_cast<size_t>(g)] = offsetOf(layout, 0, 16 * g);
    for (int64_t k = 0; k < layout.paddedDepth; ++k) {
        float* line = target + offsetOf(layout, k, 0);
        for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 16) {
            const __mmask16 load = k < depth ? lanes(width - n0) : __mmask16{0};
            __m512 v = _mm512_setzero_ps();
            if (load != 0) {
                v = loadMasked(source, (first + n0) * source.rowStride + k * source.columnStride, load);
                if (int8) {
                    v = _mm512_mul_ps(v, _mm512_maskz_loadu_ps(load, source.scales + first + n0));
                    if (source.roundToHalf) v = roundedThroughHalf(v);
                }
            }
            _mm512_mask_storeu_ps(line + groupOffsets[static_cast<size_t>(n0 / 16)],
                                  lanes(layout.paddedWidth - n0), v);
        }
    }
}

/// Sources whose outputs are rows into a layout whose outputs are contiguous rows of `depth`.
AVX512_TARGET void expandContiguousRowsAvx512(const CompactBlockSource& source, int64_t first, int64_t width,
                                              int64_t depth, const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    for (int64_t n = 0; n < width; ++n) {
        const int64_t j = first + n;
        const __m512 scale = _mm512_set1_ps(int8 ? source.scales[j] : 1.0f);
        float* row = target + n * layout.widthStride;
        for (int64_t k0 = 0; k0 < depth; k0 += 16) {
            const __mmask16 mask = lanes(depth - k0);
            __m512 v = loadMasked(source, j * source.rowStride + k0, mask);
            if (int8) {
                v = _mm512_mul_ps(v, scale);
                if (source.roundToHalf) v = roundedThroughHalf(v);
            }
            _mm512_mask_storeu_ps(row + k0, mask, v);
        }
    }
}

// The same expansions on AVX2 with F16C: tiles of 8 outputs × 8 depths, tails through zeroed copies
// (no masked loads of 8- and 16-bit values).
namespace avx2expand {
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

inline __m256i lanes8(int64_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<int64_t>(count, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

/// Up to 8 values of the source from element `at` (unit stride), the first `count` of them, the
/// others 0, unscaled.
inline __m256 load8(const CompactBlockSource& source, int64_t at, int64_t count) {
    if (source.type == CompactBlockSource::Type::float16) {
        const auto* values = static_cast<const uint16_t*>(source.data) + at;
        if (count >= 8) return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
        alignas(16) uint16_t copy[8] = {};
        std::copy_n(values, std::max<int64_t>(count, 0), copy);
        return _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)));
    }
    const auto* values = static_cast<const int8_t*>(source.data) + at;
    alignas(16) int8_t copy[16] = {};
    if (count < 8) std::copy_n(values, std::max<int64_t>(count, 0), copy);
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(count >= 8 ? values : copy))));
}

/// int8 values scaled (and rounded to fp16 for a weight of that type); fp16 values as they are.
inline __m256 scaled(const CompactBlockSource& source, __m256 v, __m256 scale) {
    if (source.type != CompactBlockSource::Type::int8) return v;
    v = _mm256_mul_ps(v, scale);
    if (source.roundToHalf)
        v = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    return v;
}

inline void store8(float* target, int64_t count, __m256 v) {
    if (count >= 8)
        _mm256_storeu_ps(target, v);
    else
        _mm256_maskstore_ps(target, lanes8(count), v);
}

/// Sources whose outputs are rows (depth contiguous) into a layout whose outputs come in runs of 8
/// and whose depths in whole groups of 8: tiles of 8 outputs × 8 depths, transposed. int8 values
/// are scaled after the transposition, where each lane is one output.
void expandRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    const int64_t elementBytes = int8 ? 1 : 2;
    const int64_t prefetchElements = 256 / elementBytes;
    const int64_t step = depthStep(layout);
    for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 8) {
        const int64_t outputs = std::clamp<int64_t>(width - n0, 0, 8);
        const int64_t stored = std::min<int64_t>(8, layout.paddedWidth - n0);
        __m256 scale = _mm256_setzero_ps();
        if (int8) {
            alignas(32) float scales[8] = {};
            std::copy_n(source.scales + first + n0, outputs, scales);
            scale = _mm256_load_ps(scales);
        }
        for (int64_t k0 = 0; k0 < layout.paddedDepth; k0 += 8) {
            __m256 r[8];
            const int64_t count = depth - k0;
            for (int64_t i = 0; i < 8; ++i) {
                const int64_t at = (first + n0 + i) * source.rowStride + k0;
                if (i < outputs && count > 0) {
                    _mm_prefetch(
                        static_cast<const char*>(source.data) + (at + prefetchElements) * elementBytes,
                        _MM_HINT_T0);
                    r[i] = load8(source, at, count);
                } else {
                    r[i] = _mm256_setzero_ps();
                }
            }
            transposeRegisters8(r);
            const int64_t rows = std::min<int64_t>(8, layout.paddedDepth - k0);
            float* tile = target + offsetOf(layout, k0, n0);
            for (int64_t kk = 0; kk < rows; ++kk)
                store8(tile + kk * step, stored, scaled(source, r[kk], scale));
        }
    }
}

/// Sources whose outputs are columns (outputs contiguous): 8 outputs of one depth at a time.
void expandColumns(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                   const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    // Runs of 8 outputs are contiguous (groupsOfEightContiguous): consecutive runs are 8 apart
    // within a width block, and the next width block starts widthStride from the last one.
    const int64_t widthBlock = layout.widthBlock == 1 ? layout.paddedWidth : layout.widthBlock;
    const int64_t blockStep = layout.widthBlock == 1 ? 0 : layout.widthStride - layout.widthBlock;
    for (int64_t k = 0; k < layout.paddedDepth; ++k) {
        float* line = target + offsetOf(layout, k, 0);
        int64_t offset = 0;
        int64_t within = 0;
        for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 8) {
            const int64_t count = k < depth ? std::clamp<int64_t>(width - n0, 0, 8) : 0;
            __m256 v = _mm256_setzero_ps();
            if (count > 0) {
                const __m256 scale =
                    int8 ? _mm256_maskload_ps(source.scales + first + n0, lanes8(count)) : _mm256_setzero_ps();
                v = scaled(source, load8(source, (first + n0) + k * source.columnStride, count), scale);
            }
            store8(line + offset, layout.paddedWidth - n0, v);
            offset += 8;
            within += 8;
            if (within == widthBlock) {
                within = 0;
                offset += blockStep;
            }
        }
    }
}

/// Sources whose outputs are rows into a layout whose outputs are contiguous rows of `depth`.
void expandContiguousRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                          const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    for (int64_t n = 0; n < width; ++n) {
        const int64_t j = first + n;
        const __m256 scale = _mm256_set1_ps(int8 ? source.scales[j] : 1.0f);
        float* row = target + n * layout.widthStride;
        for (int64_t k0 = 0; k0 < depth; k0 += 8)
            store8(row + k0, depth - k0,
                   scaled(source, load8(source, j * source.rowStride + k0, depth - k0), scale));
    }
}

#pragma GCC pop_options
}  // namespace avx2expand

// The few-row kernels, once per instruction set: each `Lanes` below gives CompactFewRowsLoops.hpp its
// width and operations.
namespace avx512 {
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,f16c")

struct Lanes {
    using Vector = __m512;
    static constexpr int64_t width = 16;
    /// 64 outputs a column step.
    template <int rows>
    static constexpr int columnGroups = 4;
    /// Four outputs a row step: at four rows 16 sums, the rows' values and the weights' in 32 registers.
    template <int rows>
    static constexpr int rowGroup = 4;

    [[gnu::always_inline]] static Vector zero() { return _mm512_setzero_ps(); }
    [[gnu::always_inline]] static Vector broadcast(float value) { return _mm512_set1_ps(value); }
    /// The first `count` of 16 floats from `values`, the others 0.
    [[gnu::always_inline]] static Vector loadFloats(const float* values, int64_t count) {
        return count >= 16 ? _mm512_loadu_ps(values) : _mm512_maskz_loadu_ps(lanes(count), values);
    }
    [[gnu::always_inline]] static void storeFloats(float* values, int64_t count, Vector v) {
        _mm512_mask_storeu_ps(values, lanes(count), v);
    }
    [[gnu::always_inline]] static Vector fmadd(Vector a, Vector b, Vector c) {
        return _mm512_fmadd_ps(a, b, c);
    }
    [[gnu::always_inline]] static float sum(Vector v) { return _mm512_reduce_add_ps(v); }
    /// 16 compact values from element `at` converted to fp32 (int8 scaled by `scale`, and rounded to
    /// fp16 when the weight's type is fp16): the first `count` of them, the others 0.
    template <CompactBlockSource::Type type, bool roundToHalf>
    [[gnu::always_inline]] static Vector weights(const void* data, int64_t at, int64_t count, Vector scale) {
        __m512 w;
        if (count >= 16) {
            w = load16<type>(data, at);
        } else if constexpr (type == CompactBlockSource::Type::float16) {
            w = _mm512_cvtph_ps(
                _mm256_maskz_loadu_epi16(lanes(count), static_cast<const uint16_t*>(data) + at));
        } else {
            w = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(
                _mm_maskz_loadu_epi8(lanes(count), static_cast<const int8_t*>(data) + at)));
        }
        if constexpr (type == CompactBlockSource::Type::int8) {
            w = _mm512_mul_ps(w, scale);
            if constexpr (roundToHalf) w = roundedThroughHalf(w);
        }
        return w;
    }
};

#include "platform/ml/program/kernels/CompactFewRowsLoops.hpp"

#pragma GCC pop_options
}  // namespace avx512

// The same products on AVX2 with F16C: 8 lanes, tails through a zeroed copy (no masked loads of
// 8- and 16-bit values).
namespace avx2 {
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

inline __m256i lanes8(int64_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<int64_t>(count, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

struct Lanes {
    using Vector = __m256;
    static constexpr int64_t width = 8;
    /// 32 outputs a column step where rows of four groups fill the sixteen registers, else 16.
    template <int rows>
    static constexpr int columnGroups = rows <= 2 ? 4 : 2;
    /// Four outputs a row step, two from three rows (the sums and the rows' values in 16 registers).
    template <int rows>
    static constexpr int rowGroup = rows <= 2 ? 4 : 2;

    [[gnu::always_inline]] static Vector zero() { return _mm256_setzero_ps(); }
    [[gnu::always_inline]] static Vector broadcast(float value) { return _mm256_set1_ps(value); }
    /// The first `count` of 8 floats from `values`, the others 0.
    [[gnu::always_inline]] static Vector loadFloats(const float* values, int64_t count) {
        return count >= 8 ? _mm256_loadu_ps(values) : _mm256_maskload_ps(values, lanes8(count));
    }
    [[gnu::always_inline]] static void storeFloats(float* values, int64_t count, Vector v) {
        _mm256_maskstore_ps(values, lanes8(count), v);
    }
    [[gnu::always_inline]] static Vector fmadd(Vector a, Vector b, Vector c) {
        return _mm256_fmadd_ps(a, b, c);
    }
    [[gnu::always_inline]] static float sum(Vector v) {
        __m128 low = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        low = _mm_hadd_ps(low, low);
        return _mm_cvtss_f32(_mm_hadd_ps(low, low));
    }
    /// 8 compact values from element `at` in fp32 as the AVX-512 `weights` gives them: the first
    /// `count`, the others 0.
    template <CompactBlockSource::Type type, bool roundToHalf>
    [[gnu::always_inline]] static Vector weights(const void* data, int64_t at, int64_t count, Vector scale) {
        __m256 w;
        if constexpr (type == CompactBlockSource::Type::float16) {
            const auto* values = static_cast<const uint16_t*>(data) + at;
            if (count >= 8) {
                w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
            } else {
                alignas(16) uint16_t copy[8] = {};
                std::copy_n(values, std::max<int64_t>(count, 0), copy);
                w = _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)));
            }
        } else {
            const auto* values = static_cast<const int8_t*>(data) + at;
            alignas(16) int8_t copy[16] = {};
            if (count < 8) std::copy_n(values, std::max<int64_t>(count, 0), copy);
            w = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(count >= 8 ? values : copy))));
            w = _mm256_mul_ps(w, scale);
            if constexpr (roundToHalf)
                w = _mm256_cvtph_ps(_mm256_cvtps_ph(w, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        }
        return w;
    }
};

#include "platform/ml/program/kernels/CompactFewRowsLoops.hpp"

#pragma GCC pop_options
}  // namespace avx2

template <CompactBlockSource::Type type, bool roundToHalf, int rows>
void fewRowsOf(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth, const float* x,
               int64_t xRowStride, float* y, int64_t yRowStride) {
    static const bool wide = vectorLevel() == VectorLevel::avx512;
    if (source.columnStride == 1) {
        if (wide)
            avx512::fewRowsByRows<type, roundToHalf, rows>(source, first, width, depth, x, xRowStride, y,
                                                           yRowStride);
        else
            avx2::fewRowsByRows<type, roundToHalf, rows>(source, first, width, depth, x, xRowStride, y,
                                                         yRowStride);
    } else if (wide) {
        avx512::fewRowsByColumns<type, roundToHalf, rows>(source, first, width, depth, x, xRowStride, y,
                                                          yRowStride);
    } else {
        avx2::fewRowsByColumns<type, roundToHalf, rows>(source, first, width, depth, x, xRowStride, y,
                                                        yRowStride);
    }
}

template <CompactBlockSource::Type type, bool roundToHalf>
void fewRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth, const float* x,
             int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride) {
    switch (rows) {
        case 1:
            return fewRowsOf<type, roundToHalf, 1>(source, first, width, depth, x, xRowStride, y, yRowStride);
        case 2:
            return fewRowsOf<type, roundToHalf, 2>(source, first, width, depth, x, xRowStride, y, yRowStride);
        case 3:
            return fewRowsOf<type, roundToHalf, 3>(source, first, width, depth, x, xRowStride, y, yRowStride);
        default:
            return fewRowsOf<type, roundToHalf, 4>(source, first, width, depth, x, xRowStride, y, yRowStride);
    }
}

bool hasAvx512() {
    return vectorLevel() == VectorLevel::avx512;
}

/// Whether 8 consecutive n from a multiple of 8 are contiguous in the layout.
bool groupsOfEightContiguous(const BlockLayout& layout) {
    if (layout.depthBlock == 1 && layout.widthBlock == 1) return layout.widthStride == 1;
    return layout.widthBlock % 8 == 0;
}

/// Whether 8 consecutive k from a multiple of 8 lie in one depth block (or the layout is plain).
bool depthGroupsOfEightWhole(const BlockLayout& layout) {
    return layout.depthBlock == 1 || layout.depthBlock % 8 == 0;
}

/// The expansion on AVX2 (a processor without AVX-512, or the level held there): false where the
/// layout or the source's strides have no vector path, which then takes the scalar one.
bool expandAvx2(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                const BlockLayout& layout, float* target) {
    if (vectorLevel() != VectorLevel::avx2) return false;
    if (source.columnStride == 1 && rowsContiguous(layout, width, depth)) {
        avx2expand::expandContiguousRows(source, first, width, depth, layout, target);
        return true;
    }
    if (!groupsOfEightContiguous(layout)) return false;
    if (source.columnStride == 1 && depthGroupsOfEightWhole(layout)) {
        avx2expand::expandRows(source, first, width, depth, layout, target);
        return true;
    }
    if (source.rowStride == 1) {
        avx2expand::expandColumns(source, first, width, depth, layout, target);
        return true;
    }
    return false;
}

}  // namespace

void multiplyCompactFewRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                            const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride) {
    if (rows <= 0 || width <= 0) return;
    if (vectorLevel() != VectorLevel::baseline && (source.columnStride == 1 || source.rowStride == 1) &&
        rows <= kCompactDirectRows) {
        using Type = CompactBlockSource::Type;
        if (source.type == Type::float16)
            fewRows<Type::float16, false>(source, first, width, depth, x, rows, xRowStride, y, yRowStride);
        else if (source.roundToHalf)
            fewRows<Type::int8, true>(source, first, width, depth, x, rows, xRowStride, y, yRowStride);
        else
            fewRows<Type::int8, false>(source, first, width, depth, x, rows, xRowStride, y, yRowStride);
        return;
    }
    // Summed in double: one float running sum over thousands of terms would drift further from the
    // product than the vector paths' partial sums do.
    for (int64_t m = 0; m < rows; ++m)
        for (int64_t n = 0; n < width; ++n) {
            double sum = 0.0;
            for (int64_t i = 0; i < depth; ++i)
                sum += static_cast<double>(x[m * xRowStride + i]) *
                       static_cast<double>(valueAt(source, first + n, i));
            y[m * yRowStride + n] = static_cast<float>(sum);
        }
}

void expandBlock(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                 const BlockLayout& layout, float* target) {
    if (hasAvx512() && source.columnStride == 1 && rowsContiguous(layout, width, depth)) {
        expandContiguousRowsAvx512(source, first, width, depth, layout, target);
        return;
    }
    if (hasAvx512() && groupsContiguous(layout)) {
        if (source.columnStride == 1 && depthGroupsWhole(layout)) {
            using Type = CompactBlockSource::Type;
            if (source.type == Type::float16)
                expandRowsAvx512<Type::float16, false>(source, first, width, depth, layout, target);
            else if (source.roundToHalf)
                expandRowsAvx512<Type::int8, true>(source, first, width, depth, layout, target);
            else
                expandRowsAvx512<Type::int8, false>(source, first, width, depth, layout, target);
        } else if (source.rowStride == 1)
            expandColumnsAvx512(source, first, width, depth, layout, target);
        else
            expandScalar(source, first, width, depth, layout, target);
        return;
    }
    if (expandAvx2(source, first, width, depth, layout, target)) return;
    expandScalar(source, first, width, depth, layout, target);
}

}  // namespace platform::ml::program
