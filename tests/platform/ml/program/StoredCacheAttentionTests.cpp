// Attention over key/value caches read in their storage precision: the kernel on fp16 and int8 caches
// against a double-precision reference, and the plans that let attention read a cache where it lies.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// An operand as the kernel is given it and the values it must read from it.
struct Operand {
    Tensor tensor;
    std::vector<double> values;
};

/// Normal values of `shape` held as `type`: fp32, fp16 (rounded) or int8 codes read through `reading`.
Operand operand(DataType type, const Shape& shape, uint32_t seed, AttentionDequantization reading = {}) {
    const auto count = static_cast<size_t>(elementCount(shape).value());
    const std::vector<float> x = normalValues(count, 1.0f, seed);
    Operand result;
    if (type == DataType::float32) {
        result.tensor = f32(shape, x);
        result.values.assign(x.begin(), x.end());
    } else if (type == DataType::float16) {
        const auto rounded = roundedToHalf(x);
        result.tensor = f16(shape, x);
        result.values.assign(rounded.begin(), rounded.end());
    } else {
        result.tensor = Tensor::allocate(DataType::int8, shape);
        auto* codes = result.tensor.mutableData<int8_t>();
        for (size_t i = 0; i < count; ++i) {
            // Codes spread over the whole int8 range, both ends included.
            const auto code = static_cast<int8_t>(std::clamp(std::lround(x[i] * 50.0f), -128L, 127L));
            codes[i] = code;
            result.values.push_back((static_cast<double>(code) - reading.zeroPoint) * reading.scale);
        }
    }
    return result;
}

// Query, key and value each in its own type, over lengths and head sizes that leave partial tiles
// (a tile is 4,096 elements: 63 rows of 65) and partial vector lanes, a few query rows (tiles and
// plain loops) and many (BLAS products), with and without an additive mask broadcast over the batch.
TEST(StoredCacheAttention, EveryStorageTypeMatchesADoublePrecisionReference) {
    constexpr DataType f32Type = DataType::float32, f16Type = DataType::float16, i8Type = DataType::int8;
    struct Case {
        int64_t l, s, e, ev;
        DataType q, k, v;
        bool mask;
        std::optional<float> scale;
    };
    const Case cases[] = {
        {1, 1, 5, 3, f32Type, f16Type, f16Type, false, {}},
        {1, 1031, 65, 63, f32Type, f16Type, f16Type, true, {}},  // 17 tiles, the last of 23 rows
        {1, 200, 64, 64, f32Type, i8Type, i8Type, false, {}},
        {3, 37, 17, 9, f16Type, i8Type, f16Type, true, {}},
        {4, 129, 128, 1, f32Type, f32Type, i8Type, false, 0.3f},
        {2, 64, 33, 31, f32Type, f16Type, f32Type, true, 0.125f},
        {6, 45, 7, 11, f32Type, i8Type, f16Type, true, {}},      // many rows: per-entry buffers, BLAS
        {9, 300, 64, 64, f16Type, f16Type, f16Type, false, {}},  // the same with every operand fp16
        // fp16 rows of whole vectors (16 lanes, 8 with AVX2), read in registers: one to four query
        // rows, more rows than the prefetch distance and fewer, values in one block of columns and in
        // blocks of every width, keys and values each on its own path.
        {1, 1024, 64, 64, f32Type, f16Type, f16Type, false, {}},
        {1, 200, 64, 240, f32Type, f16Type, f16Type, false, {}},
        {2, 1031, 64, 128, f32Type, f16Type, f16Type, true, {}},
        {3, 7, 128, 48, f16Type, f16Type, f16Type, true, 0.2f},
        {4, 515, 32, 208, f32Type, f16Type, f16Type, false, {}},
        {1, 96, 16, 33, f32Type, f16Type, f16Type, true, {}},
        {2, 300, 48, 64, f32Type, i8Type, f16Type, false, {}},
        // Rows of whole 8-lane vectors only: in registers with AVX2, a tile at a time with AVX-512.
        {3, 300, 24, 56, f32Type, f16Type, f16Type, true, {}},
        {4, 129, 40, 72, f32Type, f16Type, f16Type, false, {}},
    };
    const AttentionDequantization keyReading{0.02f, 3.0f}, valueReading{0.03f, -5.0f};
    const int64_t batches = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE("L " + std::to_string(c.l) + " S " + std::to_string(c.s) + " E " + std::to_string(c.e) +
                     " EV " + std::to_string(c.ev) + " types " + std::to_string(static_cast<int>(c.q)) + "/" +
                     std::to_string(static_cast<int>(c.k)) + "/" + std::to_string(static_cast<int>(c.v)));
        const Operand q = operand(c.q, {2, 3, c.l, c.e}, 1);
        const Operand k = operand(c.k, {2, 3, c.s, c.e}, 2, keyReading);
        const Operand v = operand(c.v, {2, 3, c.s, c.ev}, 3, valueReading);
        std::vector<float> maskValues;
        std::vector<double> mask;
        for (int64_t i = 0; c.mask && i < c.l * c.s; ++i) {
            // Every other position of a row closed (−∞ as a large negative), the rest shifted a little.
            maskValues.push_back(i % 2 == 1 ? -1e9f : 0.25f * static_cast<float>(i % 5) - 0.5f);
            mask.push_back(maskValues.back());
        }
        const double scale = c.scale ? *c.scale : 1.0 / std::sqrt(static_cast<double>(c.e));
        const auto expected =
            attentionInDouble(q.values, k.values, v.values, batches, c.l, c.s, c.e, c.ev, scale,
                               [&](int64_t, int64_t i, int64_t j) { return c.mask ? mask[static_cast<size_t>(i * c.s + j)] : 0.0; });

        const auto kernel = makeStoredCacheAttention(c.mask, AttentionReading{c.scale, keyReading, valueReading});
        const Tensor maskTensor = c.mask ? f32({c.l, c.s}, maskValues) : f32({0}, {});
        std::vector<const Tensor*> inputs = {&q.tensor, &k.tensor, &v.tensor};
        if (c.mask) inputs.push_back(&maskTensor);
        std::vector<ValueInfo> infos;
        for (const Tensor* input : inputs)
            infos.push_back(ValueInfo{input->dataType(), input->shape(), true, {}});
        std::vector<ValueInfo> outInfo(1);
        kernel->infer(infos, outInfo);
        ASSERT_EQ(outInfo[0].dataType, c.q);
        ASSERT_EQ(outInfo[0].shape, (Shape{2, 3, c.l, c.ev}));
        std::vector<Tensor> out = {Tensor::allocate(outInfo[0].dataType, outInfo[0].shape)};
        kernel->compute(KernelCall{inputs, outInfo, out});
        if (c.q == f16Type)
            expectValues(out[0], roundedToHalf(expected), 1e-3f);
        else
            expectValues(out[0], expected, 2e-5f);
    }
}

