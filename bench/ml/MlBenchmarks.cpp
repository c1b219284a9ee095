// Benchmarks of the ML-program interpreter against OpenBLAS on the same shapes:
// a linear layer of encoder size (fp32 and fp16 programs), convolutions of encoder
// size against the sgemm of their im2col shape, one activation over a large feature
// map in fp16 against fp32, the exact gelu against the formula on the scalar erff, a
// vocoder's transposed convolutions against the sgemm of their product, and the fixed
// cost of running a tiny program.

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/ml/ProcessorInfo.hpp"
#include "bench/support/Figures.hpp"
#include "bench/support/ProgramBundle.hpp"
#include "bench/support/RandomWeights.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace {

using platform::ml::program::DataType;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;

// Every call passes the same seed, 12345, so buffers of equal count and scale come out alike
// across benchmarks; scale bounds the spread of the values.
std::vector<float> data(size_t count, float scale) { return tessaphone::bench::randomWeights(count, scale, 12345); }

using Bundle = tessaphone::bench::ProgramBundle;

// Wraps a single function named main in the program text the interpreter loads; each body line
// passed in must carry its own indentation and end in ";\n", as every caller here does, and
// outputs names the returned variables.
std::string function(const std::string& parameters, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + parameters + ") {\n" + body + "    } -> (" + outputs +
           ");\n}\n";
}

// elementCount returns an optional-like value that is read with value(), so the shape must be
// countable; fp16 tensors are filled by converting the float32 samples, so both types see the same
// numbers before rounding.
Tensor input(DataType type, const platform::ml::program::Shape& shape, float scale) {
    const auto values = data(static_cast<size_t>(platform::ml::program::elementCount(shape).value()), scale);
    return type == DataType::float16 ? Tensor::fromFloat32AsFloat16(shape, values)
                                     : Tensor::fromFloat32(shape, values);
}

