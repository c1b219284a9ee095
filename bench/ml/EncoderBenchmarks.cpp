// A speech encoder of realistic size on the interpreter: a conformer stack of 24 blocks, width 1024,
// 8 heads of 128, feed-forward 4096, depthwise convolution kernel 9, over a window of 188 frames
// (the input is [1, 188, 1024], i.e. after the subsampling front end, which is not part of it).
//
// The benchmark writes the model at start-up into a temporary folder (removed afterwards) as a
// converter exports it for a CPU model: an iOS17 program in the 1.0 text spelling computed in fp32
// (the interpreter's own compute type; an fp16 program would add a conversion around every
// operation), every weight matrix stored as int8 with a per-output-channel fp32 scale through
// constexpr_affine_dequantize (which the runtime keeps compact for linear), and the small vectors
// (norms, biases, batch-norm statistics) as fp32. Weights are random from a fixed seed.
//
// Each block: half-step feed-forward (layer_norm, linear 1024→4096, silu, linear 4096→1024,
// ×0.5, residual); multi-head self-attention (layer_norm, q/k/v linear, reshape and transpose to
// heads, matmul QKᵀ, ×1/√128, softmax, matmul V, transpose back, output linear, residual; the
// relative positional terms of a real conformer are left out: they add two small products per
// block and do not change the picture); convolution module (layer_norm, transpose to [1, C, T],
// pointwise conv 1024→2048, split + sigmoid + mul (glu), depthwise conv kernel 9 with same padding,
// batch_norm, silu, pointwise conv 1024→1024, transpose back, residual); a second half-step
// feed-forward; a final layer_norm.
//
// Figures: encoder_window_ms (median of a few predictions after a warm-up), encoder_gflops (the
// matrix products and convolutions counted as 2·m·n·k each, over that time), encoder_vs_sgemm_ratio
// (encoder_gflops over OpenBLAS sgemm on the encoder's typical shape 188×1024→4096 under the
// runtime's thread policy for products, timed between the encoder runs), and
// encoder_rss_vs_weights_ratio (resident memory the loaded and running model adds, over the size
// of weight.bin). The whole benchmark takes well under a minute on an 8-core machine.

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;

constexpr int kBlocks = 24, kWidth = 1024, kHeads = 8, kHeadSize = 128, kFeedForward = 4096, kKernel = 9,
              kFrames = 188;
constexpr int kTimedRuns = 3;

/// A fixed-seed generator (xorshift64*), fast enough for half a gigabyte of weights.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    /// Uniform in [-0.5, 0.5).
    float uniform() { return static_cast<float>(next() >> 40) / 16777216.0f - 0.5f; }

private:
    uint64_t state_;
};

/// Writes the bundle as the program text is generated: each weight is streamed to weight.bin
/// (record at the next 64-byte boundary, data right after it) and its literal returned.
class EncoderBundle {
public:
    EncoderBundle() {
        std::string pattern = (fs::temp_directory_path() / "bench-encoder-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directories(root_ / "weights");
        file_.open(root_ / "weights" / "weight.bin", std::ios::binary);
        const std::vector<char> header(64, 0);
        file_.write(header.data(), 64);
        size_ = 64;
    }
    ~EncoderBundle() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    EncoderBundle(const EncoderBundle&) = delete;
    EncoderBundle& operator=(const EncoderBundle&) = delete;

    /// int8 data of `count` elements, uniform over [-127, 127]; returns the record offset.
    uint64_t addInt8(size_t count) {
        std::vector<char> chunk(1 << 20);
        const uint64_t record = beginRecord(4, count);
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(chunk.size(), count - done);
            for (size_t i = 0; i < n; i += 8) {
                uint64_t bits = random_.next();
                for (size_t j = i; j < std::min(n, i + 8); ++j, bits >>= 8) {
                    const auto byte = static_cast<int8_t>(bits & 0xff);
                    chunk[j] = static_cast<char>(byte == -128 ? 0 : byte);
                }
            }
            write(chunk.data(), n);
            done += n;
        }
        return record;
    }

