// Benchmarks of compact quantised weights: a linear layer of encoder size whose int8
// weight is dequantised per tile against the fp32 sgemm on the same shapes; pointwise
// and depthwise convolutions of encoder size with int8 and fp16 weights against the
// same programs with fp32 weights; and the resident memory of a loaded program with a
// large int8 weight against the size of its weight file (the weight should stay int8
// in memory, not be expanded to fp32).

#include <cblas.h>

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/ProgramBundle.hpp"
#include "bench/support/RandomWeights.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/sys/HostInfo.hpp"
#include "tests/support/MlBundleWriter.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;
using tessaphone::testing::MlBundleWriter;

std::vector<float> floats(size_t count, float scale) { return tessaphone::bench::randomWeights(count, scale, 4321); }

std::vector<std::byte> int8Bytes(size_t count) {
    std::vector<std::byte> values(count);
    uint32_t state = 99;
    for (auto& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<std::byte>(state >> 24);
    }
    return values;
}

using Bundle = tessaphone::bench::ProgramBundle;

/// A program whose one int8 weight [rows, columns] with a per-row fp32 scale feeds `linear`.
class QuantizedBundle : public Bundle {
public:
    QuantizedBundle(int64_t rows, int64_t columns, int64_t frames) {
        const std::string r = std::to_string(rows), c = std::to_string(columns), f = std::to_string(frames);
        const std::string data = addBlob("tensor<int8, [" + r + ", " + c + "]>", MlBundleWriter::int8,
                                         int8Bytes(static_cast<size_t>(rows * columns)));
        const std::string scale =
            addWeight(floats(static_cast<size_t>(rows), 0.002f), false, "tensor<fp32, [" + r + "]>");
        write("program(1.3)\n{\n    func main<ios17>(tensor<fp32, [" + f + ", " + c + "]> x) {\n" +
              "        tensor<fp32, [" + r + ", " + c +
              "]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
              "quantized_data = " +
              data + ", scale = " + scale +
              ", zero_point = int8(0)];\n"
              "        tensor<fp32, [" +
              f + ", " + r + "]> y = linear(weight = w, x = x)[name = string(\"l\")];\n    } -> (y);\n}\n");
    }
};

/// The weight forms of the conv benchmarks.
enum class WeightForm { fp32, int8, fp16 };

/// A program with one conv over x [1, in, frames] whose weight [out, in / groups, kernel] is
/// stored as `form` (int8: per-channel affine; the fp32 form holds the int8 form's values).
class ConvBundle : public Bundle {
public:
    ConvBundle(WeightForm form, int64_t in, int64_t out, int64_t kernel, int64_t groups, int64_t frames) {
        const int64_t count = out * (in / groups) * kernel;
        const std::string shape = "[" + std::to_string(out) + ", " + std::to_string(in / groups) + ", " +
                                  std::to_string(kernel) + "]";
        const std::vector<std::byte> q = int8Bytes(static_cast<size_t>(count));
        const std::vector<float> scale = floats(static_cast<size_t>(out), 0.004f);
        std::string weight;
        if (form == WeightForm::int8) {
            weight = "tensor<fp32, " + shape +
                     "> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                     "quantized_data = " +
                     addBlob("tensor<int8, " + shape + ">", MlBundleWriter::int8, q) +
                     ", scale = " + addWeight(scale, false, "tensor<fp32, [" + std::to_string(out) + "]>") +
                     ", zero_point = int8(0)];";
        } else {
            std::vector<float> values(static_cast<size_t>(count));
            const auto row = static_cast<size_t>(count / out);
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = scale[i / row] * static_cast<float>(static_cast<int8_t>(q[i]));
            if (form == WeightForm::fp32) {
                weight = "tensor<fp32, " + shape + "> w = const()[name = string(\"w\"), val = " +
                         addWeight(values, false, "tensor<fp32, " + shape + ">") + "];";
            } else {
                std::vector<std::byte> half(values.size() * 2);
                for (size_t i = 0; i < values.size(); ++i) {
                    const uint16_t bits = platform::ml::program::floatToHalf(values[i]);
                    std::memcpy(half.data() + 2 * i, &bits, 2);
                }
                weight = "tensor<fp16, " + shape + "> w = const()[name = string(\"w\"), val = " +
                         addBlob("tensor<fp16, " + shape + ">", MlBundleWriter::fp16, half) + "];";
            }
        }
        const std::string x = "[1, " + std::to_string(in) + ", " + std::to_string(frames) + "]";
        const std::string y = "[1, " + std::to_string(out) + ", " + std::to_string(frames) + "]";
        write(
            "program(1.3)\n{\n    func main<ios18>(tensor<fp32, " + x + "> x) {\n        " + weight +
            "\n        tensor<fp32, " + y + "> y = conv(groups = int32(" + std::to_string(groups) +
            "), pad_type = string(\"same\"), weight = w, x = x)[name = string(\"c\")];\n    } -> (y);\n}\n");
    }
};

constexpr int kFrames = 188, kIn = 1024, kOut = 4096;

