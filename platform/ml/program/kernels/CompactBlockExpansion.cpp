#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"

#include <immintrin.h>

#include <algorithm>

#include "platform/ml/program/NumericConversion.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as maybe
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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
AVX512_TARGET inline __m512 load16(const CompactBlockSource& source, int64_t at, __mmask16 mask) {
    if (source.type == CompactBlockSource::Type::float16)
        return _mm512_cvtph_ps(
            _mm256_maskz_loadu_epi16(mask, static_cast<const uint16_t*>(source.data) + at));
    return _mm512_cvtepi32_ps(
        _mm512_cvtepi8_epi32(_mm_maskz_loadu_epi8(mask, static_cast<const int8_t*>(source.data) + at)));
}

__mmask16 lanes(int64_t count) {
    return count >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << std::max<int64_t>(count, 0)) - 1u);
}

/// Sources whose outputs are rows (depth contiguous): tiles of 16 outputs × 16 depths, transposed.
AVX512_TARGET void expandRowsAvx512(const CompactBlockSource& source, int64_t first, int64_t width,
                                    int64_t depth, const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 16) {
        const int64_t outputs = std::clamp<int64_t>(width - n0, 0, 16);
        const __mmask16 store = lanes(layout.paddedWidth - n0);
        for (int64_t k0 = 0; k0 < layout.paddedDepth; k0 += 16) {
            const __mmask16 load = lanes(depth - k0);
            __m512 r[16];
            for (int64_t i = 0; i < 16; ++i) {
                if (i >= outputs || load == 0) {
                    r[i] = _mm512_setzero_ps();
                    continue;
                }
                const int64_t j = first + n0 + i;
                r[i] = load16(source, j * source.rowStride + k0, load);
                if (int8) {
                    r[i] = _mm512_mul_ps(r[i], _mm512_set1_ps(source.scales[j]));
                    if (source.roundToHalf) r[i] = roundedThroughHalf(r[i]);
                }
            }
            transpose16(r);
            const int64_t rows = std::min<int64_t>(16, layout.paddedDepth - k0);
            for (int64_t kk = 0; kk < rows; ++kk)
                _mm512_mask_storeu_ps(target + offsetOf(layout, k0 + kk, n0), store, r[kk]);
        }
    }
}

/// Sources whose outputs are columns (outputs contiguous): 16 outputs of one depth at a time.
AVX512_TARGET void expandColumnsAvx512(const CompactBlockSource& source, int64_t first, int64_t width,
                                       int64_t depth, const BlockLayout& layout, float* target) {
    const bool int8 = source.type == CompactBlockSource::Type::int8;
    for (int64_t k = 0; k < layout.paddedDepth; ++k) {
        for (int64_t n0 = 0; n0 < layout.paddedWidth; n0 += 16) {
            const __mmask16 load = k < depth ? lanes(width - n0) : __mmask16{0};
            __m512 v = _mm512_setzero_ps();
            if (load != 0) {
                v = load16(source, (first + n0) * source.rowStride + k * source.columnStride, load);
                if (int8) {
                    v = _mm512_mul_ps(v, _mm512_maskz_loadu_ps(load, source.scales + first + n0));
                    if (source.roundToHalf) v = roundedThroughHalf(v);
                }
            }
            _mm512_mask_storeu_ps(target + offsetOf(layout, k, n0), lanes(layout.paddedWidth - n0), v);
        }
    }
}

bool hasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("f16c");
    return has;
}

}  // namespace

void expandBlock(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                 const BlockLayout& layout, float* target) {
    if (hasAvx512() && groupsContiguous(layout)) {
        if (source.columnStride == 1)
            expandRowsAvx512(source, first, width, depth, layout, target);
        else if (source.rowStride == 1)
            expandColumnsAvx512(source, first, width, depth, layout, target);
        else
            expandScalar(source, first, width, depth, layout, target);
        return;
    }
    expandScalar(source, first, width, depth, layout, target);
}

}  // namespace platform::ml::program
