// scaled_dot_product_attention: softmax(q · kᵀ / sqrt(E) + mask) · v per batch entry, in fp32.
//
// A bool mask lets a position be attended where it is true (false adds −∞); a float mask is added to
// the scores. A row whose every score is −∞ gives NaN, as the 0/0 of the softmax does. Batch entries
// (all dimensions before the last two) run in parallel.
//
// Operands held in a narrower type (fp16; int8 in the plan's stored-cache form, AttentionKernels.hpp)
// are read where they lie. With few query rows (a decoder step) the keys and values are converted a
// tile of rows at a time into a buffer that stays in the first-level cache, and the tile's scores are
// weighed into the sums at once (the sums rescaled when the running maximum grows), so that the keys
// and the values stream together and each is read once; fp16 rows of whole vectors (16 lanes with
// AVX-512, 8 with AVX2) are instead converted in registers as the scores and the sum read them,
// with the rows ahead prefetched. When the batch entries alone would leave threads of the pool idle (fewer heads than
// threads, or not a multiple of them), each entry's cache is cut into blocks across the pool, and the
// blocks' sums merged by their maxima and totals. With many rows a batch entry's keys and values are
// converted into buffers of that entry and multiplied by BLAS. No whole operand is widened. fp32
// operands with many rows are taken a block of query rows at a time, each block's two products on
// oneDNN.
#include "platform/ml/program/kernels/AttentionKernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <tuple>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace {

/// Query rows per batch entry up to which tiles and plain loops beat a BLAS call.
constexpr int64_t kLoopRows = kAttentionLoopRows;
/// Scores computed at a time with many query rows (1 MB of fp32; larger blocks measured no faster): a block
/// of query rows whose scores, weights and weighted sum are made while they stay in the processor's cache.
constexpr int64_t kScoreBlockElements = 262144;
/// Query rows of a block at least when blocks are cut smaller to keep every thread busy.
constexpr int64_t kLeastBlockRows = 16;
/// Blocks of query rows wanted for each thread: the threads take them as they come free, so the
/// others wait at the loop's end for at most one block, a quarter of a thread's share.
constexpr int64_t kBlocksPerThread = 4;
/// Elements of a key or value tile converted at a time (16 KB of fp32).
constexpr int64_t kTileElements = 4096;
/// Rows of a tile of fp16 keys and values read in registers: only their scores are kept, so the tile
/// can be longer, and each tile's softmax bookkeeping is spread over more rows.
constexpr int64_t kRegisterTileRows = 256;

/// Reads a run of an operand's elements as fp32: in place when the operand is fp32, else converted
/// into the caller's buffer.
class FloatReader {
public:
    FloatReader(const Tensor& tensor, AttentionDequantization dequantization)
        : tensor_(tensor), dequantization_(dequantization) {}

    bool inPlace() const { return tensor_.dataType() == DataType::float32; }

    const float* read(int64_t offset, int64_t count, float* buffer) const {
        switch (tensor_.dataType()) {
            case DataType::float16:
                halfToFloat(tensor_.data<uint16_t>() + offset, buffer, static_cast<size_t>(count));
                return buffer;
            case DataType::int8: {
                const float scale = dequantization_.scale, zero = dequantization_.zeroPoint;
                mapValues(tensor_.data<int8_t>() + offset, buffer, count,
                          [scale, zero](int8_t code) { return (static_cast<float>(code) - zero) * scale; });
                return buffer;
            }
            default:
                return tensor_.data<float>() + offset;
        }
    }

private:
    const Tensor& tensor_;
    AttentionDequantization dequantization_;
};

/// Σ a[x]·b[x] in sixteen interleaved partial sums (so that it vectorises).
[[gnu::always_inline]] inline float dotOf(const float* a, const float* b, int64_t count) {
    float partial[16] = {};
    int64_t x = 0;
    for (; x + 16 <= count; x += 16)
        for (int k = 0; k < 16; ++k)
            partial[k] += a[x + k] * b[x + k];
    float sum = 0.0f;
    for (; x < count; ++x)
        sum += a[x] * b[x];
    for (float value : partial)
        sum += value;
    return sum;
}

/// scoreAttentionTile (AttentionKernels.hpp).
[[gnu::always_inline]] inline void scoreTileBody(const float* q, int64_t l, int64_t e, const float* keys,
                                                 int64_t keyStride, int64_t rows, float scale, float* scores,
                                                 int64_t stride) {
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < l; ++i)
            scores[i * stride + j] = dotOf(q + i * e, keys + j * keyStride, e) * scale;
}

/// weighAttentionTile (AttentionKernels.hpp).
[[gnu::always_inline]] inline void weighTileBody(const float* weights, int64_t stride, int64_t l,
                                                 const float* values, int64_t valueStride, int64_t rows,
                                                 int64_t ev, float* out) {
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < l; ++i) {
            const float weight = weights[i * stride + j];
            const float* v = values + j * valueStride;
            float* o = out + i * ev;
            for (int64_t y = 0; y < ev; ++y)
                o[y] += weight * v[y];
        }
}

[[PLATFORM_ML_VECTOR_AVX512]] void scoreTileAvx512(const float* q, int64_t l, int64_t e, const float* keys,
                                                   int64_t keyStride, int64_t rows, float scale,
                                                   float* scores, int64_t stride) {
    scoreTileBody(q, l, e, keys, keyStride, rows, scale, scores, stride);
}
[[PLATFORM_ML_VECTOR_AVX2]] void scoreTileAvx2(const float* q, int64_t l, int64_t e, const float* keys,
                                               int64_t keyStride, int64_t rows, float scale, float* scores,
                                               int64_t stride) {
    scoreTileBody(q, l, e, keys, keyStride, rows, scale, scores, stride);
}

[[PLATFORM_ML_VECTOR_AVX512]] void weighTileAvx512(const float* weights, int64_t stride, int64_t l,
                                                   const float* values, int64_t valueStride, int64_t rows,
                                                   int64_t ev, float* out) {
    weighTileBody(weights, stride, l, values, valueStride, rows, ev, out);
}
[[PLATFORM_ML_VECTOR_AVX2]] void weighTileAvx2(const float* weights, int64_t stride, int64_t l,
                                               const float* values, int64_t valueStride, int64_t rows,
                                               int64_t ev, float* out) {
    weighTileBody(weights, stride, l, values, valueStride, rows, ev, out);
}

/// row[j] = e^(row[j] − largest) for j < count, and their sum, in one pass (the sum in sixteen
/// interleaved partial sums, as sumFloats adds).
[[gnu::always_inline]] inline float exponentiateBody(float* row, int64_t count, float largest) {
    float partial[16] = {};
    int64_t j = 0;
    for (; j + 16 <= count; j += 16)
        for (int k = 0; k < 16; ++k) {
            const float value = fastExp(row[j + k] - largest);
            row[j + k] = value;
            partial[k] += value;
        }
    float sum = 0.0f;
    for (; j < count; ++j) {
        const float value = fastExp(row[j] - largest);
        row[j] = value;
        sum += value;
    }
    for (float value : partial)
        sum += value;
    return sum;
}
[[PLATFORM_ML_VECTOR_AVX512]] float exponentiateAvx512(float* row, int64_t count, float largest) {
    return exponentiateBody(row, count, largest);
}
[[PLATFORM_ML_VECTOR_AVX2]] float exponentiateAvx2(float* row, int64_t count, float largest) {
    return exponentiateBody(row, count, largest);
}
float exponentiate(float* row, int64_t count, float largest) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return exponentiateAvx512(row, count, largest);
        case VectorLevel::avx2:
            return exponentiateAvx2(row, count, largest);
        case VectorLevel::baseline:
            break;
    }
    return exponentiateBody(row, count, largest);
}

}  // namespace