    /// `count` int8 zeros (the zero points of symmetric quantisation).
    uint64_t addInt8Zeros(size_t count) {
        const std::vector<char> zeros(count, 0);
        const uint64_t record = beginRecord(4, count);
        write(zeros.data(), count);
        return record;
    }

    /// fp32 values centre + spread · uniform.
    uint64_t addFloat32(size_t count, float centre, float spread) {
        std::vector<float> values(count);
        for (auto& value : values)
            value = centre + spread * random_.uniform();
        const uint64_t record = beginRecord(2, count * 4);
        write(reinterpret_cast<const char*>(values.data()), values.size() * 4);
        return record;
    }

    /// Finishes weight.bin (blob count) and writes model.mil.
    void finish(const std::string& program) {
        file_.seekp(0);
        const uint32_t header[2] = {count_, 2};
        file_.write(reinterpret_cast<const char*>(header), sizeof header);
        file_.close();
        std::ofstream(root_ / "model.mil") << program;
    }

    const fs::path& root() const { return root_; }
    uint64_t weightFileBytes() const { return size_; }

private:
    uint64_t beginRecord(uint32_t typeCode, uint64_t bytes) {
        const std::vector<char> zeros(64, 0);
        const uint64_t padding = (64 - size_ % 64) % 64;
        write(zeros.data(), padding);
        const uint64_t record = size_;
        uint64_t fields[8] = {};
        fields[0] = 0xDEADBEEFull | (static_cast<uint64_t>(typeCode) << 32);
        fields[1] = bytes;
        fields[2] = record + 64;
        write(reinterpret_cast<const char*>(fields), sizeof fields);
        ++count_;
        return record;
    }
    void write(const char* data, uint64_t bytes) {
        file_.write(data, static_cast<std::streamsize>(bytes));
        size_ += bytes;
    }

    fs::path root_;
    std::ofstream file_;
    uint64_t size_ = 0;
    uint32_t count_ = 0;
    Random random_{20261214};
};

/// Generates the program text in the converter's 1.0 spelling, counting the FLOPs of the
/// matrix products and convolutions as it goes.
class EncoderProgram {
public:
    explicit EncoderProgram(EncoderBundle& bundle) : bundle_(bundle) {}

    std::string build() {
        constants();
        std::string x = "x";
        for (int b = 0; b < kBlocks; ++b) {
            std::string prefix = "b";
            prefix += std::to_string(b);
            prefix += "_";
            x = block(x, prefix);
        }
        std::string text =
            "program(1.0)\n[buildInfo = dict<tensor<string, []>, tensor<string, "
            "[]>>({{\"coremltools-version\", "
            "\"8.1\"}})]\n{\n    func main<ios17>(";
        text += type({1, kFrames, kWidth});
        text += " x) {\n";
        text += body_;
        text += "        } -> (";
        text += x;
        text += ");\n}\n";
        return text;
    }

    double flops() const { return flops_; }

private:
    static std::string str(const std::string& text) { return "tensor<string, []>(\"" + text + "\")"; }
    static std::string type(const std::vector<int>& shape, const std::string& element = "fp32") {
        std::string text = "tensor<" + element + ", [";
        for (size_t i = 0; i < shape.size(); ++i)
            text += (i ? ", " : "") + std::to_string(shape[i]);
        return text + "]>";
    }
    static std::string blob(const std::string& type, uint64_t offset) {
        return type + "(BLOBFILE(path = " + str("@model_path/weights/weight.bin") +
               ", offset = tensor<uint64, []>(" + std::to_string(offset) + ")))";
    }
    static std::string ints(const std::vector<int>& values) {
        std::string text = type({static_cast<int>(values.size())}, "int32") + "([";
        for (size_t i = 0; i < values.size(); ++i)
            text += (i ? ", " : "") + std::to_string(values[i]);
        return text + "])";
    }

    void statement(const std::string& result, const std::string& resultType, const std::string& call) {
        body_ += "            " + resultType + " " + result + " = " + call +
                 "[name = " + str(result + "_op") + "];\n";
    }
    void constant(const std::string& name, const std::string& valueType, const std::string& value) {
        body_ += "            " + valueType + " " + name + " = const()[name = " + str(name) +
                 ", val = " + value + "];\n";
    }