// Decoder steps over long caches, whose batch entries are cut into blocks across the pool when they
// alone would leave threads idle (one entry, 3, 5 or Nano's 12 heads; a multiple of the threads is not
// cut): lengths at, just under and just over block and tile edges, one to four query rows, caches read
// in registers or converted a tile at a time, and masks that close single positions, whole leading
// blocks or a whole query row (NaN). Where asked the weights are written too.
TEST(StoredCacheAttention, LongCachesInBlocksMatchTheReferenceWithTheirWeights) {
    constexpr DataType f32Type = DataType::float32, f16Type = DataType::float16, i8Type = DataType::int8;
    enum class Closed { none, everyThird, leadingHalf, firstRow };
    struct Case {
        int64_t batches, l, s, e;
        DataType q, k;
        Closed closed;
        bool weights;
    };
    const Case cases[] = {
        {1, 1, 1024, 64, f32Type, f16Type, Closed::none, true},
        {3, 1, 1025, 64, f32Type, f16Type, Closed::everyThird, true},
        {12, 1, 1536, 64, f32Type, f16Type, Closed::none, false},
        {16, 1, 1023, 64, f32Type, f16Type, Closed::everyThird, true},
        {4, 2, 2048, 128, f16Type, f16Type, Closed::none, false},
        {5, 4, 257, 64, f32Type, f16Type, Closed::leadingHalf, true},
        {3, 3, 256, 32, f32Type, f16Type, Closed::firstRow, true},
        {1, 1, 129, 48, f32Type, f16Type, Closed::none, true},
        {2, 1, 640, 40, f32Type, f16Type, Closed::everyThird, true},  // converted a tile at a time
        {3, 2, 700, 64, f32Type, i8Type, Closed::leadingHalf, false},
    };
    const AttentionDequantization reading{0.02f, 3.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE("B " + std::to_string(c.batches) + " L " + std::to_string(c.l) + " S " + std::to_string(c.s) +
                     " E " + std::to_string(c.e));
        const Operand q = operand(c.q, {c.batches, c.l, c.e}, 11);
        const Operand k = operand(c.k, {c.batches, c.s, c.e}, 12, reading);
        const Operand v = operand(c.k, {c.batches, c.s, c.e}, 13, reading);
        const bool masked = c.closed != Closed::none;
        std::vector<float> maskValues;
        for (int64_t i = 0; masked && i < c.l; ++i)
            for (int64_t j = 0; j < c.s; ++j) {
                const bool closed = (c.closed == Closed::everyThird && j % 3 == 1) ||
                                    (c.closed == Closed::leadingHalf && j < c.s / 2) ||
                                    (c.closed == Closed::firstRow && i == 0);
                maskValues.push_back(closed ? -std::numeric_limits<float>::infinity()
                                            : 0.125f * static_cast<float>(j % 7));
            }
        auto mask = [&](int64_t, int64_t i, int64_t j) {
            return masked ? static_cast<double>(maskValues[static_cast<size_t>(i * c.s + j)]) : 0.0;
        };
        const double scale = 1.0 / std::sqrt(static_cast<double>(c.e));
        const auto expected =
            attentionInDouble(q.values, k.values, v.values, c.batches, c.l, c.s, c.e, c.e, scale, mask);

        const auto kernel = makeStoredCacheAttention(masked, AttentionReading{{}, reading, reading}, c.weights);
        const Tensor maskTensor = masked ? f32({c.l, c.s}, maskValues) : f32({0}, {});
        std::vector<const Tensor*> inputs = {&q.tensor, &k.tensor, &v.tensor};
        if (masked) inputs.push_back(&maskTensor);
        std::vector<ValueInfo> infos;
        for (const Tensor* input : inputs)
            infos.push_back(ValueInfo{input->dataType(), input->shape(), true, {}});
        std::vector<ValueInfo> outInfos(c.weights ? 2 : 1);
        kernel->infer(infos, outInfos);
        std::vector<Tensor> out;
        for (const ValueInfo& info : outInfos)
            out.push_back(Tensor::allocate(info.dataType, info.shape));
        kernel->compute(KernelCall{inputs, outInfos, out});
        if (c.q == f16Type)
            expectValues(out[0], roundedToHalf(expected), 1e-3f);
        else
            expectValues(out[0], expected, 2e-5f);
        if (!c.weights) continue;
        ASSERT_EQ(outInfos[1].dataType, DataType::float32);
        ASSERT_EQ(outInfos[1].shape, (Shape{c.batches, c.l, c.s}));
        expectValues(out[1], attentionWeightsInDouble(q.values, k.values, c.batches, c.l, c.s, c.e, scale, mask),
                     2e-6f);
    }
}

// The plan's form refuses what the operation refuses, and key or value types it cannot read.
TEST(StoredCacheAttention, ShapesAndTypesThatDoNotFitAreRefused) {
    const auto kernel = makeStoredCacheAttention(false, AttentionReading{});
    auto info = [](DataType type, Shape shape) { return ValueInfo{type, std::move(shape), true, {}}; };
    const std::vector<std::vector<ValueInfo>> cases = {
        {info(DataType::float32, {1, 2, 4}), info(DataType::float16, {1, 3, 5}), info(DataType::int8, {1, 3, 2})},
        {info(DataType::float32, {1, 2, 4}), info(DataType::int8, {1, 3, 4}), info(DataType::float16, {1, 2, 2})},
        {info(DataType::float32, {1, 2, 4}), info(DataType::int32, {1, 3, 4}), info(DataType::float16, {1, 3, 2})},
        {info(DataType::int8, {1, 2, 4}), info(DataType::int8, {1, 3, 4}), info(DataType::int8, {1, 3, 2})},
    };
    for (const auto& inputs : cases) {
        std::vector<ValueInfo> out(1);
        EXPECT_THROW(kernel->infer(inputs, out), ProgramError);
    }
}

}  // namespace
}  // namespace platform::ml::program