void scoreAttentionTile(const float* q, int64_t l, int64_t e, const float* keys, int64_t keyStride,
                        int64_t rows, float scale, float* scores, int64_t stride) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return scoreTileAvx512(q, l, e, keys, keyStride, rows, scale, scores, stride);
        case VectorLevel::avx2:
            return scoreTileAvx2(q, l, e, keys, keyStride, rows, scale, scores, stride);
        case VectorLevel::baseline:
            break;
    }
    scoreTileBody(q, l, e, keys, keyStride, rows, scale, scores, stride);
}

void weighAttentionTile(const float* weights, int64_t stride, int64_t l, const float* values,
                        int64_t valueStride, int64_t rows, int64_t ev, float* out) {
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return weighTileAvx512(weights, stride, l, values, valueStride, rows, ev, out);
        case VectorLevel::avx2:
            return weighTileAvx2(weights, stride, l, values, valueStride, rows, ev, out);
        case VectorLevel::baseline:
            break;
    }
    weighTileBody(weights, stride, l, values, valueStride, rows, ev, out);
}

void foldAttentionTile(float* row, int64_t rows, float& largest, float& total, float* sums, int64_t ev) {
    const float most = maximumFloat(row, rows);  // NaN ignored: such a term stays NaN
    if (std::isinf(most) && most < 0) {
        // Closed positions, and NaN scores if any: e^(−∞ − 0) is 0 and a NaN stays NaN, so that the
        // NaN reaches the total and, through its term, the sums, as in a tile with open positions.
        total += exponentiate(row, rows, 0.0f);
        return;
    }
    if (most > largest) {
        // The terms so far were taken from a smaller maximum.
        const float factor = std::exp(largest - most);
        total *= factor;
        mapValues(sums, sums, ev, [factor](float x) { return x * factor; });
        largest = most;
    }
    total += exponentiate(row, rows, largest);
}

void finishAttentionRow(float* sums, int64_t ev, float largest, float total) {
    if (std::isinf(largest) && largest < 0) {
        std::fill(sums, sums + ev, std::numeric_limits<float>::quiet_NaN());
        return;
    }
    const float inverse = 1.0f / total;
    mapValues(sums, sums, ev, [inverse](float x) { return x * inverse; });
}

AttentionMask::AttentionMask(const Tensor& mask, const Shape& query, int64_t positions)
    : strides_(query.size(), 0), batchShape_(query.begin(), query.end() - std::min<size_t>(2, query.size())) {
    Shape scores(query.begin(), query.end() - std::min<size_t>(1, query.size()));
    scores.push_back(positions);
    if (mask.dataType() == DataType::boolean) {
        const auto* flags = mask.data<uint8_t>();
        terms_.resize(static_cast<size_t>(mask.elementCount()));
        for (size_t i = 0; i < terms_.size(); ++i)
            terms_[i] = flags[i] ? 0.0f : -std::numeric_limits<float>::infinity();
    } else {
        terms_ = mask.toFloat32();
    }
    const Shape& ms = mask.shape();
    if (ms.size() > scores.size())
        throw ProgramError::executionFailed("", "attn_mask does not broadcast to the scores");
    const Shape strides = rowMajorStrides(ms);
    for (size_t i = 0; i < ms.size(); ++i) {
        const size_t d = scores.size() - ms.size() + i;
        if (ms[i] != 1 && ms[i] != scores[d])
            throw ProgramError::executionFailed("", "attn_mask does not broadcast to the scores");
        strides_[d] = ms[i] == 1 ? 0 : strides[i];
    }
}

int64_t AttentionMask::entryBase(int64_t b) const {
    int64_t base = 0;
    for (size_t d = batchShape_.size(); !terms_.empty() && d-- > 0;) {
        base += (b % batchShape_[d]) * strides_[d];
        b /= batchShape_[d];
    }
    return base;
}

void AttentionMask::add(float* row, int64_t base, int64_t i, int64_t j, int64_t count) const {
    if (terms_.empty()) return;
    const size_t rank = strides_.size();
    const int64_t step = strides_[rank - 1];
    const float* m = terms_.data() + base + i * strides_[rank - 2] + j * step;
    for (int64_t x = 0; x < count; ++x)
        row[x] += m[x * step];
}

namespace {

// fp16 keys and values read in registers (AVX-512): rows of e (or ev) values, e a multiple of 16;
// with AVX2 and F16C, further below, rows of whole 8-lane vectors.

/// Bytes ahead of the row being read that are prefetched: a batch entry's rows are one stream, too
/// short for the hardware prefetchers to reach full speed on their own.
constexpr int64_t kPrefetchBytes = 2048;

/// Prefetches the cache lines of `bytes` bytes from `at`.
inline void prefetchBytes(const uint16_t* at, int64_t bytes) {
    const char* p = reinterpret_cast<const char*>(at);
    for (int64_t b = 0; b < bytes; b += 64)
        _mm_prefetch(p + b, _MM_HINT_T0);
}

/// Lane-wise index vectors of the rounds of laneSums: round `width` (8, 4, 2, 1) adds the two halves
/// of each group of 2·width lanes of a pair of vectors, the first vector's groups in the low eight
/// lanes of the result and the second's in the high eight (`upper`: the upper halves of the groups).
constexpr std::array<int32_t, 16> foldIndices(int width, bool upper) {
    std::array<int32_t, 16> indices{};
    for (int lane = 0; lane < 16; ++lane) {
        const int within = lane % 8;
        indices[static_cast<size_t>(lane)] =
            (within / width) * 2 * width + within % width + (upper ? width : 0) + (lane / 8) * 16;
    }
    return indices;
}

/// One round of laneSums: sums[k] = the fold of sums[2k] and sums[2k + 1] for k < pairs, groups of
/// `pairs` lanes.
template <int pairs>
[[PLATFORM_ML_VECTOR_AVX512]] inline void foldPairs(__m512 (&sums)[16]) {
    alignas(64) static constexpr std::array<int32_t, 16> lowerHalves = foldIndices(pairs, false);
    alignas(64) static constexpr std::array<int32_t, 16> upperHalves = foldIndices(pairs, true);
    const __m512i lower = _mm512_load_si512(lowerHalves.data());
    const __m512i upper = _mm512_load_si512(upperHalves.data());
#pragma GCC unroll 8
    for (int k = 0; k < pairs; ++k)
        sums[k] = _mm512_add_ps(_mm512_permutex2var_ps(sums[2 * k], lower, sums[2 * k + 1]),
                                _mm512_permutex2var_ps(sums[2 * k], upper, sums[2 * k + 1]));
}

/// The sixteen sums of the lanes of sixteen vectors, in one vector: lane r is the sum of sums[r]'s
/// lanes. Four rounds, each folding pairs of vectors into one with half as many lanes per vector:
/// 15 additions where sixteen horizontal sums would take 64. `sums` is overwritten.
[[PLATFORM_ML_VECTOR_AVX512]] inline __m512 laneSums(__m512 (&sums)[16]) {
    foldPairs<8>(sums);
    foldPairs<4>(sums);
    foldPairs<2>(sums);
    foldPairs<1>(sums);
    return sums[0];
}

/// scores[i·stride + j] = scale · q_i · k_j for query rows i < l (≤ 4) and fp16 key rows j < rows. The
/// key rows go 16 / l at a time (sixteen rows for one query row, eight for two), each converted once
/// for all the query rows; the sixteen dot products are summed across lanes together and stored a
/// query row's run of lanes at a time. The rest take a key row at a time.
template <int l>
[[PLATFORM_ML_VECTOR_AVX512]] void scoreHalfRowsAvx512(const float* q, int64_t e, const uint16_t* keys,
                                                       const uint16_t* end, int64_t rows, float scale,
                                                       float* scores, int64_t stride) {
    // Key rows of a block: the block's dot products (query row i, key row r at sums[i·block + r]) fill
    // the sixteen sums, all but one for three query rows.
    constexpr int block = 16 / l;
    const int64_t rowBytes = e * 2;
    const __m512 factor = _mm512_set1_ps(scale);
    int64_t j = 0;
    for (; j + block <= rows; j += block) {
        const uint16_t* k = keys + j * e;
        const uint16_t* ahead = k + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(block * rowBytes, (end - ahead) * 2));
        __m512 sums[16];
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
            sums[r] = _mm512_setzero_ps();
        for (int64_t x = 0; x < e; x += 16) {
            __m512 qv[l];
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                qv[i] = _mm512_loadu_ps(q + i * e + x);
#pragma GCC unroll 16
            for (int r = 0; r < block; ++r) {
                const __m512 w =
                    _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + r * e + x)));
#pragma GCC unroll 4
                for (int i = 0; i < l; ++i)
                    sums[i * block + r] = _mm512_fmadd_ps(w, qv[i], sums[i * block + r]);
            }
        }
        const __m512 all = _mm512_mul_ps(laneSums(sums), factor);
        if constexpr (l == 1) {
            _mm512_storeu_ps(scores + j, all);
        } else {
            // Query row i's lanes [i·block, (i + 1)·block) moved down to lane 0 and stored.
            const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                _mm512_mask_storeu_ps(
                    scores + i * stride + j, static_cast<__mmask16>((1u << block) - 1u),
                    _mm512_permutexvar_ps(_mm512_add_epi32(lanes, _mm512_set1_epi32(i * block)), all));
        }
    }
    for (; j < rows; ++j) {
        const uint16_t* k = keys + j * e;
        const uint16_t* ahead = k + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(rowBytes, (end - ahead) * 2));
        __m512 sums[l];
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            sums[i] = _mm512_setzero_ps();
        for (int64_t x = 0; x < e; x += 16) {
            const __m512 w = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x)));
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                sums[i] = _mm512_fmadd_ps(w, _mm512_loadu_ps(q + i * e + x), sums[i]);
        }
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            scores[i * stride + j] = _mm512_reduce_add_ps(sums[i]) * scale;
    }
}