/// The sgemm a convolution reduces to: a weight [m, k] times an input [k, n].
void runWeightProduct(benchmark::State& state, int m, int k, int n) {
    // The weight uses the smaller scale 0.05 and the input scale 1, as the program benchmarks do,
    // so both sides multiply values of similar size.
    const auto a = data(static_cast<size_t>(m) * k, 0.05f), b = data(static_cast<size_t>(k) * n, 1.0f);
    std::vector<float> c(static_cast<size_t>(m) * n);
    for (auto _ : state) {
        // Row-major with no transposes: the leading dimensions are k for a and n for b and c;
        // alpha 1 and beta 0 mean c is overwritten on every iteration rather than accumulated.
        platform::ml::program::multiplyMatrices(false, false, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f,
                                                c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
}

// ---- linear [188, 1024] x [4096, 1024] ----

constexpr int kFrames = 188, kIn = 1024, kOut = 4096;

// The reference for both linear ratios: x [188, 1024] against the weight [4096, 1024] taken as
// rows of outputs, so the result is [188, 4096].
void BM_LinearSgemm(benchmark::State& state) {
    tessaphone::bench::runLinearProduct(state, data(kFrames * kIn, 1.0f),
                                        data(static_cast<size_t>(kOut) * kIn, 0.05f), kFrames, kIn, kOut);
}
BENCHMARK(BM_LinearSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearProgram(benchmark::State& state) {
    // Argument 16 selects fp16; any other argument, here 32, selects fp32. The figures look the
    // runs up as BM_LinearProgram/16 and /32.
    const bool half = state.range(0) == 16;
    const std::string dtype = half ? "fp16" : "fp32";
    Bundle bundle;
    // The returned text is spliced in as the const's val; the half flag and the type string must
    // both match dtype, or the stored weight and the declared tensor disagree.
    const std::string weight = bundle.addWeight(data(static_cast<size_t>(kOut) * kIn, 0.05f), half,
                                                "tensor<" + dtype + ", [4096, 1024]>");
    const auto program = bundle.load(function(
        "tensor<" + dtype + ", [188, 1024]> x",
        "        tensor<" + dtype + ", [4096, 1024]> w = const()[name = string(\"w\"), val = " + weight +
            "];\n" + "        tensor<" + dtype +
            ", [188, 4096]> y = linear(weight = w, x = x)[name = string(\"l\")];\n",
        "y"));
    // The input tensor's data type must match the parameter type declared in the program text, so
    // it follows the same half flag.
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(half ? DataType::float16 : DataType::float32, {kFrames, kIn}, 1.0f)});
}
BENCHMARK(BM_LinearProgram)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- convolutions of encoder size ----

/// 2-D subsampling convolution: [1, 256, 376, 40] * [256, 256, 3, 3], stride 2, same padding.
void BM_Conv2dProgram(benchmark::State& state) {
    Bundle bundle;
    const std::string weight =
        bundle.addWeight(data(256 * 256 * 9, 0.05f), false, "tensor<fp32, [256, 256, 3, 3]>");
    // With stride 2 and same padding each spatial size halves, rounding up: 376 gives 188 and 40
    // gives 20, which is the declared output [1, 256, 188, 20].
    const auto program = bundle.load(function(
        "tensor<fp32, [1, 256, 376, 40]> x",
        "        tensor<fp32, [256, 256, 3, 3]> w = const()[name = string(\"w\"), val = " + weight + "];\n" +
            "        tensor<fp32, [1, 256, 188, 20]> y = conv(pad_type = string(\"same\"), strides = "
            "tensor<int32, [2]>([2, 2]), "
            "weight = w, x = x)[name = string(\"c\")];\n",
        "y"));
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(DataType::float32, {1, 256, 376, 40}, 1.0f)});
}
BENCHMARK(BM_Conv2dProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The product the 2-D convolution reduces to: [256, 2304] x [2304, 3760].
void BM_Conv2dSgemm(benchmark::State& state) {
    // The im2col shape of the convolution above: m is 256 output channels, k is 256 input channels
    // times the 3 × 3 kernel (2304), and n is 188 × 20 = 3760 output positions.
    runWeightProduct(state, 256, 256 * 9, 188 * 20);
}
BENCHMARK(BM_Conv2dSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Pointwise 1-D convolution over 188 frames: [1, 1024, 188] * [2048, 1024, 1].
void BM_PointwiseConvProgram(benchmark::State& state) {
    Bundle bundle;
    const std::string weight =
        bundle.addWeight(data(2048 * 1024, 0.05f), false, "tensor<fp32, [2048, 1024, 1]>");
    // A kernel of width 1 with default padding keeps all 188 frames, so the convolution is exactly
    // the product [2048, 1024] × [1024, 188] measured below.
    const auto program = bundle.load(function(
        "tensor<fp32, [1, 1024, 188]> x",
        "        tensor<fp32, [2048, 1024, 1]> w = const()[name = string(\"w\"), val = " + weight + "];\n" +
            "        tensor<fp32, [1, 2048, 188]> y = conv(weight = w, x = x)[name = string(\"c\")];\n",
        "y"));
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(DataType::float32, {1, 1024, 188}, 1.0f)});
}
BENCHMARK(BM_PointwiseConvProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointwiseConvSgemm(benchmark::State& state) {
    runWeightProduct(state, 2048, 1024, 188);
}
BENCHMARK(BM_PointwiseConvSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Depthwise 1-D convolution: [1, 1024, 188] with kernel 9, same padding.
void BM_DepthwiseConvProgram(benchmark::State& state) {
    Bundle bundle;
    // groups equal to the 1024 channels makes each group one input channel, hence the weight's
    // middle dimension of 1; same padding keeps 188 frames. It has no sgemm reference and no
    // figure, and reports microseconds.
    const std::string weight = bundle.addWeight(data(1024 * 9, 0.1f), false, "tensor<fp32, [1024, 1, 9]>");
    const auto program = bundle.load(function(
        "tensor<fp32, [1, 1024, 188]> x",
        "        tensor<fp32, [1024, 1, 9]> w = const()[name = string(\"w\"), val = " + weight + "];\n" +
            "        tensor<fp32, [1, 1024, 188]> y = conv(groups = int32(1024), pad_type = "
            "string(\"same\"), weight = w, "
            "x = x)[name = string(\"c\")];\n",
        "y"));
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(DataType::float32, {1, 1024, 188}, 1.0f)});
}
BENCHMARK(BM_DepthwiseConvProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- one activation over the subsampling front end's first feature map [1, 256, 751, 64] ----

/// One activation over a tensor of `shape`, fp16 when the benchmark's argument is 16.
void runActivation(benchmark::State& state, const std::string& operation, const platform::ml::program::Shape& shape,
                   float scale) {
    const bool half = state.range(0) == 16;
    // Joins the dimensions with ", ", giving for example "1, 256, 751, 64", so one helper can
    // declare tensors of any rank.
    std::string dimensions;
    for (int64_t size : shape)
        dimensions += (dimensions.empty() ? "" : ", ") + std::to_string(size);
    const std::string type = std::string(half ? "tensor<fp16, [" : "tensor<fp32, [") + dimensions + "]>";
    Bundle bundle;
    // The program is a single activation from x to y over the same shape and type, so the time is
    // that operation plus the interpreter's fixed cost.
    const auto program = bundle.load(function(
        type + " x", "        " + type + " y = " + operation + "(x = x)[name = string(\"a\")];\n", "y"));
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(half ? DataType::float16 : DataType::float32, shape, scale)});
}

