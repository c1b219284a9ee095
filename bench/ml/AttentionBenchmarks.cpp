// The attention step of a decoder alone, over float16 key/value caches read where they lie, at the
// shapes of the speech engines' decode steps: one step's attention over every layer's caches (each
// layer its own caches, as in the model), with the caches of several steps rotated so that they are
// read from main memory as a real step reads them, behind its weights.
//
//   chatterbox  2 rows × 16 heads, 1 query row, 1024 positions of 64, 30 layers (fp32 query)
//   nano        12 heads, 1 query row, 1536 positions of 64, 12 layers (fp32 query)
//   neutts      4 key-value heads, 2 query rows each, 2048 positions of 128, 28 layers (fp16 query)
//   alignment   Chatterbox's first layer, whose attention weights are an output of the model, written
//               out as well
//
// Chatterbox's alignment layer as the model writes it (casts of both caches to fp32, the scores'
// product, scaling, softmax, the weights' product; the weights returned too) through the plan, run as
// one attention step that writes the weights, against the same layer kept as its parts (its weights
// copied before they weigh the values, which keeps them apart): alignment_layer_one_step_vs_parts_ratio.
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
#include "bench/support/ProgramBundle.hpp"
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
    {"alignment", 2, 16, 1, 1024, 64, 1, DataType::float32, true},
};

/// Bytes of the caches of distinct steps kept, so that one step's caches are gone from the last-level
/// cache when it comes round again.
constexpr double kRotatedBytes = 768.0 * 1024 * 1024;

double cacheBytes(const AttentionShape& shape) {
    return 2.0 * 2.0 *
           static_cast<double>(shape.rows * shape.heads * shape.positions * shape.width * shape.layers);
}

struct AttentionStep {
    std::unique_ptr<Kernel> kernel;
    Tensor query;
    std::vector<Tensor> keys, values;  // layer × step sets
    std::vector<ValueInfo> inputInfos, outputInfos;
    std::vector<Tensor> outputs;

    explicit AttentionStep(const AttentionShape& shape) {
        kernel = platform::ml::program::makeStoredCacheAttention(false, {}, shape.weights);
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
        inputInfos = {ValueInfo{query.dataType(), queryShape, true, {}},
                      ValueInfo{DataType::float16, cacheShape, true, {}},
                      ValueInfo{DataType::float16, cacheShape, true, {}}};
        outputInfos.resize(shape.weights ? 2 : 1);
        kernel->infer(inputInfos, outputInfos);
        for (const ValueInfo& info : outputInfos)
            outputs.push_back(Tensor::allocate(info.dataType, info.shape));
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
BENCHMARK(BM_AttentionStep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Chatterbox's first layer written as its parts over fp16 caches [2, 16, 1024, 64] in states, three heads'
/// weights returned (through a copy of the weights made before they weigh the values when `apart`).
std::string alignmentProgram(bool apart) {
    const std::string cache = "tensor<fp16, [2, 16, 1024, 64]>", wide = "tensor<fp32, [2, 16, 1024, 64]>";
    const std::string scores = "tensor<fp32, [2, 16, 1, 1024]>", rows = "tensor<fp32, [2, 16, 1, 64]>";
    std::string body;
    auto line = [&](const std::string& text) { body += "        " + text + ";\n"; };
    line(cache + " k16 = read_state(input = k_cache)[name = string(\"rk\")]");
    line(cache + " v16 = read_state(input = v_cache)[name = string(\"rv\")]");
    line(wide + " k = cast(dtype = string(\"fp32\"), x = k16)[name = string(\"ck\")]");
    line(wide + " v = cast(dtype = string(\"fp32\"), x = v16)[name = string(\"cv\")]");
    line(scores +
         " raw = matmul(transpose_x = bool(false), transpose_y = bool(true), x = q, y = k)[name = "
         "string(\"s\")]");
    line(scores + " scaled = mul(x = raw, y = fp32(0.125))[name = string(\"m\")]");
    line(scores + " weights = softmax(axis = int32(-1), x = scaled)[name = string(\"p\")]");
    if (apart) line(scores + " copied = mul(x = weights, y = fp32(1))[name = string(\"c\")]");
    line(rows +
         " out = matmul(transpose_x = bool(false), transpose_y = bool(false), x = weights, y = v)[name = "
         "string(\"o\")]");
    // As the model: the result goes on through the layer, three heads' weights are returned.
    line(rows + " next = add(x = out, y = fp32(1))[name = string(\"n\")]");
    line(std::string(
             "tensor<fp32, [1, 3, 1, 1024]> align = slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), "
             "end = tensor<int32, [4]>([1, 3, 1, 1024]), x = ") +
         (apart ? "copied" : "weights") + ")[name = string(\"a\")]");
    return "program(1.3)\n{\n    func main<ios18>(" + rows + " q, state<" + cache + "> k_cache, state<" +
           cache + "> v_cache) {\n" + body + "    } -> (next, align);\n}\n";
}

/// Argument: 0 the layer as its parts, 1 as one step.
void BM_AlignmentLayer(benchmark::State& state) {
    tessaphone::bench::ProgramBundle bundle;
    const auto program = bundle.load(alignmentProgram(state.range(0) == 0));
    const auto& plan = program->function("main");
    const Shape cacheShape{2, 16, 1024, 64};
    const auto cacheCount = static_cast<size_t>(2 * 16 * 1024 * 64);
    const auto k = tessaphone::bench::randomWeights(cacheCount, 1.0f, 2);
    const std::vector<Tensor> inputs = {
        Tensor::fromFloat32({2, 16, 1, 64}, tessaphone::bench::randomWeights(2 * 16 * 64, 1.0f, 1))};
    std::vector<std::vector<Tensor>> sets(
        static_cast<size_t>(kRotatedBytes / (4.0 * static_cast<double>(cacheCount))) + 1);
    for (auto& set : sets)
        set = {Tensor::fromFloat32AsFloat16(cacheShape, k), Tensor::fromFloat32AsFloat16(cacheShape, k)};
    size_t next = 0;
    for (auto _ : state) {
        auto outputs = plan.run(inputs, sets[next]);
        benchmark::DoNotOptimize(outputs.front().rawData());
        next = (next + 1) % sets.size();
    }
}
BENCHMARK(BM_AlignmentLayer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    tessaphone::bench::addRatioFigure("alignment_layer_one_step_vs_parts_ratio",
                                      "BM_AlignmentLayer/1/real_time", "BM_AlignmentLayer/0/real_time");
    for (int64_t i = 0; i < 4; ++i) {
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
