#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

using namespace prepared;

namespace {

/// Range of the first multiple of 8 values of a row (lowest/highest start at 0): how many it
/// looked at. A value that is not finite makes both NaN.
__attribute__((target("avx2"))) int64_t rowRangeAvx2(const float* row, int64_t depth, float& lowest,
                                                     float& highest) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    const __m256 exponent = _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000));
    __m256i special = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        const __m256 v = _mm256_loadu_ps(row + i);
        low = _mm256_min_ps(low, v);
        high = _mm256_max_ps(high, v);
        // Infinity and NaN have every exponent bit set.
        const __m256i bits = _mm256_castps_si256(_mm256_and_ps(v, exponent));
        special = _mm256_or_si256(special, _mm256_cmpeq_epi32(bits, _mm256_castps_si256(exponent)));
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    for (int k = 0; k < 8; ++k) {
        lowest = std::min(lowest, lows[k]);
        highest = std::max(highest, highs[k]);
    }
    if (!_mm256_testz_si256(special, special)) lowest = highest = std::numeric_limits<float>::quiet_NaN();
    return i;
}

/// Bytes round(v · inverse + offset) clamped to [0, 255] for the first multiple of 8 values, and
/// their errors when `error` is given: how many it wrote.
__attribute__((target("avx2,fma"))) int64_t quantizeAvx2(const float* row, int64_t depth, float inverse,
                                                         float offset, float scale, uint8_t* target,
                                                         float* error) {
    const __m256 inv = _mm256_set1_ps(inverse), off = _mm256_set1_ps(offset), step = _mm256_set1_ps(scale);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    int64_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        const __m256 v = _mm256_loadu_ps(row + i);
        __m256 q =
            _mm256_round_ps(_mm256_fmadd_ps(v, inv, off), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q = _mm256_min_ps(_mm256_max_ps(q, zero), top);
        const __m256i words = _mm256_cvtps_epi32(q);
        const __m128i halves =
            _mm_packus_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(halves, halves));
        if (error != nullptr) _mm256_storeu_ps(error + i, _mm256_fnmadd_ps(step, _mm256_sub_ps(q, off), v));
    }
    return i;
}

/// Range of the first multiple of 16 values of a row, as rowRangeAvx2.
__attribute__((target("avx512f"))) int64_t rowRangeAvx512(const float* row, int64_t depth, float& lowest,
                                                          float& highest) {
    __m512 low = _mm512_setzero_ps(), high = _mm512_setzero_ps();
    const __m512i exponent = _mm512_set1_epi32(0x7f800000);
    __mmask16 special = 0;
    int64_t i = 0;
    for (; i + 16 <= depth; i += 16) {
        const __m512 v = _mm512_loadu_ps(row + i);
        low = _mm512_min_ps(low, v);
        high = _mm512_max_ps(high, v);
        // Infinity and NaN have every exponent bit set.
        special |= _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent);
    }
    lowest = std::min(lowest, _mm512_reduce_min_ps(low));
    highest = std::max(highest, _mm512_reduce_max_ps(high));
    if (special != 0) lowest = highest = std::numeric_limits<float>::quiet_NaN();
    return i;
}