/// out_i += Σ_j weights[i·stride + j] · v_j for query rows i < l (≤ 4) and fp16 value rows j < rows,
/// over `groups` vectors of 16 outputs from column x0.
template <int l, int groups>
[[PLATFORM_ML_VECTOR_AVX512]] void weighHalfColumnsAvx512(const float* weights, int64_t stride,
                                                          const uint16_t* values, const uint16_t* end,
                                                          int64_t rows, int64_t ev, int64_t x0, float* out) {
    __m512 sums[l][groups];
#pragma GCC unroll 4
    for (int i = 0; i < l; ++i)
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
            sums[i][g] = _mm512_loadu_ps(out + i * ev + x0 + 16 * g);
    for (int64_t j = 0; j < rows; ++j) {
        const uint16_t* v = values + j * ev + x0;
        const uint16_t* ahead = v + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(groups * 32, (end - ahead) * 2));
        __m512 w[l];
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            w[i] = _mm512_set1_ps(weights[i * stride + j]);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) {
            const __m512 value =
                _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * g)));
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                sums[i][g] = _mm512_fmadd_ps(w[i], value, sums[i][g]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < l; ++i)
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
            _mm512_storeu_ps(out + i * ev + x0 + 16 * g, sums[i][g]);
}

template <int l>
void weighHalfRowsAvx512(const float* weights, int64_t stride, const uint16_t* values, const uint16_t* end,
                         int64_t rows, int64_t ev, float* out) {
    // As many outputs at a time as the registers hold for l rows (128 for up to two rows, else 64),
    // then the widest block the rest fills: each block is one more pass over the rows.
    constexpr int wide = l <= 2 ? 8 : 4;
    int64_t x0 = 0;
    for (; x0 + 16 * wide <= ev; x0 += 16 * wide)
        weighHalfColumnsAvx512<l, wide>(weights, stride, values, end, rows, ev, x0, out);
    if (wide > 4 && x0 + 64 <= ev) {
        weighHalfColumnsAvx512<l, 4>(weights, stride, values, end, rows, ev, x0, out);
        x0 += 64;
    }
    if (x0 + 32 <= ev) {
        weighHalfColumnsAvx512<l, 2>(weights, stride, values, end, rows, ev, x0, out);
        x0 += 32;
    }
    if (x0 < ev) weighHalfColumnsAvx512<l, 1>(weights, stride, values, end, rows, ev, x0, out);
}

// The same on AVX2 with F16C: rows of e (or ev) values, e a multiple of 8, converted 8 lanes at a time.

/// The eight sums of the lanes of eight vectors, in one vector: lane r is the sum of sums[r]'s lanes.
[[PLATFORM_ML_VECTOR_AVX2]] inline __m256 laneSums8(const __m256 (&sums)[8]) {
    // Pairs added within each half: (s0 s1 s2 s3 | the same of their upper halves), then (s4 … s7 | …).
    const __m256 low = _mm256_hadd_ps(_mm256_hadd_ps(sums[0], sums[1]), _mm256_hadd_ps(sums[2], sums[3]));
    const __m256 high = _mm256_hadd_ps(_mm256_hadd_ps(sums[4], sums[5]), _mm256_hadd_ps(sums[6], sums[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31));
}

/// The sum of a vector's eight lanes.
[[PLATFORM_ML_VECTOR_AVX2]] inline float laneSum8(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_hadd_ps(sum, sum);
    return _mm_cvtss_f32(_mm_hadd_ps(sum, sum));
}

/// scoreHalfRowsAvx512 in eight lanes: key rows 8 / l at a time (two for three or four query rows),
/// their dot products in eight sums summed across lanes together; the rest a key row at a time.
template <int l>
[[PLATFORM_ML_VECTOR_AVX2]] void scoreHalfRowsAvx2(const float* q, int64_t e, const uint16_t* keys,
                                                   const uint16_t* end, int64_t rows, float scale,
                                                   float* scores, int64_t stride) {
    constexpr int block = l == 1 ? 8 : l == 2 ? 4 : 2;
    const int64_t rowBytes = e * 2;
    const __m256 factor = _mm256_set1_ps(scale);
    int64_t j = 0;
    for (; j + block <= rows; j += block) {
        const uint16_t* k = keys + j * e;
        const uint16_t* ahead = k + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(block * rowBytes, (end - ahead) * 2));
        __m256 sums[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            sums[r] = _mm256_setzero_ps();
        for (int64_t x = 0; x < e; x += 8) {
            __m256 qv[l];
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                qv[i] = _mm256_loadu_ps(q + i * e + x);
#pragma GCC unroll 8
            for (int r = 0; r < block; ++r) {
                const __m256 w =
                    _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + r * e + x)));
#pragma GCC unroll 4
                for (int i = 0; i < l; ++i)
                    sums[i * block + r] = _mm256_fmadd_ps(w, qv[i], sums[i * block + r]);
            }
        }
        const __m256 all = _mm256_mul_ps(laneSums8(sums), factor);
        if constexpr (l == 1) {
            _mm256_storeu_ps(scores + j, all);
        } else {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, all);
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
#pragma GCC unroll 4
                for (int r = 0; r < block; ++r)
                    scores[i * stride + j + r] = lanes[i * block + r];
        }
    }
    for (; j < rows; ++j) {
        const uint16_t* k = keys + j * e;
        const uint16_t* ahead = k + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(rowBytes, (end - ahead) * 2));
        __m256 sums[l];
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            sums[i] = _mm256_setzero_ps();
        for (int64_t x = 0; x < e; x += 8) {
            const __m256 w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + x)));
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                sums[i] = _mm256_fmadd_ps(w, _mm256_loadu_ps(q + i * e + x), sums[i]);
        }
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            scores[i * stride + j] = laneSum8(sums[i]) * scale;
    }
}

