// Products of one row (and of two and four) by a constant 4096 x 4096 weight, as a decoder step runs them:
// fp32 (prepared at load), fp16 and int8 with one scale per output kept compact (the exact
// arithmetic), and int8 in the integer arithmetic. A step reads each weight once, so these products
// are bound by reading memory: the compact weights are flushed from the caches before each product
// (untimed), and the headline figures are the time of one row against the time its weight takes to
// read at the machine's read bandwidth (bench/support/MemoryFloor.hpp):
// gemv_fp16_vs_memory_floor_ratio, gemv_int8_vs_memory_floor_ratio,
// gemv_int8_integer_vs_memory_floor_ratio; and gemv_fp32_us (the prepared fp32 weight is not ours
// to flush: 64 MB, it may partly stay in a large last-level cache).

#include <immintrin.h>

#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/RandomWeights.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"

namespace {

using platform::ml::program::DataType;
using platform::ml::program::PreparedProduct;
using platform::ml::program::QuantizedWeight;
using platform::ml::program::Shape;
using platform::ml::program::Tensor;

constexpr int64_t kOutputs = 4096, kDepth = 4096;

enum Form : int64_t { fp32 = 0, fp16 = 1, int8 = 2, int8Integer = 3 };

const char* formName(int64_t form) {
    switch (form) {
        case fp32:
            return "fp32";
        case fp16:
            return "fp16";
        case int8:
            return "int8";
        default:
            return "int8_integer";
    }
}

/// Evicts [data, data + bytes) from every cache level.
void flush(const void* data, size_t bytes) {
    const auto* bytesAt = static_cast<const char*>(data);
    for (size_t at = 0; at < bytes; at += 64)
        _mm_clflush(bytesAt + at);
    _mm_mfence();
}

struct Weight {
    std::shared_ptr<const QuantizedWeight> compact;  // none for fp32
    std::shared_ptr<const PreparedProduct> product;
    size_t bytes = 0;  // what one product reads of the weight
};

Weight makeWeight(int64_t form) {
    const auto count = static_cast<size_t>(kOutputs * kDepth);
    const auto values = tessaphone::bench::randomWeights(count, 0.03f, 17);
    Weight weight;
    if (form == fp32) {
        weight.product = PreparedProduct::fromFloat(values.data(), kOutputs, kDepth, kDepth, 1);
        weight.bytes = count * sizeof(float);
        return weight;
    }
    if (form == fp16) {
        Tensor data = Tensor::allocate(DataType::float16, {kOutputs, kDepth});
        platform::ml::program::floatToHalf(values.data(), data.mutableData<uint16_t>(), count);
        weight.compact = std::make_shared<const QuantizedWeight>(std::move(data));
        weight.bytes = count * 2;
    } else {
        Tensor data = Tensor::allocate(DataType::int8, {kOutputs, kDepth});
        std::mt19937 random(3);
        std::uniform_int_distribution<int> value(-127, 127);
        for (size_t i = 0; i < count; ++i)
            data.mutableData<int8_t>()[i] = static_cast<int8_t>(value(random));
        weight.compact = std::make_shared<const QuantizedWeight>(std::move(data), Shape{kOutputs, 1},
                                                                 std::vector<float>(kOutputs, 0.002f),
                                                                 std::vector<float>{}, DataType::float32);
        weight.bytes = count;
    }
    weight.product = PreparedProduct::fromCompact(weight.compact, form == int8Integer);
    return weight;
}

/// Arguments: the form, the rows.
void BM_Gemv(benchmark::State& state) {
    const int64_t form = state.range(0), rows = state.range(1);
    const Weight weight = makeWeight(form);
    const auto x = tessaphone::bench::randomWeights(static_cast<size_t>(rows * kDepth), 2.0f, 5);
    std::vector<float> y(static_cast<size_t>(rows * kOutputs));
    for (auto _ : state) {
        if (weight.compact) {
            state.PauseTiming();
            flush(weight.compact->data().rawData(), weight.bytes);
            state.ResumeTiming();
        }
        weight.product->multiply(x.data(), rows, kDepth, y.data(), kOutputs, 1);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["weight_mb"] = static_cast<double>(weight.bytes) / 1e6;
    state.SetLabel(formName(form));
}
BENCHMARK(BM_Gemv)
    ->ArgsProduct({{fp32, fp16, int8, int8Integer}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

std::string benchmarkName(int64_t form, int64_t rows) {
    return "BM_Gemv/" + std::to_string(form) + "/" + std::to_string(rows) + "/real_time";
}

const bool registered = [] {
    for (const int64_t form : {fp16, int8, int8Integer}) {
        const double bytes = static_cast<double>(kOutputs * kDepth) * (form == fp16 ? 2.0 : 1.0);
        tessaphone::bench::addMemoryFloorFigure(
            std::string("gemv_") + formName(form) + "_vs_memory_floor_ratio", bytes,
            [form](const tessaphone::bench::Measurements& m) -> std::optional<double> {
                const auto run = tessaphone::bench::find(m, benchmarkName(form, 1));
                if (!run) return std::nullopt;
                return run->realSecondsPerIteration;
            });
    }
    tessaphone::bench::addRunFigure(
        "gemv_fp32_us", benchmarkName(fp32, 1), "us",
        [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1e6; });
    return true;
}();

}  // namespace