/// Bytes of the first multiple of 16 values, as quantizeAvx2.
__attribute__((target("avx512f"))) int64_t quantizeAvx512(const float* row, int64_t depth, float inverse,
                                                          float offset, float scale, uint8_t* target,
                                                          float* error) {
    const __m512 inv = _mm512_set1_ps(inverse), off = _mm512_set1_ps(offset), step = _mm512_set1_ps(scale);
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
    int64_t i = 0;
    for (; i + 16 <= depth; i += 16) {
        const __m512 v = _mm512_loadu_ps(row + i);
        __m512 q =
            _mm512_roundscale_ps(_mm512_fmadd_ps(v, inv, off), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q = _mm512_min_ps(_mm512_max_ps(q, zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(q)));
        if (error != nullptr) _mm512_storeu_ps(error + i, _mm512_fnmadd_ps(step, _mm512_sub_ps(q, off), v));
    }
    return i;
}

/// The calling thread's buffer for an expanded weight block, aligned for the product's loads.
float* threadExpansion(size_t bytes) {
    constexpr size_t kAlignment = 64;
    thread_local std::vector<std::byte> buffer;
    if (buffer.size() < bytes + kAlignment) buffer.resize(bytes + kAlignment);
    auto address = reinterpret_cast<uintptr_t>(buffer.data());
    address = (address + kAlignment - 1) / kAlignment * kAlignment;
    return reinterpret_cast<float*>(address);
}

template <class T>
T* threadAccumulator(size_t count) {
    thread_local std::vector<T> buffer;
    if (buffer.size() < count) buffer.resize(count);
    return buffer.data();
}

/// The calling thread's buffers for the integer path's quantised activations: kept between calls,
/// so a prediction neither allocates nor zero-fills them. Separate from the block buffers above,
/// which the calling thread also uses when it runs blocks of its own product.
struct QuantizedActivations {
    std::vector<uint8_t> values;
    std::vector<float> scales;
    std::vector<int32_t> zeros;

    static QuantizedActivations& forThread(int64_t rows, int64_t depth) {
        thread_local QuantizedActivations buffers;
        const auto size = static_cast<size_t>(rows * depth), count = static_cast<size_t>(rows);
        if (buffers.values.size() < size) buffers.values.resize(size);
        if (buffers.scales.size() < count) buffers.scales.resize(count);
        if (buffers.zeros.size() < count) buffers.zeros.resize(count);
        return buffers;
    }
};

/// A thread's buffer for the rounding error of one row being quantised.
float* threadQuantisationError(int64_t depth) {
    thread_local std::vector<float> error;
    if (error.size() < static_cast<size_t>(depth)) error.resize(static_cast<size_t>(depth));
    return error.data();
}

/// The range of a row, zero included; NaN when the row holds a value that is not finite.
void rowRange(const float* row, int64_t depth, float& lowest, float& highest) {
    lowest = 0.0f;
    highest = 0.0f;
    int64_t i = 0;
    static const VectorLevel level = vectorLevel();
    if (level == VectorLevel::avx512)
        i = rowRangeAvx512(row, depth, lowest, highest);
    else if (level == VectorLevel::avx2)
        i = rowRangeAvx2(row, depth, lowest, highest);
    bool special = false;
    for (; i < depth; ++i) {
        special = special || !std::isfinite(row[i]);
        lowest = std::min(lowest, row[i]);
        highest = std::max(highest, row[i]);
    }
    if (special) lowest = highest = std::numeric_limits<float>::quiet_NaN();
}

/// One row in u8 with a zero point (the range [min(0, lowest), max(0, highest)] in 255 steps); with
/// `error`, also what the bytes miss of each value (value − scale · (q − zero)).
void quantizeRow(const float* row, int64_t depth, uint8_t* target, float& scale, int32_t& zero,
                 float* error) {
    float lowest, highest;
    rowRange(row, depth, lowest, highest);
    scale = (highest - lowest) / 255.0f;
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        // All zero: results 0. A row that is not finite gives NaN results, as fp32 arithmetic would.
        scale = scale == 0.0f ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        zero = 0;
        std::fill(target, target + depth, uint8_t{0});
        if (error != nullptr) std::fill(error, error + depth, 0.0f);
        return;
    }
    const float inverse = 1.0f / scale;
    zero = static_cast<int32_t>(std::lround(-lowest * inverse));
    const auto offset = static_cast<float>(zero);
    int64_t i = 0;
    static const VectorLevel level = vectorLevel();
    if (level == VectorLevel::avx512)
        i = quantizeAvx512(row, depth, inverse, offset, scale, target, error);
    else if (level == VectorLevel::avx2)
        i = quantizeAvx2(row, depth, inverse, offset, scale, target, error);
    for (; i < depth; ++i) {
        const float q = std::clamp(std::nearbyint(row[i] * inverse + offset), 0.0f, 255.0f);
        target[i] = static_cast<uint8_t>(q);
        if (error != nullptr) error[i] = row[i] - scale * (q - offset);
    }
}

}  // namespace

