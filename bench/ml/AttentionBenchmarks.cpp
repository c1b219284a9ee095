// The attention step of a decoder alone, over float16 key/value caches read where they lie, at the
// shapes of the speech engines' decode steps: one step's attention over every layer's caches (each
// layer its own caches, as in the model), with the caches of several steps rotated so that they are
// read from main memory as a real step reads them, behind its weights.
//
//   chatterbox  2 rows × 16 heads, 1 query row, 1024 positions of 64, 30 layers (fp32 query)
//   nano        12 heads, 1 query row, 1536 positions of 64, 12 layers (fp32 query)
//   neutts      4 key-value heads, 2 query rows each, 2048 positions of 128, 28 layers (fp16 query)
//
// Figures: attention_<shape>_cache_gbs, the caches' bytes read per second, and
// attention_<shape>_vs_memory_floor_ratio, the step against the time its caches take at the
// measured read bandwidth (of the threads the runtime uses: run under taskset or TESSAPHONE_THREADS
// for one thread).

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/RandomWeights.hpp"
#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/kernels/AttentionKernels.hpp"

namespace {

using platform::ml::program::DataType;
using platform::ml::program::Kernel;
using platform::ml::program::KernelCall;
using platform::ml::program::Shape;
using platform::ml::program::Tensor;
using platform::ml::program::ValueInfo;

struct AttentionShape {
    const char* name;
    int64_t rows, heads, queries, positions, width, layers;
    DataType query;
    bool weights;  // the attention weights written out too
};

constexpr AttentionShape kShapes[] = {
    {"chatterbox", 2, 16, 1, 1024, 64, 30, DataType::float32, false},
    {"nano", 1, 12, 1, 1536, 64, 12, DataType::float32, false},
    {"neutts", 1, 4, 2, 2048, 128, 28, DataType::float16, false},
};

/// Bytes of the caches of distinct steps kept, so that one step's caches are gone from the last-level
/// cache when it comes round again.
constexpr double kRotatedBytes = 768.0 * 1024 * 1024;

double cacheBytes(const AttentionShape& shape) {
    return 2.0 * 2.0 * static_cast<double>(shape.rows * shape.heads * shape.positions * shape.width * shape.layers);
}

struct AttentionStep {
    std::unique_ptr<Kernel> kernel;
    Tensor query;
    std::vector<Tensor> keys, values;  // layer × step sets
    std::vector<ValueInfo> inputInfos, outputInfos;
    std::vector<Tensor> outputs;

    explicit AttentionStep(const AttentionShape& shape) {
        kernel = platform::ml::program::makeStoredCacheAttention(false, {});
        const Shape queryShape = {shape.rows, shape.heads, shape.queries, shape.width};
        const Shape cacheShape = {shape.rows, shape.heads, shape.positions, shape.width};
        const auto queryCount = static_cast<size_t>(shape.rows * shape.heads * shape.queries * shape.width);
        const auto cacheCount = static_cast<size_t>(shape.rows * shape.heads * shape.positions * shape.width);
        const auto q = tessaphone::bench::randomWeights(queryCount, 1.0f, 1);
        query = shape.query == DataType::float16 ? Tensor::fromFloat32AsFloat16(queryShape, q)
                                                 : Tensor::fromFloat32(queryShape, q);
        const auto sets = static_cast<int64_t>(kRotatedBytes / cacheBytes(shape)) + 1;
        const auto k = tessaphone::bench::randomWeights(cacheCount, 1.0f, 2);
        for (int64_t i = 0; i < sets * shape.layers; ++i) {
            keys.push_back(Tensor::fromFloat32AsFloat16(cacheShape, k));
            values.push_back(Tensor::fromFloat32AsFloat16(cacheShape, k));
        }
        inputInfos = {ValueInfo{query.dataType(), queryShape, true, {}}, ValueInfo{DataType::float16, cacheShape, true, {}},
                      ValueInfo{DataType::float16, cacheShape, true, {}}};
        outputInfos.resize(shape.weights ? 2 : 1);
        kernel->infer(inputInfos, outputInfos);
        for (const ValueInfo& info : outputInfos) outputs.push_back(Tensor::allocate(info.dataType, info.shape));
    }

    /// One step: every layer of step set `set`.
    void run(int64_t set, int64_t layers) {
        for (int64_t layer = 0; layer < layers; ++layer) {
            const auto index = static_cast<size_t>(set * layers + layer);
            const Tensor* inputs[] = {&query, &keys[index], &values[index]};
            kernel->compute(KernelCall{inputs, outputInfos, outputs});
        }
    }
};

void BM_AttentionStep(benchmark::State& state) {
    const AttentionShape& shape = kShapes[state.range(0)];
    AttentionStep step(shape);
    const auto sets = static_cast<int64_t>(step.keys.size()) / shape.layers;
    int64_t set = 0;
    for (auto _ : state) {
        step.run(set, shape.layers);
        set = (set + 1) % sets;
    }
    state.SetLabel(shape.name);
}
BENCHMARK(BM_AttentionStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    for (int64_t i = 0; i < 3; ++i) {
        const AttentionShape& shape = kShapes[i];
        const std::string run = "BM_AttentionStep/" + std::to_string(i) + "/real_time";
        const double bytes = cacheBytes(shape);
        tessaphone::bench::addRunFigure(std::string("attention_") + shape.name + "_cache_gbs", run, "GB/s",
                                        [bytes](const tessaphone::bench::Measurement& m) {
                                            return bytes / m.realSecondsPerIteration / 1e9;
                                        });
        tessaphone::bench::addMemoryFloorFigure(
            std::string("attention_") + shape.name + "_vs_memory_floor_ratio", bytes,
            [run](const tessaphone::bench::Measurements& m) -> std::optional<double> {
                const auto found = tessaphone::bench::find(m, run);
                if (!found) return std::nullopt;
                return found->realSecondsPerIteration;
            });
    }
    return true;
}();

}  // namespace