/// weighHalfColumnsAvx512 over `groups` vectors of 8 outputs from column x0.
template <int l, int groups>
[[PLATFORM_ML_VECTOR_AVX2]] void weighHalfColumnsAvx2(const float* weights, int64_t stride,
                                                      const uint16_t* values, const uint16_t* end,
                                                      int64_t rows, int64_t ev, int64_t x0, float* out) {
    __m256 sums[l][groups];
#pragma GCC unroll 4
    for (int i = 0; i < l; ++i)
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
            sums[i][g] = _mm256_loadu_ps(out + i * ev + x0 + 8 * g);
    for (int64_t j = 0; j < rows; ++j) {
        const uint16_t* v = values + j * ev + x0;
        const uint16_t* ahead = v + kPrefetchBytes / 2;
        if (ahead < end) prefetchBytes(ahead, std::min<int64_t>(groups * 16, (end - ahead) * 2));
        __m256 w[l];
#pragma GCC unroll 4
        for (int i = 0; i < l; ++i)
            w[i] = _mm256_set1_ps(weights[i * stride + j]);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) {
            const __m256 value =
                _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * g)));
#pragma GCC unroll 4
            for (int i = 0; i < l; ++i)
                sums[i][g] = _mm256_fmadd_ps(w[i], value, sums[i][g]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < l; ++i)
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
            _mm256_storeu_ps(out + i * ev + x0 + 8 * g, sums[i][g]);
}

/// out (l rows of ev) += the weighted sum of `rows` fp16 value rows, `wide` vectors of outputs at a time.
template <int l, int wide>
void weighHalfPartAvx2(const float* weights, int64_t stride, const uint16_t* values, const uint16_t* end,
                       int64_t rows, int64_t ev, float* out) {
    int64_t x0 = 0;
    for (; x0 + 8 * wide <= ev; x0 += 8 * wide)
        weighHalfColumnsAvx2<l, wide>(weights, stride, values, end, rows, ev, x0, out);
    if (wide > 4 && x0 + 32 <= ev) {
        weighHalfColumnsAvx2<l, 4>(weights, stride, values, end, rows, ev, x0, out);
        x0 += 32;
    }
    if (wide > 2 && x0 + 16 <= ev) {
        weighHalfColumnsAvx2<l, 2>(weights, stride, values, end, rows, ev, x0, out);
        x0 += 16;
    }
    if (x0 < ev) weighHalfColumnsAvx2<l, 1>(weights, stride, values, end, rows, ev, x0, out);
}

template <int l>
void weighHalfRowsAvx2(const float* weights, int64_t stride, const uint16_t* values, const uint16_t* end,
                       int64_t rows, int64_t ev, float* out) {
    // As many outputs at a time as the sixteen registers hold for l rows (64 for one row, 32 for two,
    // else 16), then the widest block the rest fills: each block is one more pass over the rows, so
    // where there are several the rows go a part at a time that the first-level cache keeps for them.
    constexpr int wide = l == 1 ? 8 : l == 2 ? 4 : 2;
    constexpr int64_t kPartBytes = 8192;
    const int64_t part = ev > 8 * wide ? std::max<int64_t>(1, kPartBytes / (2 * ev)) : rows;
    for (int64_t j = 0; j < rows; j += part)
        weighHalfPartAvx2<l, wide>(weights + j, stride, values + j * ev, end, std::min(part, rows - j), ev,
                                   out);
}

/// The scores of l ≤ 4 query rows against `rows` fp16 key rows of e values (e a whole number of
/// vectors, halfRowsInRegisters); `end` bounds the prefetches.
void scoreHalfRows(const float* q, int64_t l, int64_t e, const uint16_t* keys, const uint16_t* end,
                   int64_t rows, float scale, float* scores, int64_t stride) {
    if (vectorLevel() != VectorLevel::avx512) {
        switch (l) {
            case 1:
                return scoreHalfRowsAvx2<1>(q, e, keys, end, rows, scale, scores, stride);
            case 2:
                return scoreHalfRowsAvx2<2>(q, e, keys, end, rows, scale, scores, stride);
            case 3:
                return scoreHalfRowsAvx2<3>(q, e, keys, end, rows, scale, scores, stride);
            default:
                return scoreHalfRowsAvx2<4>(q, e, keys, end, rows, scale, scores, stride);
        }
    }
    switch (l) {

        case 1:
            return scoreHalfRowsAvx512<1>(q, e, keys, end, rows, scale, scores, stride);
        case 2:
            return scoreHalfRowsAvx512<2>(q, e, keys, end, rows, scale, scores, stride);
        case 3:
            return scoreHalfRowsAvx512<3>(q, e, keys, end, rows, scale, scores, stride);
        default:
            return scoreHalfRowsAvx512<4>(q, e, keys, end, rows, scale, scores, stride);
    }
}

/// out (l ≤ 4 rows of ev, ev a multiple of the vector's lanes) += the weighted sum of `rows` fp16
/// value rows.
void weighHalfRows(const float* weights, int64_t stride, int64_t l, const uint16_t* values,
                   const uint16_t* end, int64_t rows, int64_t ev, float* out) {
    if (vectorLevel() != VectorLevel::avx512) {
        switch (l) {
            case 1:
                return weighHalfRowsAvx2<1>(weights, stride, values, end, rows, ev, out);
            case 2:
                return weighHalfRowsAvx2<2>(weights, stride, values, end, rows, ev, out);
            case 3:
                return weighHalfRowsAvx2<3>(weights, stride, values, end, rows, ev, out);
            default:
                return weighHalfRowsAvx2<4>(weights, stride, values, end, rows, ev, out);
        }
    }
    switch (l) {
        case 1:
            return weighHalfRowsAvx512<1>(weights, stride, values, end, rows, ev, out);
        case 2:
            return weighHalfRowsAvx512<2>(weights, stride, values, end, rows, ev, out);
        case 3:
            return weighHalfRowsAvx512<3>(weights, stride, values, end, rows, ev, out);
        default:
            return weighHalfRowsAvx512<4>(weights, stride, values, end, rows, ev, out);
    }
}

/// Whether an operand's rows of `width` values are read by the register paths above: rows of
/// whole vectors, 16 lanes with AVX-512, 8 with AVX2.
bool halfRowsInRegisters(const Tensor& tensor, int64_t width) {
    if (tensor.dataType() != DataType::float16 || width <= 0) return false;
    switch (vectorLevel()) {
        case VectorLevel::avx512:
            return width % 16 == 0;
        case VectorLevel::avx2:
            return width % 8 == 0;
        case VectorLevel::baseline:
            break;
    }
    return false;
}

}  // namespace