    void constants() {
        constant("eps", "tensor<fp32, []>", "tensor<fp32, []>(0x1.4f8b58p-17)");
        constant("ln_axes", type({1}, "int32"), ints({-1}));
        constant("half", "tensor<fp32, []>", "tensor<fp32, []>(0x1p-1)");
        constant("head_scale", "tensor<fp32, []>",
                 "tensor<fp32, []>(" + std::to_string(1.0 / std::sqrt(double{kHeadSize})) + ")");
        constant("heads_shape", type({4}, "int32"), ints({1, kFrames, kHeads, kHeadSize}));
        constant("flat_shape", type({3}, "int32"), ints({1, kFrames, kWidth}));
        constant("heads_perm", type({4}, "int32"), ints({0, 2, 1, 3}));
        constant("channels_perm", type({3}, "int32"), ints({0, 2, 1}));
        constant("softmax_axis", "tensor<int32, []>", "tensor<int32, []>(-1)");
        constant("false_", "tensor<bool, []>", "tensor<bool, []>(false)");
        constant("true_", "tensor<bool, []>", "tensor<bool, []>(true)");
        constant("split_axis", "tensor<int32, []>", "tensor<int32, []>(1)");
        constant("two", "tensor<int32, []>", "tensor<int32, []>(2)");
        constant("valid", "tensor<string, []>", str("valid"));
        constant("custom", "tensor<string, []>", str("custom"));
        constant("one_stride", type({1}, "int32"), ints({1}));
        constant("no_pad", type({2}, "int32"), ints({0, 0}));
        constant("kernel_pad", type({2}, "int32"), ints({kKernel / 2, kKernel / 2}));
        constant("one_group", "tensor<int32, []>", "tensor<int32, []>(1)");
        constant("channel_groups", "tensor<int32, []>", "tensor<int32, []>(" + std::to_string(kWidth) + ")");
    }

    /// A vector of fp32 values from the weight file.
    std::string vector(const std::string& name, int size, float centre, float spread) {
        const uint64_t offset = bundle_.addFloat32(static_cast<size_t>(size), centre, spread);
        constant(name, type({size}), blob(type({size}), offset));
        return name;
    }

    /// An int8 weight [rows, ...] with a per-row fp32 scale, dequantised by the program.
    std::string quantized(const std::string& name, const std::vector<int>& shape) {
        size_t count = 1;
        for (int size : shape)
            count *= static_cast<size_t>(size);
        const int rows = shape[0];
        const int fanIn = static_cast<int>(count / static_cast<size_t>(rows));
        const uint64_t data = bundle_.addInt8(count);
        // q is uniform over ±127 (standard deviation about 73): scale so that each row has
        // about 1/√fanIn deviation, varied ±20 % per channel.
        const float scale = 1.0f / (73.0f * std::sqrt(static_cast<float>(fanIn)));
        const uint64_t scales = bundle_.addFloat32(static_cast<size_t>(rows), scale, 0.4f * scale);
        const uint64_t zeroPoints = bundle_.addInt8Zeros(static_cast<size_t>(rows));
        body_ += "            " + type(shape) + " " + name;
        body_ += " = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = " + str(name);
        body_ += ", quantized_data = " + blob(type(shape, "int8"), data);
        body_ += ", scale = " + blob(type({rows}), scales);
        body_ += ", zero_point = " + blob(type({rows}, "int8"), zeroPoints) + "];\n";
        return name;
    }
    std::string layerNorm(const std::string& x, const std::string& name) {
        const std::string gamma = vector(name + "_gamma", kWidth, 1.0f, 0.2f);
        const std::string beta = vector(name + "_beta", kWidth, 0.0f, 0.2f);
        statement(name, type({1, kFrames, kWidth}),
                  "layer_norm(axes = ln_axes, beta = " + beta + ", epsilon = eps, gamma = " + gamma +
                      ", x = " + x + ")");
        return name;
    }