void PreparedProduct::multiply(const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride,
                               int64_t yColumnStride, const ProductEpilogue& epilogue) const {
    const State& s = *state_;
    if (rows <= 0 || s.outputs <= 0) return;
    // Integer path: activations quantised per row to u8 with a zero point, once for all blocks:
    // x ≈ scale · (q − zero), so Σ x·w = scale · (Σ q·w − zero · Σ w). Each row is quantised twice:
    // row m of the product is x's row in u8, row rows + m the rounding error of that in u8 (in
    // 1/255 of its step), so the activations carry about 16 bits and the output stays close to the
    // exact product (one pass alone left a 24-block encoder about 3 % off).
    if (s.plainWeights)
        std::call_once(s.rowSumsTaken, [&] {
            const auto& data = s.heldWeight->data();
            populatePages(data.rawData(), data.byteCount());
            s.rowSums.assign(static_cast<size_t>(s.outputs), 0);
            int8RowSums(data.data<int8_t>(), s.outputs, s.depth, s.rowSums.data());
        });
    const int64_t productRows = s.integer8 ? 2 * rows : rows;
    uint8_t* quantized = nullptr;
    float* rowScale = nullptr;
    int32_t* rowZero = nullptr;
    if (s.integer8) {
        auto& buffers = QuantizedActivations::forThread(productRows, s.depth);
        quantized = buffers.values.data();
        rowScale = buffers.scales.data();
        rowZero = buffers.zeros.data();
    }
    if (s.integer8 && s.depth == 0) {
        // Nothing to quantise: every sum is 0, scaled by 0.
        std::fill(rowScale, rowScale + productRows, 0.0f);
        std::fill(rowZero, rowZero + productRows, 0);
    } else if (s.integer8) {
        const int64_t grain = std::max<int64_t>(1, 16384 / s.depth);
        parallelFor(rows, grain, [&](int64_t begin, int64_t end) {
            float* error = threadQuantisationError(s.depth);
            for (int64_t m = begin; m < end; ++m) {
                const int64_t high = m, low = rows + m;
                quantizeRow(x + m * xRowStride, s.depth, quantized + m * s.depth, rowScale[high],
                            rowZero[high], error);
                quantizeRow(error, s.depth, quantized + (rows + m) * s.depth, rowScale[low], rowZero[low],
                            nullptr);
            }
        });
    }

    const bool plainEpilogue = epilogue.bias == nullptr && epilogue.activation == ProductActivation::none &&
                               epilogue.residual == nullptr;
    // A few rows (a decoder step) read the weight where it lies, once, in slices of columns spread
    // over the threads: compact values converted as they are read, fp32 blocks in their prepared
    // layout, an int8 weight's own rows in integers.
    static const bool compactKernels = vectorLevel() != VectorLevel::baseline;
    const bool fewRows = rows <= kCompactDirectRows && s.depth > 0 &&
                         (s.expands() || (s.fewRowsWeight != nullptr && compactKernels) ||
                          (fewRowKernelsAvailable() &&
                           ((s.integer8 && s.plainWeights) || (!s.integer8 && s.layoutsReadable))));
    // The primitives, looked up once per call rather than per block: blocks share one width but the
    // last, and the layout of a block depends only on its size.
    const int64_t sourceStride = s.integer8 ? s.depth : xRowStride;
    std::shared_ptr<const CachedPrimitive> fullPrimitive, lastPrimitive;
    if (s.depth > 0 && !fewRows) {
        const int64_t last = s.blockCount() - 1;
        fullPrimitive =
            primitiveFor(s.integer8, productRows, s.depth, s.blockWidth(0), sourceStride, s.descs[0]);
        lastPrimitive = s.blockWidth(last) == s.blockWidth(0)
                            ? fullPrimitive
                            : primitiveFor(s.integer8, productRows, s.depth, s.blockWidth(last), sourceStride,
                                           s.descs[static_cast<size_t>(last)]);
    }
    // Columns [first, first + width) of block `block`: the whole block, or a slice of it for a few rows.
    auto runBlock = [&](int64_t block, int64_t first, int64_t width) {
        // Straight into y when the block is the whole dense result and nothing is scaled afterwards.
        const bool direct = width == s.outputs && yColumnStride == 1 && yRowStride == width && !s.integer8 &&
                            epilogue.residual != y;
        float* accumulator = y;
        int32_t* sums = nullptr;
        int64_t ld = yRowStride;
        if (s.integer8) {
            sums = threadAccumulator<int32_t>(static_cast<size_t>(productRows * width));
            ld = width;
        } else if (!direct) {
            accumulator = threadAccumulator<float>(static_cast<size_t>(rows * width));
            ld = width;
        }
        if (s.depth == 0) {
            for (int64_t m = 0; m < productRows; ++m) {
                if (sums != nullptr)
                    std::fill(sums + m * ld, sums + m * ld + width, 0);
                else
                    std::fill(accumulator + m * ld, accumulator + m * ld + width, 0.0f);
            }
        } else if (fewRows) {
            if (s.readsCompact()) {
                multiplyCompactFewRows(s.compact, first, width, s.depth, x, rows, xRowStride, accumulator,
                                       ld);
            } else if (s.integer8) {
                multiplyInt8FewRows(s.heldWeight->data().data<int8_t>() + first * s.depth, width, s.depth,
                                    quantized, productRows, sums, ld);
            } else {
                const auto* data =
                    static_cast<const float*>(s.blocks[static_cast<size_t>(block)].get_data_handle());
                multiplyLayoutFewRows(data, s.layouts[static_cast<size_t>(block)], first - block * s.width,
                                      width, s.depth, x, rows, xRowStride, accumulator, ld);
            }
        } else {
            const auto& primitive = block == s.blockCount() - 1 ? lastPrimitive : fullPrimitive;
            auto& stream = threadStream();
            const memory::desc srcDesc({dim(productRows), dim(s.depth)}, s.integer8 ? Type::u8 : Type::f32,
                                       memory::dims{dim(sourceStride), 1});
            const memory::desc dstDesc({dim(productRows), dim(width)}, s.integer8 ? Type::s32 : Type::f32,
                                       Tag::ab);
            void* source = s.integer8 ? static_cast<void*>(quantized) : const_cast<float*>(x);
            void* target = s.integer8 ? static_cast<void*>(sums) : static_cast<void*>(accumulator);
            memory src(srcDesc, cpuEngine(), source);
            memory dst(dstDesc, cpuEngine(), target);
            auto& scratch = threadScratch(primitive->scratchBytes);
            memory scratchpad(
                memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))}, Type::u8, Tag::a),
                cpuEngine(), scratch.data());
            memory weights = s.blocks[static_cast<size_t>(block)];
            if (s.expands()) {
                const auto& desc = s.descs[static_cast<size_t>(block)];
                float* expanded = threadExpansion(desc.get_size());
                expandBlock(s.compact, first, width, s.depth, s.layouts[static_cast<size_t>(block)],
                            expanded);
                weights = memory(desc, cpuEngine(), expanded);
            }
            primitive->matmul.execute(stream, {{DNNL_ARG_SRC, src},
                                               {DNNL_ARG_WEIGHTS, weights},
                                               {DNNL_ARG_DST, dst},
                                               {DNNL_ARG_SCRATCHPAD, scratchpad}});
            stream.wait();
        }
        if (direct && plainEpilogue) return;
        const float* bias = epilogue.bias != nullptr ? epilogue.bias + first : nullptr;
        if (sums != nullptr) {
            // Integer sums to values in one pass with the bias (both quantisation passes, zero points
            // removed, scaled back), then the activation while the row is in cache; straight into y
            // when its rows are contiguous and there is no residual to add.
            const bool intoY = yColumnStride == 1 && epilogue.residual == nullptr;
            float* values = intoY ? nullptr : threadAccumulator<float>(static_cast<size_t>(rows * width));
            const int32_t* weightSums = s.rowSums.data() + first;
            const float* weightScales = s.rowScales.data() + first;
            for (int64_t m = 0; m < rows; ++m) {
                const int32_t* high = sums + m * ld;
                const int32_t* low = sums + (rows + m) * ld;
                const auto h = static_cast<size_t>(m), l = static_cast<size_t>(rows + m);
                const int32_t highZero = rowZero[h], lowZero = rowZero[l];
                const float highScale = rowScale[h], lowScale = rowScale[l];
                float* row = intoY ? y + m * yRowStride + first : values + m * width;
                if (bias != nullptr) {
                    for (int64_t j = 0; j < width; ++j)
                        row[j] = (static_cast<float>(high[j] - highZero * weightSums[j]) * highScale +
                                  static_cast<float>(low[j] - lowZero * weightSums[j]) * lowScale) *
                                     weightScales[j] +
                                 bias[j];
                } else {
                    for (int64_t j = 0; j < width; ++j)
                        row[j] = (static_cast<float>(high[j] - highZero * weightSums[j]) * highScale +
                                  static_cast<float>(low[j] - lowZero * weightSums[j]) * lowScale) *
                                 weightScales[j];
                }
                activate(epilogue.activation, row, width);
            }
            if (intoY) return;
            accumulator = values;
            ld = width;
        } else {
            for (int64_t m = 0; m < rows; ++m) {
                float* row = accumulator + m * ld;
                if (bias != nullptr)
                    for (int64_t j = 0; j < width; ++j)
                        row[j] += bias[j];
                activate(epilogue.activation, row, width);
            }
        }
        float* out = y + first * yColumnStride;
        const float* residual =
            epilogue.residual != nullptr ? epilogue.residual + first * yColumnStride : nullptr;
        if (yColumnStride == 1) {
            for (int64_t m = 0; m < rows; ++m) {
                const float* row = accumulator + m * ld;
                float* target = out + m * yRowStride;
                if (residual != nullptr) {
                    const float* add = residual + m * yRowStride;
                    for (int64_t j = 0; j < width; ++j)
                        target[j] = row[j] + add[j];
                } else if (target != row) {
                    std::copy(row, row + width, target);
                }
            }
        } else if (yRowStride == 1) {
            // Results written as columns (a convolution's channels, positions contiguous): the block
            // transposed in registers, then the residual added along each channel.
            transposeFloats(accumulator, rows, width, ld, out, yColumnStride);
            if (residual != nullptr)
                for (int64_t j = 0; j < width; ++j)
                    zipValues(out + j * yColumnStride, residual + j * yColumnStride, out + j * yColumnStride,
                              rows, [](float v, float r) { return v + r; });
        } else {
            for (int64_t j = 0; j < width; ++j) {
                float* target = out + j * yColumnStride;
                const float* add = residual != nullptr ? residual + j * yColumnStride : nullptr;
                for (int64_t m = 0; m < rows; ++m)
                    target[m * yRowStride] =
                        accumulator[m * ld + j] + (add != nullptr ? add[m * yRowStride] : 0.0f);
            }
        }
    };

    if (fewRows) {
        // Bound by reading the weight: slices of columns, each chunk of them worth reading on a thread
        // of its own.
        const double elementBytes = s.readsCompact()
                                        ? (s.compact.type == CompactBlockSource::Type::float16 ? 2.0 : 1.0)
                                    : s.integer8 ? 1.0
                                                 : 4.0;
        int64_t sliceWidth = kFewRowSlice;
        int64_t grain = 1;
        if (s.readsCompact()) {
            // Read from any first output: as many slices for every thread, each one chunk.
            const double bytes = elementBytes * static_cast<double>(s.outputs) * static_cast<double>(s.depth);
            const auto threads = static_cast<double>(concurrency::ThreadPool::processThreadCount());
            const double rounds = std::max(1.0, std::ceil(bytes / (threads * kFewRowChunkBytes)));
            const auto chunks = static_cast<int64_t>(
                std::max(1.0, std::min(threads * rounds, std::floor(bytes / kFewRowLeastChunkBytes))));
            // Whole groups of the kernels' outputs: 4 weight rows read side by side, or 16 columns.
            const int64_t unit = s.compact.columnStride == 1 ? 4 : 16;
            sliceWidth = ((s.outputs + chunks - 1) / chunks + unit - 1) / unit * unit;
        } else {
            const double sliceBytes = elementBytes * static_cast<double>(kFewRowSlice * s.depth);
            grain = static_cast<int64_t>(std::max(1.0, std::ceil(kFewRowChunkBytes / sliceBytes)));
        }
        const int64_t slices = (s.outputs + sliceWidth - 1) / sliceWidth;
        parallelFor(slices, grain, [&](int64_t begin, int64_t end) {
            for (int64_t slice = begin; slice < end; ++slice) {
                const int64_t first = slice * sliceWidth;
                runBlock(first / s.width, first, std::min(sliceWidth, s.outputs - first));
            }
        });
        return;
    }
    const double blockFlops = 2.0 * static_cast<double>(rows) * static_cast<double>(s.width) *
                              static_cast<double>(std::max<int64_t>(s.depth, 1));
    const auto grain = static_cast<int64_t>(std::max(1.0, std::ceil(kChunkFlops / blockFlops)));
    parallelFor(s.blockCount(), grain, [&](int64_t begin, int64_t end) {
        for (int64_t block = begin; block < end; ++block)
            runBlock(block, block * s.width, s.blockWidth(block));
    });
}

}  // namespace platform::ml::program