int64_t attentionBlockRows(int64_t batches, int64_t l, int64_t s, int64_t threads) {
    int64_t block =
        std::clamp<int64_t>(kScoreBlockElements / std::max<int64_t>(s, 1), 1, std::max<int64_t>(l, 1));
    if (threads <= 1 || batches <= 0 || l <= 0) return block;
    // At least kBlocksPerThread blocks for each thread where blocks of kLeastBlockRows allow, and a
    // number of them that is a multiple of the threads where a few fewer, larger blocks or a few more,
    // smaller ones make it so (8 heads of 1000 rows on 6 threads: 24 blocks of 334 rows, 4 to a thread,
    // rather than 32 of 262, some threads taking 6 while the others wait after 5; 4 heads of 1000 rows
    // on 8 threads: 32 blocks of 125 rows rather than 16 of 262).
    const int64_t wanted =
        std::min(ceilDivide(kBlocksPerThread * threads, batches), std::max<int64_t>(1, l / kLeastBlockRows));
    const int64_t perEntry = std::max(ceilDivide(l, block), wanted);
    const int64_t even = evenParts(batches, perEntry, threads);
    const int64_t rows = ceilDivide(l, even);
    if (rows >= kLeastBlockRows && batches * ceilDivide(l, rows) % threads == 0) return rows;
    return std::min(block, ceilDivide(ceilDivide(l, perEntry), kLeastBlockRows) * kLeastBlockRows);
}

namespace {

/// C (m × n, rows ldc apart) = alpha · A · B for a block of the blocked path on oneDNN (faster than
/// BLAS at these shapes: a few hundred query rows, a head's width of depth): A m × k with rows lda
/// apart, B(kk, j) at b[kk·bRowStride + j·bColumnStride]. The matmul of each shape, strides and
/// factor is made once and kept; false when oneDNN has no fast kernel for it (the caller then
/// multiplies by BLAS).
class BlockProducts {
public:
    static bool multiply(int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
                         const float* b, int64_t bRowStride, int64_t bColumnStride, float* c, int64_t ldc) {
        using namespace prepared;
        const auto primitive = primitiveFor({m, n, k, lda, bRowStride, bColumnStride, ldc, alpha});
        if (!primitive) return false;
        auto& stream = threadStream();
        memory src(primitive->source, cpuEngine(), const_cast<float*>(a));
        memory weights(primitive->weights, cpuEngine(), const_cast<float*>(b));
        memory dst(primitive->target, cpuEngine(), c);
        auto& scratch = threadScratch(primitive->scratchBytes);
        memory scratchpad(memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))},
                                       prepared::Type::u8, prepared::Tag::a),
                          cpuEngine(), scratch.data());
        primitive->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                           {DNNL_ARG_WEIGHTS, weights},
                                           {DNNL_ARG_DST, dst},
                                           {DNNL_ARG_SCRATCHPAD, scratchpad}});
        stream.wait();
        return true;
    }

private:
    using Key = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, float>;
    struct Primitive {
        dnnl::matmul matmul;
        dnnl::memory::desc source, weights, target;
        size_t scratchBytes = 0;
    };

    static std::shared_ptr<const Primitive> primitiveFor(const Key& key) {
        using namespace prepared;
        static std::mutex mutex;
        static std::map<Key, std::shared_ptr<const Primitive>> cache;
        std::lock_guard lock(mutex);
        if (auto found = cache.find(key); found != cache.end()) return found->second;
        if (cache.size() >= kPrimitiveCacheSize) cache.clear();
        threadStream();  // one OpenMP thread here too: the kernel's blocking depends on it
        const auto [m, n, k, lda, bRowStride, bColumnStride, ldc, alpha] = key;
        std::shared_ptr<const Primitive> made;
        try {
            const memory::desc source({dim(m), dim(k)}, prepared::Type::f32, memory::dims{dim(lda), 1});
            const memory::desc weights({dim(k), dim(n)}, prepared::Type::f32,
                                       memory::dims{dim(bRowStride), dim(bColumnStride)});
            const memory::desc target({dim(m), dim(n)}, prepared::Type::f32, memory::dims{dim(ldc), 1});
            dnnl::primitive_attr attr = userScratchpad();
            if (alpha != 1.0f) attr.set_output_scales(0, {alpha});
            const dnnl::matmul::primitive_desc desc(dnnl::matmul::desc(source, weights, target), attr,
                                                    cpuEngine());
            // A reference kernel (no optimised one takes these strides) is far slower than BLAS.
            if (std::string(desc.impl_info_str()).find("ref") == std::string::npos)
                made = std::make_shared<const Primitive>(Primitive{
                    dnnl::matmul(desc), source, weights, target, desc.scratchpad_desc().get_size()});
        } catch (const dnnl::error&) {
        }
        cache.emplace(key, made);
        return made;
    }
};

/// Rows of a batch entry's cache at least, when it is cut into blocks across the pool.
constexpr int64_t kLeastCacheBlockRows = 128;

/// Rows of each block of a batch entry's cache for the few-query-row path, a multiple of `tileRows`
/// (or all `s`): `batches` entries keep every thread of the pool busy to the end when they are a
/// multiple of its threads; otherwise each entry is cut into as many blocks as make the blocks such
/// a multiple (Nano's 12 heads on 8 threads: 2 blocks each, 24 in all), none under
/// kLeastCacheBlockRows.
int64_t cacheBlockRows(int64_t batches, int64_t s, int64_t tileRows) {
    static const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    if (threads <= 1 || batches % threads == 0) return s;
    const int64_t wanted = std::min(threads / std::gcd(batches, threads), s / kLeastCacheBlockRows);
    if (wanted <= 1) return s;
    return std::min(s, ceilDivide(ceilDivide(s, wanted), tileRows) * tileRows);
}

/// The calling thread's buffer for the blocks' partial sums of one call, kept between calls.
std::vector<float>& partialScratch(size_t size) {
    thread_local std::vector<float> scratch;
    if (scratch.size() < size) scratch.resize(size);
    return scratch;
}

/// A thread's buffers for the tiled path, kept between calls (only plain loops run while one is in
/// use, so no other call on the same thread can reach it meanwhile).
std::vector<float>& tileScratch(size_t size) {
    thread_local std::vector<float> scratch;
    if (scratch.size() < size) scratch.resize(size);
    return scratch;
}

/// `info` with its shape permuted by `perm` (value index d is source index perm[d]).
ValueInfo permuted(ValueInfo info, const std::vector<int64_t>& perm) {
    if (perm.empty() || !info.rankKnown || info.shape.size() != perm.size()) return info;
    const Shape source = info.shape;
    for (size_t d = 0; d < perm.size(); ++d)
        info.shape[d] = source[static_cast<size_t>(perm[d])];
    return info;
}

/// An operand's (or the result's) matrices as they are read (written): the shape seen through a
/// transpose the kernel took over, and the element strides of that shape in the row-major storage.
struct StridedView {
    Shape shape, strides;