    std::string linear(const std::string& x, const std::string& name, int in, int out, bool bias = true) {
        const std::string weight = quantized(name + "_weight", {out, in});
        std::string call = "linear(";
        if (bias) call += "bias = " + vector(name + "_bias", out, 0.0f, 0.02f) + ", ";
        statement(name, type({1, kFrames, out}), call + "weight = " + weight + ", x = " + x + ")");
        flops_ += 2.0 * kFrames * in * out;
        return name;
    }

    std::string binary(const std::string& op, const std::string& x, const std::string& y,
                       const std::string& name, const std::vector<int>& shape) {
        statement(name, type(shape), op + "(x = " + x + ", y = " + y + ")");
        return name;
    }
    std::string unary(const std::string& op, const std::string& x, const std::string& name,
                      const std::vector<int>& shape) {
        statement(name, type(shape), op + "(x = " + x + ")");
        return name;
    }

    std::string feedForward(const std::string& x, const std::string& p) {
        const std::vector<int> shape{1, kFrames, kWidth};
        const std::string norm = layerNorm(x, p + "norm");
        const std::string up = linear(norm, p + "up", kWidth, kFeedForward);
        const std::string act = unary("silu", up, p + "act", {1, kFrames, kFeedForward});
        const std::string down = linear(act, p + "down", kFeedForward, kWidth);
        const std::string halved = binary("mul", down, "half", p + "halved", shape);
        return binary("add", x, halved, p + "out", shape);
    }

    std::string attention(const std::string& x, const std::string& p) {
        const std::vector<int> shape{1, kFrames, kWidth}, split{1, kFrames, kHeads, kHeadSize},
            heads{1, kHeads, kFrames, kHeadSize}, scores{1, kHeads, kFrames, kFrames};
        const std::string norm = layerNorm(x, p + "norm");
        std::string projected[3];
        const char* names[3] = {"q", "k", "v"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = p + names[i];
            const std::string y = linear(norm, n, kWidth, kWidth);
            statement(n + "_split", type(split), "reshape(shape = heads_shape, x = " + y + ")");
            statement(n + "_heads", type(heads), "transpose(perm = heads_perm, x = " + n + "_split)");
            projected[i] = n + "_heads";
        }
        statement(p + "scores", type(scores),
                  "matmul(transpose_x = false_, transpose_y = true_, x = " + projected[0] +
                      ", y = " + projected[1] + ")");
        const std::string scaled = binary("mul", p + "scores", "head_scale", p + "scaled", scores);
        statement(p + "weights", type(scores), "softmax(axis = softmax_axis, x = " + scaled + ")");
        statement(p + "context", type(heads),
                  "matmul(transpose_x = false_, transpose_y = false_, x = " + p +
                      "weights, y = " + projected[2] + ")");
        flops_ += 2.0 * 2.0 * kHeads * kFrames * kFrames * kHeadSize;
        statement(p + "context_t", type(split), "transpose(perm = heads_perm, x = " + p + "context)");
        statement(p + "context_flat", type(shape), "reshape(shape = flat_shape, x = " + p + "context_t)");
        const std::string out = linear(p + "context_flat", p + "out", kWidth, kWidth);
        return binary("add", x, out, p + "res", shape);
    }

    std::string conv(const std::string& x, const std::string& name, int in, int out, int kernel,
                     bool depthwise) {
        const std::string weight = quantized(name + "_weight", {out, depthwise ? 1 : in, kernel});
        const std::string bias = vector(name + "_bias", out, 0.0f, 0.02f);
        statement(name, type({1, out, kFrames}),
                  "conv(bias = " + bias +
                      ", dilations = one_stride, groups = " + (depthwise ? "channel_groups" : "one_group") +
                      ", pad = " + (depthwise ? "kernel_pad" : "no_pad") +
                      ", pad_type = " + (depthwise ? "custom" : "valid") +
                      ", strides = one_stride, weight = " + weight + ", x = " + x + ")");
        flops_ += 2.0 * kFrames * out * (depthwise ? 1 : in) * kernel;
        return name;
    }

