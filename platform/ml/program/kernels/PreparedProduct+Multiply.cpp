#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

using namespace prepared;

static_assert(PreparedProduct::kMostFewRows == kCompactDirectRows);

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

/// Bytes round(v · inverse + offset) clamped to [0, steps] for the first multiple of 8 values, and
/// their errors when `error` is given: how many it wrote.
__attribute__((target("avx2,fma"))) int64_t quantizeAvx2(const float* row, int64_t depth, float inverse,
                                                         float offset, float scale, float steps,
                                                         uint8_t* target, float* error) {
    const __m256 inv = _mm256_set1_ps(inverse), off = _mm256_set1_ps(offset), step = _mm256_set1_ps(scale);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(steps);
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
    // Four chains at a time, so that the loop is not held up by the latency of each minimum.
    __m512 lows[4] = {low, low, low, low}, highs[4] = {high, high, high, high};
    for (; i + 64 <= depth; i += 64) {
        for (int k = 0; k < 4; ++k) {
            const __m512 v = _mm512_loadu_ps(row + i + 16 * k);
            lows[k] = _mm512_min_ps(lows[k], v);
            highs[k] = _mm512_max_ps(highs[k], v);
            special |= _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent);
        }
    }
    low = _mm512_min_ps(_mm512_min_ps(lows[0], lows[1]), _mm512_min_ps(lows[2], lows[3]));
    high = _mm512_max_ps(_mm512_max_ps(highs[0], highs[1]), _mm512_max_ps(highs[2], highs[3]));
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
                                                          float offset, float scale, float steps,
                                                          uint8_t* target, float* error) {
    const __m512 inv = _mm512_set1_ps(inverse), off = _mm512_set1_ps(offset), step = _mm512_set1_ps(scale);
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(steps);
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

/// Values of x in one part of a long input taken through every block (256 KiB of fp32): the part
/// stays in the cache of the core that multiplies it while each block reads it.
constexpr int64_t kCachedPartFloats = 65536;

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

/// A product's activations in u8 with a zero point: `rows` rows of `depth` bytes, then, when refined,
/// as many rows of their rounding errors; the scale and zero point of every row of either kind.
struct QuantizedRows {
    std::vector<uint8_t> values;
    std::vector<float> scales;
    std::vector<int32_t> zeros;

    void reserve(int64_t productRows, int64_t depth) {
        const auto size = static_cast<size_t>(productRows * depth), count = static_cast<size_t>(productRows);
        if (values.size() < size) values.resize(size);
        if (scales.size() < count) scales.resize(count);
        if (zeros.size() < count) zeros.resize(count);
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

/// One row in u8 with a zero point (the range [min(0, lowest), max(0, highest)] in the steps of
/// PreparedProduct::activationSteps); with `error`, also what the bytes miss of each value
/// (value − scale · (q − zero)).
void quantizeRow(const float* row, int64_t depth, uint8_t* target, float& scale, int32_t& zero,
                 float* error) {
    static const auto steps = static_cast<float>(PreparedProduct::activationSteps());
    float lowest, highest;
    rowRange(row, depth, lowest, highest);
    scale = (highest - lowest) / steps;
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
        i = quantizeAvx512(row, depth, inverse, offset, scale, steps, target, error);
    else if (level == VectorLevel::avx2)
        i = quantizeAvx2(row, depth, inverse, offset, scale, steps, target, error);
    for (; i < depth; ++i) {
        const float q = std::clamp(std::nearbyint(row[i] * inverse + offset), 0.0f, steps);
        target[i] = static_cast<uint8_t>(q);
        if (error != nullptr) error[i] = row[i] - scale * (q - offset);
    }
}

/// Rows of x quantised into `q`: each row, then with `refined` its rounding error (the rows after
/// the first `rows`), rows spread over the pool.
void quantizeActivations(const float* x, int64_t rows, int64_t xRowStride, int64_t depth, bool refined,
                         QuantizedRows& q) {
    const int64_t productRows = refined ? 2 * rows : rows;
    q.reserve(productRows, depth);
    if (depth == 0) {
        // Nothing to quantise: every sum is 0, scaled by 0.
        std::fill(q.scales.begin(), q.scales.begin() + productRows, 0.0f);
        std::fill(q.zeros.begin(), q.zeros.begin() + productRows, 0);
        return;
    }
    const int64_t grain = std::max<int64_t>(1, (refined ? 16384 : 32768) / depth);
    parallelFor(rows, grain, [&](int64_t begin, int64_t end) {
        float* error = refined ? threadQuantisationError(depth) : nullptr;
        for (int64_t m = begin; m < end; ++m) {
            quantizeRow(x + m * xRowStride, depth, q.values.data() + m * depth,
                        q.scales[static_cast<size_t>(m)], q.zeros[static_cast<size_t>(m)], error);
            if (refined) {
                const auto low = static_cast<size_t>(rows + m);
                quantizeRow(error, depth, q.values.data() + (rows + m) * depth, q.scales[low], q.zeros[low],
                            nullptr);
            }
        }
    });
}

/// A quantisation a thread keeps for the other products of its share, with what it was made from.
struct KeptQuantization {
    const QuantizationShare* share = nullptr;
    uint64_t generation = 0;
    const float* x = nullptr;
    int64_t rows = 0;
    int64_t xRowStride = 0;
    int64_t depth = 0;
    bool refined = false;
    QuantizedRows rowsOfBytes;

    bool holds(const QuantizationShare* from, uint64_t latest, const float* source, int64_t count,
               int64_t stride, int64_t columns, bool twoPasses) const {
        return share == from && generation == latest && x == source && rows == count &&
               xRowStride == stride && depth == columns && refined == twoPasses;
    }
};

/// One product of a few rows waiting in a run of products together (PreparedProduct::multiplyTogether)
/// for the loop they share: its outputs, what a slice of them reads, and the slice's work, which
/// stays valid while the product waits (its caller's frame is below the loop on the stack).
struct WaitingProduct {
    int64_t outputs = 0;
    double columnBytes = 0.0;  // weight bytes of one output
    bool compact = false;      // read from any first output (else in slices of kFewRowSlice)
    int64_t unit = 1;          // outputs a compact slice is a multiple of
    const void* work = nullptr;
    void (*run)(const void* work, int64_t first, int64_t width) = nullptr;
};

/// Products run together on the calling thread: each member runs in turn ("armed"); the first
/// product of a few rows it makes waits (join): it is recorded and the members after it run from
/// inside it, the last running every waiting product's slices in one loop. Every waiting product's
/// frame is thus alive until that loop is done.
struct Together {
    const std::function<void(size_t)>* member = nullptr;
    size_t count = 0;
    size_t current = 0;
    bool armed = false;
    std::array<bool, PreparedProduct::kMostTogether> joined{};
    std::array<WaitingProduct, PreparedProduct::kMostTogether> waiting{};
    size_t waitingCount = 0;
    // Each member's activations in u8 while it waits (a product quantises into buffers of its thread,
    // which the next member's product would otherwise overwrite).
    std::array<QuantizedRows, PreparedProduct::kMostTogether>* quantized = nullptr;
};

thread_local Together* runningTogether = nullptr;

/// The run of products together whose member is waiting to join, on this thread.
Together* armedTogether() {
    Together* together = runningTogether;
    return together != nullptr && together->armed ? together : nullptr;
}

/// The slices of few-row products (one alone, or every product waiting in a run of products together)
/// in one loop: spread by bytes of weight as one product of all their outputs would be (compact weights
/// in as many chunks for each thread, prepared layouts and integer rows in slices of kFewRowSlice taken
/// a chunk's worth at a time).
void runFewRowSlices(std::span<const WaitingProduct> products) {
    const size_t count = products.size();
    if (count == 0) return;
    double bytes = 0.0;
    bool allCompact = true;
    for (size_t k = 0; k < count; ++k) {
        const WaitingProduct& product = products[k];
        bytes += product.columnBytes * static_cast<double>(product.outputs);
        allCompact = allCompact && product.compact;
    }
    const auto threads = static_cast<double>(concurrency::ThreadPool::processThreadCount());
    // Compact weights' chunks: bytes / chunks each (kept as the quotient, so that one product alone
    // is cut into exactly `chunks` slices' worth of outputs).
    double chunks = bytes / kFewRowChunkBytes;
    if (allCompact) {
        const double rounds = std::max(1.0, std::ceil(bytes / (threads * kFewRowChunkBytes)));
        chunks = std::max(1.0, std::min(threads * rounds, std::floor(bytes / kFewRowLeastChunkBytes)));
    }
    std::array<int64_t, PreparedProduct::kMostTogether> widths{};
    std::array<int64_t, PreparedProduct::kMostTogether + 1> firstSlice{};
    double sliceBytes = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const WaitingProduct& product = products[k];
        int64_t width = kFewRowSlice;
        if (product.compact) {
            const auto wanted =
                static_cast<int64_t>(std::ceil(bytes / (chunks * std::max(product.columnBytes, 1.0))));
            width =
                std::max<int64_t>((wanted + product.unit - 1) / product.unit * product.unit, product.unit);
        }
        widths[k] = width;
        const int64_t slices = (product.outputs + width - 1) / width;
        firstSlice[k + 1] = firstSlice[k] + slices;
        sliceBytes += product.columnBytes * static_cast<double>(width) * static_cast<double>(slices);
    }
    const int64_t slices = firstSlice[count];
    const int64_t grain =
        allCompact ? 1
                   : static_cast<int64_t>(std::max(
                         1.0, std::ceil(kFewRowChunkBytes /
                                        (sliceBytes / static_cast<double>(std::max<int64_t>(slices, 1))))));
    parallelFor(slices, grain, [&](int64_t begin, int64_t end) {
        size_t k = 0;
        for (int64_t slice = begin; slice < end; ++slice) {
            while (slice >= firstSlice[k + 1])
                ++k;
            const WaitingProduct& product = products[k];
            const int64_t first = (slice - firstSlice[k]) * widths[k];
            product.run(product.work, first, std::min(widths[k], product.outputs - first));
        }
    });
}

/// Runs the members from `from` on: each armed until its first product of a few rows joins, after
/// which the members after it have run inside that product; the last runs the waiting products.
void runMembers(Together& together, size_t from) {
    for (size_t k = from; k < together.count; ++k) {
        together.current = k;
        together.joined[k] = false;
        together.armed = true;
        struct Disarm {
            Together& together;
            ~Disarm() { together.armed = false; }
        } disarm{together};
        (*together.member)(k);
        if (together.joined[k]) return;
    }
    runFewRowSlices(std::span(together.waiting.data(), together.waitingCount));
}

/// The armed member's product of a few rows waits for the shared loop: the members after it run now,
/// and with them the loop.
void join(Together& together, const WaitingProduct& product) {
    together.armed = false;
    const size_t member = together.current;
    together.joined[member] = true;
    together.waiting[together.waitingCount++] = product;
    struct Leave {
        Together& together;
        ~Leave() { --together.waitingCount; }
    } leave{together};
    runMembers(together, member + 1);
}

/// The bytes of a product that shares them, kept on this thread for the rest of its share.
const QuantizedRows& sharedActivations(const float* x, int64_t rows, int64_t xRowStride, int64_t depth,
                                       const ActivationQuantization& how, uint64_t generation) {
    // Two kept per thread: products of one share run in a row, so one is enough but for a share
    // whose products interleave with another's.
    thread_local KeptQuantization kept[2];
    thread_local size_t nextKept = 0;
    const QuantizationShare* share = how.share.get();
    for (KeptQuantization& k : kept)
        if (k.holds(share, generation, x, rows, xRowStride, depth, how.refined)) return k.rowsOfBytes;
    KeptQuantization* slot = nullptr;
    for (KeptQuantization& k : kept)
        if (k.share == share) slot = &k;
    if (slot == nullptr) slot = &kept[nextKept++ % 2];
    slot->share = nullptr;  // not valid while being filled (an exception leaves it so)
    quantizeActivations(x, rows, xRowStride, depth, how.refined, slot->rowsOfBytes);
    slot->generation = generation;
    slot->x = x;
    slot->rows = rows;
    slot->xRowStride = xRowStride;
    slot->depth = depth;
    slot->refined = how.refined;
    slot->share = share;
    return slot->rowsOfBytes;
}

/// The activations of a call in u8: quantised here, into the calling thread's buffers, or, for a
/// product that shares them, found where the first product of its share left them on this thread
/// (quantised here when they are not there, and kept for the rest of the share).
const QuantizedRows& activationsFor(const float* x, int64_t rows, int64_t xRowStride, int64_t depth,
                                    const ActivationQuantization& how, uint64_t generation) {
    // A member of products run together keeps its bytes apart until the loop they share is done.
    Together* together = armedTogether();
    QuantizedRows* waiting = together != nullptr ? &(*together->quantized)[together->current] : nullptr;
    if (how.share == nullptr) {
        thread_local QuantizedRows own;
        QuantizedRows& target = waiting != nullptr ? *waiting : own;
        quantizeActivations(x, rows, xRowStride, depth, how.refined, target);
        return target;
    }
    if (waiting != nullptr) {
        const QuantizedRows& shared = sharedActivations(x, rows, xRowStride, depth, how, generation);
        const auto size = static_cast<size_t>((how.refined ? 2 : 1) * rows);
        waiting->reserve(how.refined ? 2 * rows : rows, depth);
        std::copy_n(shared.values.begin(), size * static_cast<size_t>(depth), waiting->values.begin());
        std::copy_n(shared.scales.begin(), size, waiting->scales.begin());
        std::copy_n(shared.zeros.begin(), size, waiting->zeros.begin());
        return *waiting;
    }
    return sharedActivations(x, rows, xRowStride, depth, how, generation);
}

/// Integer sums of one row to values: ((high − highZero·Σw)·highScale [+ (low − lowZero·Σw)·lowScale])
/// · wScale (+ bias), for `width` columns.
void dequantizeSums(const int32_t* high, int32_t highZero, float highScale, const int32_t* low,
                    int32_t lowZero, float lowScale, const int32_t* weightSums, const float* weightScales,
                    const float* bias, float* row, int64_t width) {
    if (low != nullptr) {
        forEachIndex(width, [=](int64_t j) {
            const float value = static_cast<float>(high[j] - highZero * weightSums[j]) * highScale +
                                static_cast<float>(low[j] - lowZero * weightSums[j]) * lowScale;
            row[j] = value * weightScales[j] + (bias != nullptr ? bias[j] : 0.0f);
        });
    } else if (bias != nullptr) {
        forEachIndex(width, [=](int64_t j) {
            row[j] = static_cast<float>(high[j] - highZero * weightSums[j]) * (highScale * weightScales[j]) +
                     bias[j];
        });
    } else {
        forEachIndex(width, [=](int64_t j) {
            row[j] = static_cast<float>(high[j] - highZero * weightSums[j]) * (highScale * weightScales[j]);
        });
    }
}

/// The product of every row of x (PreparedProduct::multiply).
void multiplyRows(const PreparedProduct::State& s, const float* x, int64_t rows, int64_t xRowStride, float* y,
                  int64_t yRowStride, int64_t yColumnStride, const ProductEpilogue& epilogue,
                  const ActivationQuantization& activations) {
    using State = PreparedProduct::State;
    // The first product of a share starts a new generation even when it has nothing to multiply, so
    // that the others never take bytes kept from before.
    const uint64_t generation = activations.share == nullptr ? 0
                                : activations.first          ? activations.share->begin()
                                                             : activations.share->current();
    if (rows <= 0 || s.outputs <= 0) return;
    // Integer path: activations quantised per row to u8 with a zero point, once for all blocks:
    // x ≈ scale · (q − zero), so Σ x·w = scale · (Σ q·w − zero · Σ w). Refined, each row is quantised
    // twice: row m of the product is x's row in u8, row rows + m the rounding error of that in u8 (in
    // 1/255 of its step, 1/127 without VNNI), so the activations carry about 16 bits (14) and the
    // output stays close to the exact product; else once, with half the integer work.
    if (s.plainWeights)
        std::call_once(s.rowSumsTaken, [&] {
            const auto& data = s.heldWeight->data();
            populatePages(data.rawData(), data.byteCount());
            s.rowSums.assign(static_cast<size_t>(s.outputs), 0);
            int8RowSums(data.data<int8_t>(), s.outputs, s.depth, s.rowSums.data());
        });
    const bool refined = s.integer8 && activations.refined;
    const int64_t productRows = refined ? 2 * rows : rows;
    const uint8_t* quantized = nullptr;
    const float* rowScale = nullptr;
    const int32_t* rowZero = nullptr;
    if (s.integer8) {
        const QuantizedRows& q = activationsFor(x, rows, xRowStride, s.depth, activations, generation);
        quantized = q.values.data();
        rowScale = q.scales.data();
        rowZero = q.zeros.data();
    }

    const bool plainEpilogue = epilogue.bias == nullptr && epilogue.activation == ProductActivation::none &&
                               epilogue.residual == nullptr;
    // A few rows (a decoder step) read the weight where it lies, once, in slices of columns spread
    // over the threads: compact values converted as they are read, fp32 blocks in their prepared
    // layout, an int8 weight's own rows in integers.
    static const bool compactKernels = vectorLevel() != VectorLevel::baseline;
    // (The integer path, taken from AVX2 on, has few-row kernels wherever it runs.)
    const bool fewRows =
        rows <= kCompactDirectRows && s.depth > 0 &&
        (s.expands() || (s.fewRowsWeight != nullptr && compactKernels) || (s.integer8 && s.plainWeights) ||
         (fewRowKernelsAvailable() && !s.integer8 && s.layoutsReadable));
    // Many rows through a small fp32 weight into dense rows: cut by rows instead, each part multiplied
    // by every output straight into y (PreparedProduct+WholeRows.cpp).
    if (!fewRows && yColumnStride == 1 && yRowStride == s.outputs &&
        multiplyWholeRows(s, x, rows, xRowStride, y, epilogue))
        return;
    // Many rows through few blocks of columns are cut into parts of rows too, each multiplied by each
    // block as a job of its own; a long input into parts that stay in cache, each taken through every
    // block (rowParts). The integer path takes all rows at once (its quantised activations are laid
    // out for the whole product).
    const RowParts rowPlan =
        fewRows || s.integer8 || s.depth == 0
            ? RowParts{rows, false}
            : rowParts(rows, s.outputs, s.blockCount(), s.width, s.depth, s.expands(),
                       static_cast<int64_t>(concurrency::ThreadPool::processThreadCount()));
    const int64_t partLength = rowPlan.length;
    const int64_t parts = (rows + partLength - 1) / partLength;
    const int64_t lastPartLength = rows - (parts - 1) * partLength;
    // The primitives, looked up once per call rather than per block: blocks share one width but the
    // last, parts one row count but the last, and the layout of a block depends only on its size.
    // primitives[last part][last block].
    const int64_t sourceStride = s.integer8 ? s.depth : xRowStride;
    // An int8 weight held in place is multiplied, from the first product of many rows on, in the
    // blocks reordered for the matmul (packed once rather than by the matmul at each call).
    const State::PackedBlocks* packed =
        s.plainWeights && s.depth > 0 && !fewRows ? &s.packedBlocks() : nullptr;
    const std::vector<memory::desc>& descs = packed != nullptr ? packed->descs : s.descs;
    std::shared_ptr<const CachedPrimitive> primitives[2][2];
    if (s.depth > 0 && !fewRows) {
        const int64_t last = s.blockCount() - 1;
        for (const bool lastPart : {false, true}) {
            const int64_t count = s.integer8 ? productRows : lastPart ? lastPartLength : partLength;
            if (lastPart && count == (s.integer8 ? productRows : partLength)) {
                primitives[1][0] = primitives[0][0];
                primitives[1][1] = primitives[0][1];
                continue;
            }
            auto& row = primitives[lastPart ? 1 : 0];
            row[0] = primitiveFor(s.integer8, count, s.depth, s.blockWidth(0), sourceStride, descs[0]);
            row[1] = s.blockWidth(last) == s.blockWidth(0)
                         ? row[0]
                         : primitiveFor(s.integer8, count, s.depth, s.blockWidth(last), sourceStride,
                                        descs[static_cast<size_t>(last)]);
        }
    }
    // Columns [first, first + width) of block `block` (the whole block, or a slice of it for a few
    // rows) for rows [rowBegin, rowBegin + partRows) of x (all of them in the integer path).
    auto runBlock = [&](int64_t block, int64_t first, int64_t width, int64_t rowBegin, int64_t partRows) {
        const float* const xPart = x + rowBegin * xRowStride;
        float* const yPart = y + rowBegin * yRowStride;
        const float* const residualPart =
            epilogue.residual != nullptr ? epilogue.residual + rowBegin * yRowStride : nullptr;
        const int64_t partProductRows = s.integer8 ? productRows : partRows;
        // Straight into y when the block is the whole dense result and nothing is scaled afterwards.
        const bool direct = width == s.outputs && yColumnStride == 1 && yRowStride == width && !s.integer8 &&
                            residualPart != yPart;
        float* accumulator = yPart;
        int32_t* sums = nullptr;
        int64_t ld = yRowStride;
        if (s.integer8) {
            sums = threadAccumulator<int32_t>(static_cast<size_t>(partProductRows * width));
            ld = width;
        } else if (!direct) {
            accumulator = threadAccumulator<float>(static_cast<size_t>(partRows * width));
            ld = width;
        }
        if (s.depth == 0) {
            for (int64_t m = 0; m < partProductRows; ++m) {
                if (sums != nullptr)
                    std::fill(sums + m * ld, sums + m * ld + width, 0);
                else
                    std::fill(accumulator + m * ld, accumulator + m * ld + width, 0.0f);
            }
        } else if (fewRows) {
            if (s.readsCompact()) {
                multiplyCompactFewRows(s.compact, first, width, s.depth, xPart, partRows, xRowStride,
                                       accumulator, ld);
            } else if (s.integer8) {
                multiplyInt8FewRows(s.heldWeight->data().data<int8_t>() + first * s.depth, width, s.depth,
                                    quantized, partProductRows, sums, ld);
            } else {
                const auto* data =
                    static_cast<const float*>(s.blocks[static_cast<size_t>(block)].get_data_handle());
                multiplyLayoutFewRows(data, s.layouts[static_cast<size_t>(block)], first - block * s.width,
                                      width, s.depth, xPart, partRows, xRowStride, accumulator, ld);
            }
        } else {
            const auto& primitive =
                primitives[partRows == partLength ? 0 : 1][block == s.blockCount() - 1 ? 1 : 0];
            auto& stream = threadStream();
            const memory::desc srcDesc({dim(partProductRows), dim(s.depth)},
                                       s.integer8 ? Type::u8 : Type::f32, memory::dims{dim(sourceStride), 1});
            const memory::desc dstDesc({dim(partProductRows), dim(width)}, s.integer8 ? Type::s32 : Type::f32,
                                       Tag::ab);
            void* source =
                s.integer8 ? static_cast<void*>(const_cast<uint8_t*>(quantized)) : const_cast<float*>(xPart);
            void* target = s.integer8 ? static_cast<void*>(sums) : static_cast<void*>(accumulator);
            memory src(srcDesc, cpuEngine(), source);
            memory dst(dstDesc, cpuEngine(), target);
            auto& scratch = threadScratch(primitive->scratchBytes);
            memory scratchpad(
                memory::desc({dim(static_cast<int64_t>(primitive->scratchBytes))}, Type::u8, Tag::a),
                cpuEngine(), scratch.data());
            memory weights = (packed != nullptr ? packed->blocks : s.blocks)[static_cast<size_t>(block)];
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
        float* out = yPart + first * yColumnStride;
        const float* residual = residualPart != nullptr ? residualPart + first * yColumnStride : nullptr;
        // Rows [m0, m0 + count) of the results (row m at values[m·valuesLd]) into y, with the residual.
        auto writeRows = [&](const float* values, int64_t valuesLd, int64_t m0, int64_t count) {
            if (yColumnStride == 1) {
                for (int64_t m = m0; m < m0 + count; ++m) {
                    const float* row = values + (m - m0) * valuesLd;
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
                transposeFloats(values, count, width, valuesLd, out + m0, yColumnStride);
                if (residual != nullptr)
                    for (int64_t j = 0; j < width; ++j)
                        zipValues(out + j * yColumnStride + m0, residual + j * yColumnStride + m0,
                                  out + j * yColumnStride + m0, count,
                                  [](float v, float r) { return v + r; });
            } else {
                for (int64_t j = 0; j < width; ++j) {
                    float* target = out + j * yColumnStride;
                    const float* add = residual != nullptr ? residual + j * yColumnStride : nullptr;
                    for (int64_t m = m0; m < m0 + count; ++m)
                        target[m * yRowStride] =
                            values[(m - m0) * valuesLd + j] + (add != nullptr ? add[m * yRowStride] : 0.0f);
                }
            }
        };
        if (sums != nullptr) {
            // Integer sums to values in one pass with the bias (each quantisation pass's zero points
            // removed, scaled back), then the activation while the row is in cache; straight into y
            // when its rows are contiguous and there is no residual to add, else a few rows at a time
            // into a buffer that stays in the first-level cache until they are written out.
            const bool intoY = yColumnStride == 1 && residualPart == nullptr;
            constexpr int64_t kBufferedFloats = 8192;
            const int64_t chunk =
                intoY ? partRows : std::clamp<int64_t>(kBufferedFloats / width / 8 * 8, 1, partRows);
            float* values = intoY ? nullptr : threadAccumulator<float>(static_cast<size_t>(chunk * width));
            const int32_t* weightSums = s.rowSums.data() + first;
            const float* weightScales = s.rowScales.data() + first;
            // (The integer path takes all rows at once: partRows == rows, yPart == y.)
            for (int64_t m0 = 0; m0 < partRows; m0 += chunk) {
                const int64_t count = std::min(chunk, partRows - m0);
                for (int64_t m = m0; m < m0 + count; ++m) {
                    const auto h = static_cast<size_t>(m), l = static_cast<size_t>(rows + m);
                    float* row = intoY ? yPart + m * yRowStride + first : values + (m - m0) * width;
                    dequantizeSums(sums + m * ld, rowZero[h], rowScale[h],
                                   refined ? sums + (rows + m) * ld : nullptr, refined ? rowZero[l] : 0,
                                   refined ? rowScale[l] : 0.0f, weightSums, weightScales, bias, row, width);
                    activate(epilogue.activation, row, width);
                }
                if (!intoY) writeRows(values, width, m0, count);
            }
            return;
        }
        for (int64_t m = 0; m < partRows; ++m) {
            float* row = accumulator + m * ld;
            if (bias != nullptr)
                for (int64_t j = 0; j < width; ++j)
                    row[j] += bias[j];
            activate(epilogue.activation, row, width);
        }
        writeRows(accumulator, ld, 0, partRows);
    };

    if (fewRows) {
        // Bound by reading the weight: slices of columns, each chunk of them worth reading on a thread
        // of its own.
        const double elementBytes = s.readsCompact()
                                        ? (s.compact.type == CompactBlockSource::Type::float16 ? 2.0 : 1.0)
                                    : s.integer8 ? 1.0
                                                 : 4.0;
        const auto slice = [&](int64_t first, int64_t width) {
            runBlock(first / s.width, first, width, 0, rows);
        };
        WaitingProduct product;
        product.outputs = s.outputs;
        product.columnBytes = elementBytes * static_cast<double>(s.depth);
        product.compact = s.readsCompact();  // read from any first output
        // Whole groups of the kernels' outputs: 4 weight rows read side by side, or 16 columns.
        product.unit = s.compact.columnStride == 1 ? 4 : 16;
        product.work = &slice;
        product.run = [](const void* work, int64_t first, int64_t width) {
            (*static_cast<const decltype(slice)*>(work))(first, width);
        };
        // One of products run together: its slices wait for the loop they share.
        if (Together* together = armedTogether())
            join(*together, product);
        else
            runFewRowSlices(std::span(&product, 1));
        return;
    }
    if (rowPlan.throughEveryBlock) {
        parallelFor(parts, 1, [&](int64_t begin, int64_t end) {
            for (int64_t part = begin; part < end; ++part)
                for (int64_t block = 0; block < s.blockCount(); ++block)
                    runBlock(block, block * s.width, s.blockWidth(block), part * partLength,
                             part == parts - 1 ? lastPartLength : partLength);
        });
        return;
    }
    const double jobFlops = 2.0 * static_cast<double>(partLength) * static_cast<double>(s.width) *
                            static_cast<double>(std::max<int64_t>(s.depth, 1));
    double jobsPerChunk = kChunkFlops / jobFlops;
    // A few rows without a kernel that reads the weight in place (fp32 blocks without AVX-512) are
    // bound by reading the weight as much as a decoder step's kernels are: a block whose weight is
    // worth reading on a thread of its own is a chunk of its own however little it computes.
    if (rows <= kCompactDirectRows) {
        const double jobBytes = (s.integer8 ? 1.0 : 4.0) * static_cast<double>(s.width) *
                                static_cast<double>(std::max<int64_t>(s.depth, 1));
        jobsPerChunk = std::min(jobsPerChunk, kFewRowChunkBytes / jobBytes);
    }
    const auto grain = static_cast<int64_t>(std::max(1.0, std::ceil(jobsPerChunk)));
    parallelFor(s.blockCount() * parts, grain, [&](int64_t begin, int64_t end) {
        for (int64_t job = begin; job < end; ++job) {
            const int64_t block = job / parts, part = job % parts;
            runBlock(block, block * s.width, s.blockWidth(block), part * partLength,
                     part == parts - 1 ? lastPartLength : partLength);
        }
    });
}

}  // namespace

/// All rows at once, unless the blocks are too few for kJobsPerThread jobs per thread; then about that
/// many (as many for every thread where a few parts fewer or more make that so), the rows cut into parts
/// that are a multiple of kPartRowAlignment and each still worth a parallel chunk of its own. A long input
/// through a small weight (enough parts of kCachedPartFloats for two per thread, and a weight no larger than
/// a part) is cut into such parts instead, each taken through every block: a part of a job per block would be
/// read from memory again by each block, and its results gathered in a buffer larger than the core's cache.
/// (Through a larger weight, each part would read all of the weight from memory instead; a compact weight
/// expanded per job would be expanded again for every part.)
RowParts prepared::rowParts(int64_t rows, int64_t outputs, int64_t blocks, int64_t width, int64_t depth,
                            bool expands, int64_t threads) {
    if (threads <= 1) return {rows, false};
    const int64_t cachedRows = std::max<int64_t>(kCachedPartFloats / std::max<int64_t>(depth, 1), 1);
    const int64_t cachedParts = (rows + cachedRows - 1) / cachedRows;
    if (cachedParts >= 2 * threads && outputs * depth <= kCachedPartFloats && !expands) {
        int64_t part = (rows + cachedParts - 1) / cachedParts;
        part = (part + kPartRowAlignment - 1) / kPartRowAlignment * kPartRowAlignment;
        return {std::min(rows, part), true};
    }
    if (blocks >= kJobsPerThread * threads) return {rows, false};
    // A number of jobs that is a multiple of the threads where a few parts fewer or more make it so (6
    // blocks on 8 threads: 4 parts, 24 jobs, 3 to a thread, rather than 6 parts, 36 jobs, some threads
    // taking 5 while the others wait after 4).
    const int64_t wanted = evenParts(blocks, (kJobsPerThread * threads + blocks - 1) / blocks, threads);
    const double rowFlops =
        2.0 * static_cast<double>(width) * static_cast<double>(std::max<int64_t>(depth, 1));
    const auto least = static_cast<int64_t>(std::ceil(kChunkFlops / rowFlops));
    int64_t part = std::max((rows + wanted - 1) / wanted, least);
    part = (part + kPartRowAlignment - 1) / kPartRowAlignment * kPartRowAlignment;
    return {std::min(rows, part), false};
}

void PreparedProduct::multiplyTogether(size_t count, const std::function<void(size_t)>& member) {
    if (count > kMostTogether) throw std::invalid_argument("too many products to run together");
    if (runningTogether != nullptr) {
        // Inside a member of products run together (which this thread's buffers serve): one by one.
        for (size_t k = 0; k < count; ++k)
            member(k);
        return;
    }
    thread_local std::array<QuantizedRows, kMostTogether> quantized;
    Together together;
    together.member = &member;
    together.count = count;
    together.quantized = &quantized;
    runningTogether = &together;
    struct Restore {
        ~Restore() { runningTogether = nullptr; }
    } restore;
    runMembers(together, 0);
}

void PreparedProduct::multiply(const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride,
                               int64_t yColumnStride, const ProductEpilogue& epilogue,
                               const ActivationQuantization& activations) const {
    const State& s = *state_;
    // Rows that come back as they were in the call before take the results of that call
    // (KeptProductRows.hpp). Not for results written as columns, nor where products share their
    // quantised activations (each must quantise all of its rows for the others).
    const bool rowWise = yColumnStride == 1 && activations.share == nullptr && s.depth > 0;
    // Of a padded sequence, only the rows read are computed, the others set to zeros.
    const int64_t computed = rowWise ? KeptProductRows::Padding::computedRows(rows) : rows;
    if (rowWise && s.keptRows.multiply(
                       x, rows, xRowStride, s.depth, y, yRowStride, s.outputs, epilogue,
                       [&](int64_t first, int64_t count) {
                           ProductEpilogue part = epilogue;
                           if (part.residual != nullptr) part.residual += first * yRowStride;
                           multiplyRows(s, x + first * xRowStride, count, xRowStride, y + first * yRowStride,
                                        yRowStride, 1, part, activations);
                       },
                       computed))
        return;
    if (computed > 0)
        multiplyRows(s, x, computed, xRowStride, y, yRowStride, yColumnStride, epilogue, activations);
    if (computed < rows) KeptProductRows::zeroRows(y, yRowStride, computed, rows, s.outputs);
}

}  // namespace platform::ml::program