    /// Seen through `perm` from storage of shape `stored` (value axis d is stored axis perm[d]).
    static StridedView reading(const Shape& stored, const std::vector<int64_t>& perm) {
        const Shape storedStrides = rowMajorStrides(stored);
        if (perm.empty()) return {stored, storedStrides};
        StridedView view{Shape(stored.size()), Shape(stored.size())};
        for (size_t d = 0; d < perm.size(); ++d) {
            view.shape[d] = stored[static_cast<size_t>(perm[d])];
            view.strides[d] = storedStrides[static_cast<size_t>(perm[d])];
        }
        return view;
    }
    /// Written through `perm` into storage of shape `stored` (stored axis j is value axis perm[j]).
    static StridedView writing(const Shape& stored, const std::vector<int64_t>& perm) {
        const Shape storedStrides = rowMajorStrides(stored);
        if (perm.empty()) return {stored, storedStrides};
        StridedView view{Shape(stored.size()), Shape(stored.size())};
        for (size_t j = 0; j < perm.size(); ++j) {
            view.shape[static_cast<size_t>(perm[j])] = stored[j];
            view.strides[static_cast<size_t>(perm[j])] = storedStrides[j];
        }
        return view;
    }

    /// The element offset of batch entry b (all axes but the last two, row-major order).
    int64_t batchOffset(int64_t b) const {
        int64_t offset = 0;
        for (size_t d = shape.size() - 2; d-- > 0;) {
            offset += (b % shape[d]) * strides[d];
            b /= shape[d];
        }
        return offset;
    }
    int64_t rowStride() const { return strides[strides.size() - 2]; }
};

class AttentionKernel final : public Kernel {
public:
    /// `stored`: the plan's form, whose key and value may be held in their own storage types.
    /// `readsThroughTransposes`: the plan's form over fp32 operands, which may take over transposes
    /// of its operands and of its result that keep the last axis last.
    /// `writesWeights`: a second result, the attention weights softmax(scale · q · kᵀ + mask) in fp32.
    AttentionKernel(bool hasMask, bool stored, AttentionReading reading, bool readsThroughTransposes = false,
                    bool writesWeights = false)
        : hasMask_(hasMask),
          stored_(stored),
          readsThroughTransposes_(readsThroughTransposes),
          writesWeights_(writesWeights),
          reading_(reading) {}