    std::string convolution(const std::string& x, const std::string& p) {
        const std::vector<int> channels{1, kWidth, kFrames};
        const std::string norm = layerNorm(x, p + "norm");
        statement(p + "nct", type(channels), "transpose(perm = channels_perm, x = " + norm + ")");
        const std::string expanded = conv(p + "nct", p + "pw1", kWidth, 2 * kWidth, 1, false);
        body_ += "            " + type(channels) + " " + p + "glu_a, " + type(channels) + " " + p +
                 "glu_b = split(axis = split_axis, num_splits = two, x = " + expanded +
                 ")[name = " + str(p + "glu_op") + "];\n";
        const std::string gate = unary("sigmoid", p + "glu_b", p + "gate", channels);
        const std::string glu = binary("mul", p + "glu_a", gate, p + "glu", channels);
        const std::string depthwise = conv(glu, p + "dw", kWidth, kWidth, kKernel, true);
        const std::string mean = vector(p + "bn_mean", kWidth, 0.0f, 0.2f);
        const std::string variance = vector(p + "bn_var", kWidth, 1.0f, 0.5f);
        const std::string gamma = vector(p + "bn_gamma", kWidth, 1.0f, 0.2f);
        const std::string beta = vector(p + "bn_beta", kWidth, 0.0f, 0.2f);
        statement(p + "bn", type(channels),
                  "batch_norm(beta = " + beta + ", epsilon = eps, gamma = " + gamma + ", mean = " + mean +
                      ", variance = " + variance + ", x = " + depthwise + ")");
        const std::string act = unary("silu", p + "bn", p + "act", channels);
        const std::string projected = conv(act, p + "pw2", kWidth, kWidth, 1, false);
        statement(p + "ntc", type({1, kFrames, kWidth}),
                  "transpose(perm = channels_perm, x = " + projected + ")");
        return binary("add", x, p + "ntc", p + "res", {1, kFrames, kWidth});
    }

    std::string block(const std::string& x, const std::string& p) {
        std::string y = feedForward(x, p + "ff1_");
        y = attention(y, p + "att_");
        y = convolution(y, p + "conv_");
        y = feedForward(y, p + "ff2_");
        return layerNorm(y, p + "final_norm");
    }

    EncoderBundle& bundle_;
    std::string body_;
    double flops_ = 0;
};

/// A field of /proc/self/status in bytes (VmRSS, VmHWM), or nothing.
std::optional<double> statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0;
    }
    return std::nullopt;
}

/// Resets the resident high-water mark VmHWM to the current resident size (Linux 4.0+).
bool resetPeakResidentMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Work>
double secondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// OpenBLAS sgemm on the encoder's typical product (a feed-forward linear: x [188, 1024] times
/// wᵀ, w [4096, 1024]) under the runtime's thread policy (kernels/MatrixProduct.hpp: OpenBLAS
/// single-threaded, a large product split into column blocks on the shared pool; with
/// OPENBLAS_NUM_THREADS raised, one OpenBLAS call on its own threads), and as one plain
/// cblas_sgemm call with the same OpenBLAS setting.
class SgemmReference {
public:
    static constexpr int m = kFrames, n = kFeedForward, k = kWidth;

    SgemmReference()
        : x_(static_cast<size_t>(m) * k), w_(static_cast<size_t>(n) * k), y_(static_cast<size_t>(m) * n) {
        Random random(11);
        for (auto& value : x_)
            value = random.uniform();
        for (auto& value : w_)
            value = 0.05f * random.uniform();
        measure(1);
    }

    /// Times `runs` products of each kind.
    void measure(int runs) {
        for (int run = 0; run < runs; ++run) {
            pooled_.push_back(secondsOf([&] {
                platform::ml::program::multiplyMatrices(false, true, m, n, k, 1.0f, x_.data(), k, w_.data(),
                                                        k, 0.0f, y_.data(), n);
                benchmark::DoNotOptimize(y_.data());
            }));
            single_.push_back(secondsOf([&] {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, x_.data(), k, w_.data(),
                            k, 0.0f, y_.data(), n);
                benchmark::DoNotOptimize(y_.data());
            }));
        }
    }
    double pooledGflops() const { return 2.0 * m * n * k / median(pooled_) * 1e-9; }
    double singleCallGflops() const { return 2.0 * m * n * k / median(single_) * 1e-9; }