void BM_ReluProgram(benchmark::State& state) {
    // 256 × 751 × 64 = 12,304,384 values; relu_fp16_vs_fp32_ratio divides the 16 run by the 32
    // run.
    runActivation(state, "relu", {1, 256, 751, 64}, 1.0f);
}
BENCHMARK(BM_ReluProgram)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the exact gelu over [1, 1024, 1000] ----

constexpr int64_t kGeluElements = 1024 * 1000;

void BM_GeluProgram(benchmark::State& state) {
    // 1024 × 1000 equals kGeluElements, which the per-element figures divide by; a scale of 3
    // spreads the inputs over a range where gelu is neither zero nor the identity.
    runActivation(state, "gelu", {1, 1024, 1000}, 3.0f);
}
BENCHMARK(BM_GeluProgram)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

/// An activation on one thread over kGeluElements values: the kernels' vectorised loop (argument 0)
/// against the same formula on the C library's scalar function (1).
template <class Scalar, class Vector>
void runActivationLoop(benchmark::State& state, const Scalar& scalar, const Vector& vector) {
    // Both gelu and tanh loops run over kGeluElements values, so the two ratios compare loops of
    // equal length.
    const auto x = data(static_cast<size_t>(kGeluElements), 3.0f);
    std::vector<float> y(x.size());
    for (auto _ : state) {
        // Argument 1 runs the scalar formula value by value; any other argument, here 0, runs
        // mapValues with the kernel operation.
        if (state.range(0) == 1) {
            for (size_t i = 0; i < x.size(); ++i) y[i] = scalar(x[i]);
        } else {
            platform::ml::program::mapValues(x.data(), y.data(), kGeluElements, vector);
        }
        benchmark::DoNotOptimize(y.data());
        // ClobberMemory makes the writes to y count as observed, so the loop cannot be dropped as
        // dead stores.
        benchmark::ClobberMemory();
    }
}