    bool absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) override {
        if (position > 2 || !absorbable(perm) || !inPerms_[position].empty() || source.size() != perm.size())
            return false;
        inPerms_[position].assign(perm.begin(), perm.end());
        return true;
    }
    bool absorbOutputTranspose(std::span<const int64_t> perm) override {
        if (!absorbable(perm) || !outPerm_.empty()) return false;
        outPerm_.assign(perm.begin(), perm.end());
        return true;
    }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        // The operands as the attention reads them (through absorbed transposes).
        const ValueInfo q = permuted(inputs[0], inPerms_[0]);
        const ValueInfo k = permuted(inputs[1], inPerms_[1]);
        const ValueInfo v = permuted(inputs[2], inPerms_[2]);
        requireFloat(q, "query");
        if (stored_) {
            requireType(k, {DataType::float16, DataType::float32, DataType::int8}, "key");
            requireType(v, {DataType::float16, DataType::float32, DataType::int8}, "value");
        } else if (k.dataType != q.dataType || v.dataType != q.dataType) {
            shapeError("query, key and value must have the same type");
        }
        if (hasMask_)
            requireType(inputs[3], {DataType::boolean, DataType::float16, DataType::float32}, "attn_mask");
        if (!q.rankKnown || !k.rankKnown || !v.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(q.dataType);
            if (writesWeights_) outputs[1] = ValueInfo::unknownRank(DataType::float32);
            return;
        }
        const int64_t rank = q.rank();
        if (rank < 3 || k.rank() != rank || v.rank() != rank)
            shapeError("query, key and value must have the same rank, 3 or more");
        auto known = [](int64_t a, int64_t b) { return a >= 0 && b >= 0; };
        auto at = [&](const ValueInfo& info, int64_t d) { return info.shape[static_cast<size_t>(d)]; };
        Shape shape(q.shape.begin(), q.shape.end() - 1);
        for (int64_t d = 0; d < rank - 2; ++d) {
            for (const ValueInfo* other : {&k, &v})
                if (known(at(q, d), at(*other, d)) && at(q, d) != at(*other, d))
                    shapeError("query, key and value must have the same batch dimensions");
            if (shape[static_cast<size_t>(d)] < 0)
                shape[static_cast<size_t>(d)] = std::max(at(k, d), at(v, d));
        }
        if (known(at(q, rank - 1), at(k, rank - 1)) && at(q, rank - 1) != at(k, rank - 1))
            shapeError("query and key differ in embedding size");
        if (known(at(k, rank - 2), at(v, rank - 2)) && at(k, rank - 2) != at(v, rank - 2))
            shapeError("key and value differ in sequence length");
        if (hasMask_) {
            const ValueInfo& mask = inputs[3];
            Shape scores = shape;
            scores.push_back(at(k, rank - 2) >= 0 ? at(k, rank - 2) : at(v, rank - 2));
            if (mask.rankKnown) {
                if (mask.rank() > rank) shapeError("attn_mask has a higher rank than the scores");
                // Each mask size must be 1 or the scores' size.
                for (size_t i = 0; i < mask.shape.size(); ++i) {
                    const int64_t m = mask.shape[i];
                    const int64_t size = scores[scores.size() - mask.shape.size() + i];
                    if (known(m, size) && m != 1 && m != size)
                        shapeError("attn_mask " + shapeText(mask.shape) +
                                   " does not broadcast to the scores " + shapeText(scores));
                }
            }
        }
        if (writesWeights_) {
            Shape weights = shape;
            weights.push_back(at(k, rank - 2) >= 0 ? at(k, rank - 2) : at(v, rank - 2));
            outputs[1] = ValueInfo{DataType::float32, weights, true, {}};
        }
        shape.push_back(at(v, rank - 1));
        outputs[0] = permuted(ValueInfo{q.dataType, shape, true, {}}, outPerm_);
    }

    void compute(const KernelCall& call) const override {
        const Tensor& qTensor = *call.inputs[0];
        const Tensor& kTensor = *call.inputs[1];
        const Tensor& vTensor = *call.inputs[2];
        const StridedView qView = StridedView::reading(qTensor.shape(), inPerms_[0]);
        const StridedView kView = StridedView::reading(kTensor.shape(), inPerms_[1]);
        const StridedView vView = StridedView::reading(vTensor.shape(), inPerms_[2]);
        const StridedView outView = StridedView::writing(call.outputs[0].shape(), outPerm_);
        const bool strided =
            !inPerms_[0].empty() || !inPerms_[1].empty() || !inPerms_[2].empty() || !outPerm_.empty();
        const Shape& qs = qView.shape;
        const size_t rank = qs.size();
        const int64_t batches = product(qs, 0, rank - 2);
        const int64_t l = qs[rank - 2];
        const int64_t e = qs[rank - 1];
        const int64_t s = kView.shape[rank - 2];
        const int64_t ev = vView.shape[rank - 1];

        const AttentionMask mask = hasMask_ ? AttentionMask(*call.inputs[3], qs, s) : AttentionMask();

        FloatOutput out(call.outputs[0]);
        if (call.outputs[0].elementCount() == 0 &&
            (call.outputs.size() < 2 || call.outputs[1].elementCount() == 0))
            return;
        if (s == 0) {
            // Softmax over no key: 0/0 in every row.
            std::fill(out.data(), out.data() + call.outputs[0].elementCount(),
                      std::numeric_limits<float>::quiet_NaN());
            out.finish();
            return;
        }
        const float scale =
            reading_.scale ? *reading_.scale : 1.0f / std::sqrt(static_cast<float>(std::max<int64_t>(e, 1)));
        const FloatReader queries(qTensor, {}), keys(kTensor, reading_.key), values(vTensor, reading_.value);

        // Softmax over each row of the scores of batch entry b (query rows first … first + rows − 1,
        // the first at `scores`), after the mask. With `inverses`, each row is left unscaled and
        // 1 / its sum is stored there instead, for the caller to scale the row's weighted sum.
        auto normaliseRows = [&](int64_t b, int64_t first, int64_t rows, float* scores, float* inverses) {
            const int64_t maskBase = mask.entryBase(b);
            for (int64_t i = first; i < first + rows; ++i) {
                float* row = scores + (i - first) * s;
                mask.add(row, maskBase, i, 0, s);
                const float largest = maximumFloat(row, s);  // NaN ignored: such a row stays NaN
                if (std::isinf(largest) && largest < 0) {
                    std::fill(row, row + s, std::numeric_limits<float>::quiet_NaN());
                    if (inverses != nullptr) inverses[i - first] = 1.0f;
                    continue;
                }
                const float inverse = 1.0f / exponentiate(row, s, largest);
                if (inverses != nullptr)
                    inverses[i - first] = inverse;
                else
                    mapValues(row, row, s, [inverse](float x) { return x * inverse; });
            }
        };
        auto normalise = [&](int64_t b, float* scores) { normaliseRows(b, 0, l, scores, nullptr); };

        // Few query rows (a decoder step): the keys and values a tile of rows at a time, the scores of a
        // tile weighed into the sums at once with a running maximum (both caches streamed together, each
        // read once); fp16 rows of whole vectors converted in registers. A batch entry's cache is cut
        // into blocks across the pool when the entries alone leave threads idle, each block's sums
        // kept with its maximum and total, and merged after.
        const bool keysInRegisters = halfRowsInRegisters(kTensor, e);
        const bool valuesInRegisters = halfRowsInRegisters(vTensor, ev);
        const int64_t tileRows = keysInRegisters && valuesInRegisters
                                     ? kRegisterTileRows
                                     : std::max<int64_t>(1, kTileElements / std::max<int64_t>({e, ev, 1}));
        const int64_t cacheBlock = cacheBlockRows(batches, s, tileRows);
        const int64_t perEntry = ceilDivide(s, cacheBlock);
        const int64_t partialSize = l * (ev + 2);  // a block's sums, then its maxima and totals
        float* weights =
            writesWeights_ && call.outputs.size() > 1 ? call.outputs[1].mutableData<float>() : nullptr;
        std::vector<float>& partials =
            partialScratch(perEntry > 1 ? static_cast<size_t>(batches * perEntry * partialSize) : 0);
        // Row i of batch entry b: its weighted sum (sums in hand: `largest` the maximum its terms were
        // taken from, `total` their sum) made the result, and its weights (raw scores so far) normalised.
        auto finishRow = [&](int64_t b, int64_t i, float largest, float total) {
            finishAttentionRow(out.data() + (b * l + i) * ev, ev, largest, total);
            if (weights == nullptr) return;
            float* w = weights + (b * l + i) * s;
            if (std::isinf(largest) && largest < 0) {
                std::fill(w, w + s, std::numeric_limits<float>::quiet_NaN());
                return;
            }
            const float inverse = 1.0f / total;
            exponentiate(w, s, largest);
            mapValues(w, w, s, [inverse](float x) { return x * inverse; });
        };
        auto tiled = [&](int64_t begin, int64_t end) {
            const int64_t tileSize = tileRows * std::max(e, ev);
            std::vector<float>& scratch = tileScratch(static_cast<size_t>(l * tileRows + l * e + tileSize));
            float* scores = scratch.data();
            float* qBuffer = scores + l * tileRows;
            float* tile = qBuffer + l * e;
            // Prefetches run on into the next block of this range, never past it.
            const int64_t endRow = (end / perEntry) * s + std::min(s, (end % perEntry) * cacheBlock);
            const uint16_t* keyEnd = keysInRegisters ? kTensor.data<uint16_t>() + endRow * e : nullptr;
            const uint16_t* valueEnd = valuesInRegisters ? vTensor.data<uint16_t>() + endRow * ev : nullptr;
            for (int64_t unit = begin; unit < end; ++unit) {
                const int64_t b = unit / perEntry;
                const int64_t first = (unit % perEntry) * cacheBlock;
                const int64_t last = std::min(s, first + cacheBlock);
                const float* qb = queries.read(b * l * e, l * e, qBuffer);
                float* sums = perEntry == 1 ? out.data() + b * l * ev : partials.data() + unit * partialSize;
                std::fill(sums, sums + l * ev, 0.0f);
                float largest[kLoopRows], total[kLoopRows];
                std::fill(largest, largest + l, -std::numeric_limits<float>::infinity());
                std::fill(total, total + l, 0.0f);
                const int64_t maskBase = mask.entryBase(b);
                for (int64_t j = first; j < last; j += tileRows) {
                    const int64_t rows = std::min(tileRows, last - j);
                    if (keysInRegisters) {
                        scoreHalfRows(qb, l, e, kTensor.data<uint16_t>() + (b * s + j) * e, keyEnd, rows,
                                      scale, scores, rows);
                    } else {
                        const float* kt = keys.read((b * s + j) * e, rows * e, tile);
                        scoreAttentionTile(qb, l, e, kt, e, rows, scale, scores, rows);
                    }
                    for (int64_t i = 0; i < l; ++i) {
                        float* row = scores + i * rows;
                        mask.add(row, maskBase, i, j, rows);
                        if (weights != nullptr) std::copy(row, row + rows, weights + (b * l + i) * s + j);
                        foldAttentionTile(row, rows, largest[i], total[i], sums + i * ev, ev);
                    }
                    if (valuesInRegisters) {
                        weighHalfRows(scores, rows, l, vTensor.data<uint16_t>() + (b * s + j) * ev, valueEnd,
                                      rows, ev, sums);
                    } else {
                        const float* vt = values.read((b * s + j) * ev, rows * ev, tile);
                        weighAttentionTile(scores, rows, l, vt, ev, rows, ev, sums);
                    }
                }
                if (perEntry == 1) {
                    for (int64_t i = 0; i < l; ++i)
                        finishRow(b, i, largest[i], total[i]);
                } else {
                    std::copy(largest, largest + l, sums + l * ev);
                    std::copy(total, total + l, sums + l * ev + l);
                }
            }
        };
        // The blocks of each batch entry merged: each block's sums scaled by e^(its maximum − the
        // row's) over the row's total.
        auto merge = [&](int64_t begin, int64_t end) {
            for (int64_t b = begin; b < end; ++b)
                for (int64_t i = 0; i < l; ++i) {
                    const float* entry = partials.data() + b * perEntry * partialSize;
                    float largest = -std::numeric_limits<float>::infinity();
                    for (int64_t block = 0; block < perEntry; ++block)
                        largest = std::max(largest, entry[block * partialSize + l * ev + i]);
                    float* o = out.data() + (b * l + i) * ev;
                    std::fill(o, o + ev, 0.0f);
                    float total = 0.0f;
                    if (!(std::isinf(largest) && largest < 0))
                        for (int64_t block = 0; block < perEntry; ++block) {
                            const float* part = entry + block * partialSize;
                            const float most = part[l * ev + i];
                            // A block of closed positions adds nothing; one of NaN scores (its
                            // total NaN) adds its NaN through a factor of 0.
                            if (std::isinf(most) && most < 0 && !std::isnan(part[l * ev + l + i])) continue;
                            const float factor = std::exp(most - largest);
                            total += part[l * ev + l + i] * factor;
                            const float* sum = part + i * ev;
                            for (int64_t y = 0; y < ev; ++y)
                                o[y] += sum[y] * factor;
                        }
                    finishRow(b, i, largest, total);
                }
        };

        // Many rows: BLAS products (split further across the pool when large, see MatrixProduct.hpp)
        // over the batch entry's keys and values, converted into buffers of that entry when narrower.
        auto products = [&](int64_t begin, int64_t end) {
            std::vector<float> scores(static_cast<size_t>(l * s));
            std::vector<float> qBuffer(queries.inPlace() ? 0 : static_cast<size_t>(l * e));
            std::vector<float> kBuffer(keys.inPlace() ? 0 : static_cast<size_t>(s * e));
            std::vector<float> vBuffer(values.inPlace() ? 0 : static_cast<size_t>(s * ev));
            for (int64_t b = begin; b < end; ++b) {
                const float* qb = queries.read(b * l * e, l * e, qBuffer.data());
                const float* kb = keys.read(b * s * e, s * e, kBuffer.data());
                const float* vb = values.read(b * s * ev, s * ev, vBuffer.data());
                float* ob = out.data() + b * l * ev;
                if (e == 0)
                    std::fill(scores.begin(), scores.end(), 0.0f);
                else
                    multiplyMatrices(false, true, l, s, e, scale, qb, e, kb, e, 0.0f, scores.data(), s);
                normalise(b, scores.data());
                if (weights != nullptr) std::copy(scores.begin(), scores.end(), weights + b * l * s);
                multiplyMatrices(false, false, l, ev, s, 1.0f, scores.data(), s, vb, ev, 0.0f, ob, ev);
            }
        };
        // Operands read in place (fp32), many rows: blocks of query rows, each block's scores made,
        // weighed and summed while they stay in the cache; every block of every batch entry on the
        // pool. Rows are read and written at their strides (through absorbed transposes).
        auto blocks = [&](int64_t block, int64_t begin, int64_t end) {
            thread_local std::vector<float> scratch;
            if (scratch.size() < static_cast<size_t>(block * (s + 1)))
                scratch.resize(static_cast<size_t>(block * (s + 1)));
            float* scores = scratch.data();
            float* inverses = scores + block * s;
            const int64_t perEntry = ceilDivide(l, block);
            const float* qData = qTensor.data<float>();
            const float* kData = kTensor.data<float>();
            const float* vData = vTensor.data<float>();
            for (int64_t index = begin; index < end; ++index) {
                const int64_t b = index / perEntry;
                const int64_t first = (index % perEntry) * block;
                const int64_t rows = std::min(block, l - first);
                const float* qb = qData + qView.batchOffset(b) + first * qView.rowStride();
                const float* kb = kData + kView.batchOffset(b);
                const float* vb = vData + vView.batchOffset(b);
                float* ob = out.data() + outView.batchOffset(b) + first * outView.rowStride();
                if (e == 0)
                    std::fill(scores, scores + rows * s, 0.0f);
                else if (!BlockProducts::multiply(rows, s, e, scale, qb, qView.rowStride(), kb, 1,
                                                  kView.rowStride(), scores, s))
                    multiplyMatrices(false, true, rows, s, e, scale, qb, qView.rowStride(), kb,
                                     kView.rowStride(), 0.0f, scores, s);
                normaliseRows(b, first, rows, scores, inverses);
                for (int64_t i = 0; weights != nullptr && i < rows; ++i) {
                    const float inverse = inverses[i];
                    mapValues(scores + i * s, weights + (b * l + first + i) * s, s,
                              [inverse](float x) { return x * inverse; });
                }
                if (!BlockProducts::multiply(rows, ev, s, 1.0f, scores, s, vb, vView.rowStride(), 1, ob,
                                             outView.rowStride()))
                    multiplyMatrices(false, false, rows, ev, s, 1.0f, scores, s, vb, vView.rowStride(), 0.0f,
                                     ob, outView.rowStride());
                // The weights' normalisation on the weighted sums, ev values a row instead of s.
                for (int64_t i = 0; i < rows; ++i) {
                    const float inverse = inverses[i];
                    float* row = ob + i * outView.rowStride();
                    mapValues(row, row, ev, [inverse](float x) { return x * inverse; });
                }
            }
        };
        const bool inPlace = queries.inPlace() && keys.inPlace() && values.inPlace() &&
                             call.outputs[0].dataType() == DataType::float32;
        if (strided && !inPlace)
            throw ProgramError::executionFailed("", "attention through transposes needs fp32 operands");
        if (inPlace && (l > kLoopRows || strided)) {
            static const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
            const int64_t block = attentionBlockRows(batches, l, s, threads);
            parallelFor(batches * ceilDivide(l, block), 1,
                        [&](int64_t begin, int64_t end) { blocks(block, begin, end); });
        } else if (l > kLoopRows) {
            parallelFor(batches, 1, products);
        } else {
            parallelFor(batches * perEntry, 1, tiled);
            if (perEntry > 1) parallelFor(batches, 1, merge);
        }
        out.finish();
    }

    /// What another form taking this one's place keeps (attentionFormOf).
    std::optional<AttentionForm> replaceableForm() const {
        if (writesWeights_ || !outPerm_.empty() ||
            std::any_of(inPerms_.begin(), inPerms_.end(), [](const auto& perm) { return !perm.empty(); }))
            return std::nullopt;
        return AttentionForm{hasMask_, reading_};
    }