private:
    std::vector<float> x_, w_, y_;
    std::vector<double> pooled_, single_;
};

/// The whole encoder: written, loaded, one warm-up prediction, then kTimedRuns timed ones, each
/// followed by a few reference products (so that both see the same load on a shared machine).
///
/// Memory: the bundle is streamed to disk (never held in memory) and the reference's matrices
/// are made first; then the peak is reset to the current resident size (clear_refs) and that
/// size recorded as the baseline. The figure is (VmHWM after the runs − baseline) / size of
/// weight.bin, i.e. everything the loaded model and its predictions add: mapped weights, weights
/// expanded at load, activations, scratch. Where the reset is refused the baseline is the peak
/// before loading (the figure is then an upper bound).
void BM_ConformerEncoder(benchmark::State& state) {
    for (auto _ : state) {
        platform::ml::program::applyBlasThreadPolicy();
        SgemmReference reference;
        EncoderBundle bundle;
        EncoderProgram text(bundle);
        bundle.finish(text.build());
        const bool reset = resetPeakResidentMemory();
        const double baseline = statusBytes(reset ? "VmRSS" : "VmHWM").value_or(0);
        std::vector<double> seconds;
        {
            const auto program = LoadedProgram::load(bundle.root());
            const auto& plan = program->function("main");
            std::vector<float> input(static_cast<size_t>(kFrames) * kWidth);
            Random random(7);
            for (auto& value : input)
                value = 2.0f * random.uniform();
            const std::vector<Tensor> inputs = {Tensor::fromFloat32({1, kFrames, kWidth}, input)};
            for (int run = 0; run <= kTimedRuns; ++run) {
                const double s = secondsOf([&] {
                    auto outputs = plan.run(inputs);
                    benchmark::DoNotOptimize(outputs.front().rawData());
                });
                if (run > 0) {
                    seconds.push_back(s);
                    reference.measure(5);
                }
            }
        }
        const double peak = statusBytes("VmHWM").value_or(0);
        const double window = median(seconds);
        state.SetIterationTime(window);
        state.counters["window_ms"] = window * 1e3;
        state.counters["gflops"] = text.flops() / window * 1e-9;
        state.counters["sgemm_gflops"] = reference.pooledGflops();
        state.counters["sgemm_single_call_gflops"] = reference.singleCallGflops();
        state.counters["rss_vs_weights"] = (peak - baseline) / static_cast<double>(bundle.weightFileBytes());
        state.counters["weights_mb"] = static_cast<double>(bundle.weightFileBytes()) / 1e6;
        state.counters["blas_threads"] = openblas_get_num_threads();
    }
}
BENCHMARK(BM_ConformerEncoder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

std::optional<double> counter(const Measurements& m, const std::string& benchmark, const std::string& name) {
    const auto found = tessaphone::bench::find(m, benchmark);
    if (!found || !found->counters.contains(name)) return std::nullopt;
    return found->counters.at(name);
}

constexpr const char* kEncoder = "BM_ConformerEncoder/iterations:1/manual_time";

const bool registered = [] {
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto value = counter(m, kEncoder, "window_ms");
        if (!value) return std::nullopt;
        return Figure{"encoder_window_ms", *value, "ms"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto value = counter(m, kEncoder, "gflops");
        if (!value) return std::nullopt;
        return Figure{"encoder_gflops", *value, "GFLOP/s"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto encoder = counter(m, kEncoder, "gflops");
        const auto sgemm = counter(m, kEncoder, "sgemm_gflops");
        if (!encoder || !sgemm) return std::nullopt;
        return Figure{"encoder_vs_sgemm_ratio", *encoder / *sgemm, "x"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto value = counter(m, kEncoder, "rss_vs_weights");
        if (!value) return std::nullopt;
        return Figure{"encoder_rss_vs_weights_ratio", *value, "x"};
    });
    return true;
}();

}  // namespace
