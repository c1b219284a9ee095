// Products of a few rows (a decoder step) by a prepared weight, read where it lies: each weight value
// is used by at most four rows, so the product is bound by reading the weight once, and a matrix
// product's packing of it would read it twice. An fp32 weight is read in the layout it was reordered
// into at load; an int8 weight in the integer arithmetic is multiplied as its own rows with VNNI (or,
// without it, AVX2), giving exactly the int32 sums the matrix product gives.
#include <immintrin.h>

#include <algorithm>

#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program::prepared {

namespace {

#define FEW_ROWS_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define FEW_ROWS_VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

FEW_ROWS_TARGET inline __mmask16 lanes16(int64_t count) {
    return count >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << std::max<int64_t>(count, 0)) - 1u);
}

inline __mmask64 lanes64(int64_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << std::max<int64_t>(count, 0)) - 1;
}

/// Depths summed in registers before their sum is added to the result: each result is a sum of
/// partial sums, which keeps it as close to the exact product as the matrix product's.
constexpr int64_t kPartialDepth = 256;

/// Columns [n0, n0 + 16·groups) ∩ [n0, n0 + count) of a layout whose columns come in runs of at least
/// 16·groups (aligned at n0), times `rows` rows, along the depth.
template <int rows, int groups>
FEW_ROWS_TARGET void layoutColumns(const float* block, const BlockLayout& layout, int64_t n0, int64_t count,
                                   int64_t depth, const float* x, int64_t xRowStride, float* y, int64_t ld) {
    __mmask16 masks[groups];
#pragma GCC unroll 4
    for (int g = 0; g < groups; ++g)
        masks[g] = lanes16(count - 16 * g);
    const float* column = block + (n0 / layout.widthBlock) * layout.widthStride + n0 % layout.widthBlock;
    const int64_t step = layout.depthBlock == 1 ? layout.depthStride : layout.widthBlock;
    // Partial depths hold whole depth blocks (kPartialDepth is a multiple of the layouts' 16 and less).
    const int64_t partialDepth = std::max(kPartialDepth / layout.depthBlock, int64_t{1}) * layout.depthBlock;
    for (int64_t p0 = 0; p0 < depth; p0 += partialDepth) {
        __m512 sums[rows][groups];
#pragma GCC unroll 4
        for (int m = 0; m < rows; ++m)
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g)
                sums[m][g] = _mm512_setzero_ps();
        const int64_t p1 = std::min(depth, p0 + partialDepth);
        for (int64_t k0 = p0; k0 < p1; k0 += layout.depthBlock) {
            const float* line = column + (k0 / layout.depthBlock) * layout.depthStride;
            const int64_t end = std::min(layout.depthBlock, p1 - k0);
            for (int64_t kk = 0; kk < end; ++kk, line += step) {
                __m512 xs[rows];
#pragma GCC unroll 4
                for (int m = 0; m < rows; ++m)
                    xs[m] = _mm512_set1_ps(x[m * xRowStride + k0 + kk]);
#pragma GCC unroll 4
                for (int g = 0; g < groups; ++g) {
                    const __m512 w = masks[g] == 0xffff ? _mm512_loadu_ps(line + 16 * g)
                                                        : _mm512_maskz_loadu_ps(masks[g], line + 16 * g);
#pragma GCC unroll 4
                    for (int m = 0; m < rows; ++m)
                        sums[m][g] = _mm512_fmadd_ps(w, xs[m], sums[m][g]);
                }
            }
        }
#pragma GCC unroll 4
        for (int m = 0; m < rows; ++m)
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) {
                float* target = y + m * ld + 16 * g;
                const __m512 total =
                    p0 == 0 ? sums[m][g] : _mm512_add_ps(sums[m][g], _mm512_maskz_loadu_ps(masks[g], target));
                _mm512_mask_storeu_ps(target, masks[g], total);
            }
    }
}