private:
    bool absorbable(std::span<const int64_t> perm) const {
        return readsThroughTransposes_ && perm.size() >= 3 &&
               perm.back() == static_cast<int64_t>(perm.size()) - 1;
    }

    bool hasMask_;
    bool stored_;
    bool readsThroughTransposes_;
    bool writesWeights_;
    AttentionReading reading_;
    std::array<std::vector<int64_t>, 3> inPerms_;  // query, key and value read through a transpose
    std::vector<int64_t> outPerm_;                 // the result written transposed
};

std::unique_ptr<Kernel> makeAttention(KernelBuilder& builder) {
    builder.input("query");
    builder.input("key");
    builder.input("value");
    const bool hasMask = builder.optionalInput("attn_mask") >= 0;
    return std::make_unique<AttentionKernel>(hasMask, false, AttentionReading{});
}

}  // namespace

std::optional<AttentionForm> attentionFormOf(const Kernel& kernel) {
    const auto* attention = dynamic_cast<const AttentionKernel*>(&kernel);
    if (attention == nullptr) return std::nullopt;
    return attention->replaceableForm();
}

std::unique_ptr<Kernel> makeStoredCacheAttention(bool hasMask, const AttentionReading& reading,
                                                 bool writesWeights) {
    return std::make_unique<AttentionKernel>(hasMask, true, reading, false, writesWeights);
}

std::unique_ptr<Kernel> makeFloatAttention(const AttentionReading& reading, bool hasMask) {
    return std::make_unique<AttentionKernel>(hasMask, true, reading, true);
}

void registerAttentionKernels(KernelTable& table) {
    table["scaled_dot_product_attention"] = {makeAttention, Opset::iOS18};
}

}  // namespace platform::ml::program