/// The exact gelu against the formula on erff.
void BM_GeluLoop(benchmark::State& state) {
    // 0.70710678… is 1/√2, so the lambda is gelu(x) = 0.5 · x · (1 + erf(x/√2)), the exact form
    // that ExactGeluOperation is measured against.
    runActivationLoop(
        state, [](float x) { return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f)); },
        platform::ml::program::ExactGeluOperation{});
}
BENCHMARK(BM_GeluLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// tanh against tanhf.
void BM_TanhLoop(benchmark::State& state) {
    runActivationLoop(state, [](float x) { return std::tanh(x); }, platform::ml::program::TanhOperation{});
}
BENCHMARK(BM_TanhLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- transposed convolutions of a vocoder's upsampling stages, from 1000 frames ----

struct UpsamplingStage {
    // inSize is the number of input positions; each stage's inSize equals the previous stage's
    // output length, 1000 → 8000 → 40000.
    int64_t inChannels, outChannels, kernel, stride, inSize;
};
/// 512 → 256 channels ×8, 256 → 128 ×5, 128 → 64 ×3, each padded by (kernel − stride) / 2 so that
/// the output has stride × the input's positions.
constexpr UpsamplingStage kUpsamplingStages[] = {
    {512, 256, 16, 8, 1000}, {256, 128, 11, 5, 8000}, {128, 64, 7, 3, 40000}};

void BM_ConvTransposeProgram(benchmark::State& state) {
    // DenseRange(0, 2) passes 0, 1 and 2, indexing the three stages.
    const UpsamplingStage& s = kUpsamplingStages[state.range(0)];
    // For stage 0: pad = (16 − 8) / 2 = 4 and the output length (1000 − 1) · 8 + 16 − 2 · 4 = 8000
    // = 1000 · 8; stage 1 gives pad 3 and 40000, stage 2 pad 2 and 120000.
    const int64_t pad = (s.kernel - s.stride) / 2, outSize = s.inSize * s.stride;
    auto shape = [](int64_t a, int64_t b, int64_t c) {
        return "tensor<fp32, [" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "]>";
    };
    Bundle bundle;
    // The weight is laid out [in channels, out channels, kernel], the order conv_transpose
    // declares here.
    const std::string weight =
        bundle.addWeight(data(static_cast<size_t>(s.inChannels * s.outChannels * s.kernel), 0.05f), false,
                         shape(s.inChannels, s.outChannels, s.kernel));
    // The same pad on both ends, used with pad_type "custom".
    const std::string pads = "tensor<int32, [2]>([" + std::to_string(pad) + ", " + std::to_string(pad) + "])";
    const auto program = bundle.load(function(
        shape(1, s.inChannels, s.inSize) + " x",
        "        " + shape(s.inChannels, s.outChannels, s.kernel) + " w = const()[name = string(\"w\"), val = " +
            weight + "];\n        " + shape(1, s.outChannels, outSize) +
            " y = conv_transpose(pad = " + pads + ", pad_type = string(\"custom\"), strides = tensor<int32, [1]>([" +
            std::to_string(s.stride) + "]), weight = w, x = x)[name = string(\"t\")];\n",
        "y"));
    tessaphone::bench::runPlan(state, program->function("main"),
                               {input(DataType::float32, {1, s.inChannels, s.inSize}, 1.0f)});
}
BENCHMARK(BM_ConvTransposeProgram)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The product alone of each stage: [out channels · kernel, in channels] · [in channels, positions].
void BM_ConvTransposeSgemm(benchmark::State& state) {
    const UpsamplingStage& s = kUpsamplingStages[state.range(0)];
    // Rows of the product: out channels times kernel taps, 256 · 16 = 4096 for stage 0.
    const int64_t rows = s.outChannels * s.kernel;
    const auto w = data(static_cast<size_t>(s.inChannels * rows), 0.05f);
    const auto x = data(static_cast<size_t>(s.inChannels * s.inSize), 1.0f);
    std::vector<float> c(static_cast<size_t>(rows * s.inSize));
    for (auto _ : state) {
        // transA is true: w is stored [in channels, rows] with leading dimension rows, so w
        // transposed [rows, in channels] times x [in channels, inSize] gives c [rows, inSize].
        platform::ml::program::multiplyMatrices(true, false, rows, s.inSize, s.inChannels, 1.0f, w.data(), rows,
                                                x.data(), s.inSize, 0.0f, c.data(), s.inSize);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_ConvTransposeSgemm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- fixed cost per prediction ----

void BM_TinyProgram(benchmark::State& state) {
    // Bias add then relu over 640 values: small enough that the time is mostly the cost of running
    // any program. Without UseRealTime its name has no "/real_time" suffix, which the overhead
    // figure's lookup relies on.
    Bundle bundle;
    const std::string bias = bundle.addWeight(data(640, 1.0f), false, "tensor<fp32, [1, 640]>");
    const auto program = bundle.load(
        function("tensor<fp32, [1, 640]> x",
                 "        tensor<fp32, [1, 640]> b = const()[name = string(\"b\"), val = " + bias + "];\n" +
                     "        tensor<fp32, [1, 640]> s = add(x = x, y = b)[name = string(\"a\")];\n" +
                     "        tensor<fp32, [1, 640]> y = relu(x = s)[name = string(\"r\")];\n",
                 "y"));
    tessaphone::bench::runPlan(state, program->function("main"), {input(DataType::float32, {1, 640}, 1.0f)});
}
BENCHMARK(BM_TinyProgram)->Unit(benchmark::kMicrosecond);

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Program time over reference time, marked "x": 1.5 means the program takes half as long again.
// Either run missing, for instance filtered out, yields no figure.
std::optional<Figure> ratio(const Measurements& m, const std::string& name, const std::string& program,
                            const std::string& reference) {
    const auto a = tessaphone::bench::find(m, program), b = tessaphone::bench::find(m, reference);
    if (!a || !b) return std::nullopt;
    return Figure{name, a->realSecondsPerIteration / b->realSecondsPerIteration, "x"};
}

/// Seconds of the three upsampling stages of `benchmark` together.
std::optional<double> upsamplingSeconds(const Measurements& m, const std::string& benchmark) {
    // Builds names such as "BM_ConvTransposeProgram/1/real_time"; the prefix passed in must end in
    // "/". If any of the three stages is missing the whole sum is dropped rather than left
    // partial.
    double total = 0;
    for (const char* stage : {"0", "1", "2"}) {
        const auto measured = tessaphone::bench::find(m, benchmark + stage + "/real_time");
        if (!measured) return std::nullopt;
        total += measured->realSecondsPerIteration;
    }
    return total;
}

// Runs during static initialization, before the benchmarks; the bool only forces the lambda to be
// evaluated, so the processor is printed and every figure registered once.
const bool registered = [] {
    tessaphone::bench::printProcessor();
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "linear_vs_sgemm_ratio", "BM_LinearProgram/32/real_time", "BM_LinearSgemm/real_time");
    });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "linear_fp16_vs_sgemm_ratio", "BM_LinearProgram/16/real_time",
                     "BM_LinearSgemm/real_time");
    });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "conv_vs_sgemm_ratio", "BM_Conv2dProgram/real_time", "BM_Conv2dSgemm/real_time");
    });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "pointwise_conv_vs_sgemm_ratio", "BM_PointwiseConvProgram/real_time",
                     "BM_PointwiseConvSgemm/real_time");
    });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "relu_fp16_vs_fp32_ratio", "BM_ReluProgram/16/real_time",
                     "BM_ReluProgram/32/real_time");
    });
    // Each pair is a figure name and a benchmark name; both are string literals, so the lambda can
    // capture the pointers by value.
    for (const auto& [name, benchmark] : {std::pair{"gelu_ns_per_element", "BM_GeluProgram/32/real_time"},
                                          std::pair{"gelu_fp16_ns_per_element", "BM_GeluProgram/16/real_time"}})
        tessaphone::bench::addFigure([name, benchmark](const Measurements& m) -> std::optional<Figure> {
            const auto gelu = tessaphone::bench::find(m, benchmark);
            if (!gelu) return std::nullopt;
            // Seconds per run × 1e9 / 1,024,000: a 2 ms run gives about 1.95 ns per element.
            return Figure{name, gelu->realSecondsPerIteration * 1e9 / kGeluElements, "ns"};
        });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "gelu_vector_vs_scalar_erff_ratio", "BM_GeluLoop/0/real_time", "BM_GeluLoop/1/real_time");
    });
    tessaphone::bench::addFigure([](const Measurements& m) {
        return ratio(m, "tanh_vector_vs_scalar_tanhf_ratio", "BM_TanhLoop/0/real_time", "BM_TanhLoop/1/real_time");
    });
    // The ratio of the summed times of all three stages, so the longest stage weighs most, unlike
    // an average of per-stage ratios.
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto program = upsamplingSeconds(m, "BM_ConvTransposeProgram/");
        const auto product = upsamplingSeconds(m, "BM_ConvTransposeSgemm/");
        if (!program || !product) return std::nullopt;
        return Figure{"conv_transpose_upsampling_vs_sgemm_ratio", *program / *product, "x"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto program = upsamplingSeconds(m, "BM_ConvTransposeProgram/");
        if (!program) return std::nullopt;
        return Figure{"conv_transpose_upsampling_ms", *program * 1e3, "ms"};
    });
    // The tiny program's seconds per iteration in microseconds, read from its unsuffixed name.
    tessaphone::bench::addRunFigure(
        "predict_overhead_us", "BM_TinyProgram", "us",
        [](const tessaphone::bench::Measurement& tiny) { return tiny.realSecondsPerIteration * 1e6; });
    return true;
}();

}  // namespace