template <int rows>
FEW_ROWS_TARGET void layoutFewRows(const float* block, const BlockLayout& layout, int64_t n0, int64_t count,
                                   int64_t depth, const float* x, int64_t xRowStride, float* y, int64_t ld) {
    // Columns read 64 at a time where the layout keeps 64 together (a whole line per depth), else 16.
    const bool plain = layout.depthBlock == 1 && layout.widthBlock == 1;
    const bool wide = plain || layout.widthBlock % 64 == 0;
    int64_t n = 0;
    if (wide)
        for (; n + 64 <= count; n += 64)
            layoutColumns<rows, 4>(block, layout, n0 + n, 64, depth, x, xRowStride, y + n, ld);
    for (; n < count; n += 16)
        layoutColumns<rows, 1>(block, layout, n0 + n, count - n, depth, x, xRowStride, y + n, ld);
}

/// sums[r·ld + o] for `outputs` weight rows from w (depth int8 values each, row-major) and
/// `productRows` u8 rows of q: exact int32 sums of u8 × s8 products, 64 at a time.
template <int productRows, int outputs>
FEW_ROWS_VNNI_TARGET void int8Group(const int8_t* w, int64_t depth, const uint8_t* q, int32_t* sums,
                                    int64_t ld) {
    __m512i acc[productRows][outputs];
#pragma GCC unroll 8
    for (int r = 0; r < productRows; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o)
            acc[r][o] = _mm512_setzero_si512();
    for (int64_t k0 = 0; k0 < depth; k0 += 64) {
        const __mmask64 mask = lanes64(depth - k0);
        __m512i ws[outputs];
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o) {
            // The same place in the next group's rows: a row is a stream of a few pages at most, too
            // short for the hardware prefetchers to get ahead of.
            _mm_prefetch(reinterpret_cast<const char*>(w + (o + outputs) * depth + k0), _MM_HINT_T0);
            ws[o] = _mm512_maskz_loadu_epi8(mask, w + o * depth + k0);
        }
#pragma GCC unroll 8
        for (int r = 0; r < productRows; ++r) {
            const __m512i a = _mm512_maskz_loadu_epi8(mask, q + r * depth + k0);
#pragma GCC unroll 8
            for (int o = 0; o < outputs; ++o)
                acc[r][o] = _mm512_dpbusd_epi32(acc[r][o], a, ws[o]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < productRows; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o)
            sums[r * ld + o] = _mm512_reduce_add_epi32(acc[r][o]);
}

/// The same as int8Group with AVX2, 32 at a time: pairs of u8 × s8 products added in int16
/// (vpmaddubsw), then pairs of those in int32. Exact for activations of at most 7 bits, whose pairs
/// (at most 2·127·128 in magnitude) never saturate int16.
template <int productRows, int outputs>
__attribute__((target("avx2"))) void int8GroupAvx2(const int8_t* w, int64_t depth, const uint8_t* q,
                                                   int32_t* sums, int64_t ld) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[productRows][outputs];
#pragma GCC unroll 8
    for (int r = 0; r < productRows; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o)
            acc[r][o] = _mm256_setzero_si256();
    int64_t k0 = 0;
    for (; k0 + 32 <= depth; k0 += 32) {
        __m256i ws[outputs];
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o) {
            // As int8Group: the same place in the next group's rows.
            _mm_prefetch(reinterpret_cast<const char*>(w + (o + outputs) * depth + k0), _MM_HINT_T0);
            ws[o] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + o * depth + k0));
        }
#pragma GCC unroll 8
        for (int r = 0; r < productRows; ++r) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + r * depth + k0));
#pragma GCC unroll 8
            for (int o = 0; o < outputs; ++o)
                acc[r][o] =
                    _mm256_add_epi32(acc[r][o], _mm256_madd_epi16(_mm256_maddubs_epi16(a, ws[o]), ones));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < productRows; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < outputs; ++o) {
            const __m128i half =
                _mm_add_epi32(_mm256_castsi256_si128(acc[r][o]), _mm256_extracti128_si256(acc[r][o], 1));
            const __m128i pairs = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
            int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 1)));
            for (int64_t k = k0; k < depth; ++k)
                sum += static_cast<int32_t>(q[r * depth + k]) * w[o * depth + k];
            sums[r * ld + o] = sum;
        }
}