void BM_QuantizedLinearSgemm(benchmark::State& state) {
    tessaphone::bench::runLinearProduct(state, floats(kFrames * kIn, 1.0f),
                                        floats(static_cast<size_t>(kOut) * kIn, 0.05f), kFrames, kIn, kOut);
}
BENCHMARK(BM_QuantizedLinearSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearInt8Program(benchmark::State& state) {
    QuantizedBundle bundle(kOut, kIn, kFrames);
    const auto program = LoadedProgram::load(bundle.root());
    const std::vector<Tensor> inputs = {Tensor::fromFloat32({kFrames, kIn}, floats(kFrames * kIn, 1.0f))};
    const auto& plan = program->function("main");
    tessaphone::bench::runPlan(state, plan, inputs);
}
BENCHMARK(BM_LinearInt8Program)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kConvIn = 1024, kConvOut = 2048, kChannels = 1024;

/// Sets OpenBLAS's thread count for a benchmark's life, then restores it (0 keeps it).
class BlasThreads {
public:
    explicit BlasThreads(int64_t count) : saved_(openblas_get_num_threads()) {
        if (count > 0) openblas_set_num_threads(static_cast<int>(count));
    }
    ~BlasThreads() { openblas_set_num_threads(saved_); }
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

private:
    int saved_;
};

/// Times ConvBundle's conv over an input [1, in, kFrames].
void runConv(benchmark::State& state, WeightForm form, int64_t in, int64_t out, int64_t kernel,
             int64_t groups) {
    ConvBundle bundle(form, in, out, kernel, groups, kFrames);
    const auto program = LoadedProgram::load(bundle.root());
    const std::vector<Tensor> inputs = {
        Tensor::fromFloat32({1, in, kFrames}, floats(static_cast<size_t>(in) * kFrames, 1.0f))};
    tessaphone::bench::runPlan(state, program->function("main"), inputs);
}

/// Pointwise conv 1024 → 2048 channels over 188 frames (an encoder's feed-forward size).
/// Args: the weight form; OpenBLAS threads (1, the toolkit's setting, or 0: OpenBLAS's default).
void BM_PointwiseConv(benchmark::State& state) {
    const BlasThreads threads(state.range(1));
    runConv(state, static_cast<WeightForm>(state.range(0)), kConvIn, kConvOut, 1, 1);
}
BENCHMARK(BM_PointwiseConv)
    ->ArgsProduct({{static_cast<int>(WeightForm::fp32), static_cast<int>(WeightForm::int8),
                    static_cast<int>(WeightForm::fp16)},
                   {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// Depthwise conv, kernel 9 along time, 1024 channels over 188 frames (an encoder's conv module).
void BM_DepthwiseConv(benchmark::State& state) {
    runConv(state, static_cast<WeightForm>(state.range(0)), kChannels, kChannels, 9, kChannels);
}
BENCHMARK(BM_DepthwiseConv)
    ->Arg(static_cast<int>(WeightForm::fp32))
    ->Arg(static_cast<int>(WeightForm::int8))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// Resident memory added by loading and running a program with an int8 weight of 64 MiB,
/// relative to its weight file (1 means the weight stays as compact as the file).
void BM_Int8WeightsResidentMemory(benchmark::State& state) {
    constexpr int64_t rows = 16384, columns = 4096;
    const platform::sys::HostInfo host;
    QuantizedBundle bundle(rows, columns, 1);
    double ratio = 0;
    for (auto _ : state) {
        const auto before = host.currentResidentMemoryBytes();
        {
            const auto program = LoadedProgram::load(bundle.root());
            const std::vector<Tensor> inputs = {Tensor::fromFloat32({1, columns}, floats(columns, 1.0f))};
            auto outputs = program->function("main").run(inputs);
            benchmark::DoNotOptimize(outputs.front().rawData());
            const auto after = host.currentResidentMemoryBytes();
            if (before && after)
                ratio = (static_cast<double>(*after) - static_cast<double>(*before)) /
                        static_cast<double>(bundle.weightFileBytes());
        }
    }
    state.counters["rss_vs_file"] = ratio;
}
BENCHMARK(BM_Int8WeightsResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool registered = [] {
    tessaphone::bench::addRatioFigure("linear_int8_vs_sgemm_ratio", "BM_LinearInt8Program/real_time",
                                      "BM_QuantizedLinearSgemm/real_time");
    // Time with a compact weight over time with the fp32 weight (Arg: the weight form).
    tessaphone::bench::addRatioFigure("conv_int8_vs_fp32_ratio", "BM_PointwiseConv/1/1/real_time",
                                      "BM_PointwiseConv/0/1/real_time");
    tessaphone::bench::addRatioFigure("conv_fp16_vs_fp32_ratio", "BM_PointwiseConv/2/1/real_time",
                                      "BM_PointwiseConv/0/1/real_time");
    tessaphone::bench::addRatioFigure("conv_int8_vs_fp32_blas_pool_ratio", "BM_PointwiseConv/1/0/real_time",
                                      "BM_PointwiseConv/0/0/real_time");
    tessaphone::bench::addRatioFigure("depthwise_conv_int8_vs_fp32_ratio", "BM_DepthwiseConv/1/real_time",
                                      "BM_DepthwiseConv/0/real_time");
    tessaphone::bench::addCounterFigure("int8_weights_rss_vs_file_ratio",
                                        "BM_Int8WeightsResidentMemory/iterations:1", "rss_vs_file", "x");
    return true;
}();

}  // namespace