template <int productRows>
FEW_ROWS_VNNI_TARGET void int8FewRows(const int8_t* w, int64_t count, int64_t depth, const uint8_t* q,
                                      int32_t* sums, int64_t ld) {
    constexpr int group = productRows <= 2 ? 4 : productRows <= 4 ? 2 : 1;
    int64_t n = 0;
    for (; n + group <= count; n += group)
        int8Group<productRows, group>(w + n * depth, depth, q, sums + n, ld);
    for (; n < count; ++n)
        int8Group<productRows, 1>(w + n * depth, depth, q, sums + n, ld);
}

template <int productRows>
__attribute__((target("avx2"))) void int8FewRowsAvx2(const int8_t* w, int64_t count, int64_t depth,
                                                     const uint8_t* q, int32_t* sums, int64_t ld) {
    constexpr int group = productRows <= 2 ? 4 : productRows <= 4 ? 2 : 1;
    int64_t n = 0;
    for (; n + group <= count; n += group)
        int8GroupAvx2<productRows, group>(w + n * depth, depth, q, sums + n, ld);
    for (; n < count; ++n)
        int8GroupAvx2<productRows, 1>(w + n * depth, depth, q, sums + n, ld);
}

template <int productRows>
void int8FewRowsAtLevel(const int8_t* w, int64_t count, int64_t depth, const uint8_t* q, int32_t* sums,
                        int64_t ld) {
    static const bool vnni = vnniProducts();
    if (vnni)
        int8FewRows<productRows>(w, count, depth, q, sums, ld);
    else
        int8FewRowsAvx2<productRows>(w, count, depth, q, sums, ld);
}

}  // namespace

bool fewRowKernelsAvailable() {
    return vectorLevel() == VectorLevel::avx512;
}

bool layoutReadableByFewRows(const BlockLayout& layout) {
    if (layout.depthBlock == 1 && layout.widthBlock == 1) return layout.widthStride == 1;
    return layout.widthBlock % 16 == 0;
}

void multiplyLayoutFewRows(const float* block, const BlockLayout& layout, int64_t n0, int64_t count,
                           int64_t depth, const float* x, int64_t rows, int64_t xRowStride, float* y,
                           int64_t ld) {
    switch (rows) {
        case 1:
            return layoutFewRows<1>(block, layout, n0, count, depth, x, xRowStride, y, ld);
        case 2:
            return layoutFewRows<2>(block, layout, n0, count, depth, x, xRowStride, y, ld);
        case 3:
            return layoutFewRows<3>(block, layout, n0, count, depth, x, xRowStride, y, ld);
        default:
            return layoutFewRows<4>(block, layout, n0, count, depth, x, xRowStride, y, ld);
    }
}

void multiplyInt8FewRows(const int8_t* w, int64_t count, int64_t depth, const uint8_t* q, int64_t productRows,
                         int32_t* sums, int64_t ld) {
    switch (productRows) {
        case 1:
            return int8FewRowsAtLevel<1>(w, count, depth, q, sums, ld);
        case 2:
            return int8FewRowsAtLevel<2>(w, count, depth, q, sums, ld);
        case 3:
            return int8FewRowsAtLevel<3>(w, count, depth, q, sums, ld);
        case 4:
            return int8FewRowsAtLevel<4>(w, count, depth, q, sums, ld);
        case 5:
            return int8FewRowsAtLevel<5>(w, count, depth, q, sums, ld);
        case 6:
            return int8FewRowsAtLevel<6>(w, count, depth, q, sums, ld);
        case 7:
            return int8FewRowsAtLevel<7>(w, count, depth, q, sums, ld);
        default:
            return int8FewRowsAtLevel<8>(w, count, depth, q, sums, ld);
    }
}

}  // namespace platform::ml::program::prepared
