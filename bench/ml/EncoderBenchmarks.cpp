// A speech encoder of realistic size on the interpreter: the conformer of
// tests/support/ConformerWriter.hpp at its large size (a subsampling front end over 1501 mel frames
// of 128 bins, then 24 blocks of width 1024, 8 heads of 128, feed-forward 4096, depthwise kernel 9,
// over 188 encoder frames), written once per run by the first benchmark that needs it into a
// temporary folder (removed at exit) in two weight forms: int8 matrices with a per-output-channel
// scale in an fp32 program (which the runtime keeps compact for linear and conv), and an fp16
// program with fp16 weights as a converter writes one for fp16 precision. Weights are random from
// a fixed seed.
//
// Figures: encoder_window_ms and encoder_fp16_window_ms (median of a few predictions after a
// warm-up), encoder_gflops (the int8 bundle's matrix products and convolutions counted as 2·m·n·k
// each, over that time), encoder_vs_sgemm_ratio (encoder_gflops over OpenBLAS sgemm on the
// encoder's typical shape 188×1024→4096 under the runtime's thread policy for products, timed
// between the encoder runs). The counter rss_vs_weights is the resident memory the loaded and
// running int8 model adds, over the size of weight.bin; the figure encoder_rss_vs_weights_ratio
// comes from bench_ml_peer, which measures it in a process holding that model alone. So does
// encoder_fp16_parallel_speedup_8t (the fp16 bundle at one thread over eight): a process's thread
// count is fixed when it starts, so each count runs in a process of its own there.

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/ProgramBundle.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;

using tessaphone::testing::ConformerSize;
using tessaphone::testing::ConformerWeights;

const ConformerSize kSize = ConformerSize::large();
constexpr int kTimedRuns = 3;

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

/// Runs each of `works` in turn, round after round (one warm-up round, then `runs`), so that a
/// shared machine's load falls on all alike; returns the seconds of each work's timed rounds.
std::vector<std::vector<double>> alternatingSeconds(const std::vector<std::function<void()>>& works,
                                                    int runs) {
    std::vector<std::vector<double>> seconds(works.size());
    for (int run = 0; run <= runs; ++run) {
        for (size_t i = 0; i < works.size(); ++i) {
            const double s = secondsOf(works[i]);
            if (run > 0) seconds[i].push_back(s);
        }
    }
    return seconds;
}

/// The conformer bundle of `size` in weight form `form`, written on first use into a folder of
/// this run (removed at exit): the large bundles take a while to write and hundreds of MB each.
const tessaphone::testing::ConformerBundle& conformerBundle(const ConformerSize& size,
                                                            ConformerWeights form) {
    static tessaphone::testing::TemporaryDirectory folder;
    static std::map<std::string, tessaphone::testing::ConformerBundle> written;
    const std::string name = std::to_string(size.blocks) + "x" + std::to_string(size.width) + "-" +
                             std::to_string(static_cast<int>(form)) + ".mlmodelc";
    auto found = written.find(name);
    if (found == written.end())
        found =
            written.emplace(name, tessaphone::testing::writeConformerBundle(folder / name, size, form)).first;
    return found->second;
}

/// OpenBLAS sgemm on the encoder's typical product (a feed-forward linear: x [188, 1024] times
/// wᵀ, w [4096, 1024]) under the runtime's thread policy (kernels/MatrixProduct.hpp: OpenBLAS
/// single-threaded, a large product split into column blocks on the shared pool; with
/// OPENBLAS_NUM_THREADS raised, one OpenBLAS call on its own threads), and as one plain
/// cblas_sgemm call with the same OpenBLAS setting.
class SgemmReference {
public:
    const int m = kSize.frames, n = kSize.feedForward, k = kSize.width;

    SgemmReference()
        : x_(static_cast<size_t>(m) * k), w_(static_cast<size_t>(n) * k), y_(static_cast<size_t>(m) * n) {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (auto& value : x_)
            value = uniform(random);
        for (auto& value : w_)
            value = 0.05f * uniform(random);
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

/// The input of a conformer bundle: mel frames of normal noise from a fixed seed.
std::vector<Tensor> encoderInputs(const tessaphone::testing::ConformerBundle& bundle,
                                  const ConformerSize& size) {
    std::vector<float> input(static_cast<size_t>(size.melBins) * static_cast<size_t>(size.melFrames()));
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (auto& value : input)
        value = normal(random);
    return {Tensor::fromFloat32(bundle.inputShape, input)};
}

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
    const auto form = static_cast<ConformerWeights>(state.range(0));
    for (auto _ : state) {
        platform::ml::program::applyBlasThreadPolicy();
        SgemmReference reference;
        const auto& bundle = conformerBundle(kSize, form);
        const bool reset = resetPeakResidentMemory();
        const double baseline = statusBytes(reset ? "VmRSS" : "VmHWM").value_or(0);
        std::vector<double> seconds;
        {
            const auto program = LoadedProgram::load(bundle.root);
            const auto& plan = program->function("main");
            const auto inputs = encoderInputs(bundle, kSize);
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
        state.counters["gflops"] = bundle.flops / window * 1e-9;
        state.counters["sgemm_gflops"] = reference.pooledGflops();
        state.counters["sgemm_single_call_gflops"] = reference.singleCallGflops();
        state.counters["rss_vs_weights"] = (peak - baseline) / static_cast<double>(bundle.weightFileBytes);
        state.counters["weights_mb"] = static_cast<double>(bundle.weightFileBytes) / 1e6;
        state.counters["blas_threads"] = openblas_get_num_threads();
    }
}
BENCHMARK(BM_ConformerEncoder)
    ->Arg(static_cast<int>(ConformerWeights::int8))
    ->Arg(static_cast<int>(ConformerWeights::float16))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

/// Relative L2 distance of `value` from `reference`.
double relativeL2(const Tensor& value, const Tensor& reference) {
    const float* a = value.data<float>();
    const float* b = reference.data<float>();
    double difference = 0, norm = 0;
    for (int64_t i = 0; i < reference.elementCount(); ++i) {
        difference += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        norm += double(b[i]) * b[i];
    }
    return std::sqrt(difference / std::max(norm, 1e-30));
}

/// The large encoder's products on their two libraries, in one run: each weight form loaded twice,
/// once with prepared products switched off (every product on OpenBLAS, as before oneDNN) and once
/// on, plus the int8 bundle in the integer arithmetic; the predictions are interleaved (old, new,
/// integer, old, ...) so that a shared machine's load falls on all alike. Counters: the medians'
/// ratios (new over old: below 1 is faster) and the integer path's output distance from the exact
/// one (relative L2).
void BM_EncoderProductLibraries(benchmark::State& state) {
    const auto form = static_cast<ConformerWeights>(state.range(0));
    using platform::ml::program::Int8Arithmetic;
    using platform::ml::program::PreparedProduct;
    for (auto _ : state) {
        const auto& bundle = conformerBundle(kSize, form);
        const auto inputs = encoderInputs(bundle, kSize);
        LoadedProgram::Options options;
        PreparedProduct::setEnabled(false);
        const auto old = LoadedProgram::load(bundle.root, options);
        PreparedProduct::setEnabled(true);
        const auto current = LoadedProgram::load(bundle.root, options);
        std::shared_ptr<const LoadedProgram> integer;
        if (form == ConformerWeights::int8) {
            options.int8Arithmetic = Int8Arithmetic::integer;
            integer = LoadedProgram::load(bundle.root, options);
        }
        Tensor exactOutput, integerOutput;
        std::vector<std::function<void()>> works = {
            [&] { benchmark::DoNotOptimize(old->function("main").run(inputs)); },
            [&] { exactOutput = current->function("main").run(inputs).front(); }};
        if (integer) works.push_back([&] { integerOutput = integer->function("main").run(inputs).front(); });
        const auto seconds = alternatingSeconds(works, kTimedRuns);
        const auto& oldSeconds = seconds[0];
        const auto& newSeconds = seconds[1];
        state.SetIterationTime(median(newSeconds));
        state.counters["openblas_ms"] = median(oldSeconds) * 1e3;
        state.counters["onednn_ms"] = median(newSeconds) * 1e3;
        state.counters["onednn_vs_openblas"] = median(newSeconds) / median(oldSeconds);
        if (integer) {
            state.counters["integer_ms"] = median(seconds[2]) * 1e3;
            state.counters["integer_vs_exact"] = median(seconds[2]) / median(newSeconds);
            state.counters["integer_rel_l2"] = relativeL2(integerOutput, exactOutput);
        }
    }
}
BENCHMARK(BM_EncoderProductLibraries)
    ->Arg(static_cast<int>(ConformerWeights::float16))
    ->Arg(static_cast<int>(ConformerWeights::int8))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

/// Compact weights against widened ones, in one run: a conformer (argument 1: 0 large, 1 small)
/// in one weight form loaded twice, once with compact weights widened to fp32 once at load and once
/// kept compact and expanded block by block at each call (PreparedProduct.hpp), predictions
/// interleaved. Counters: compact_vs_widened (ratio of the medians: below 1 the compact form is
/// faster) and the times. The thread count follows the runtime's policy (TESSAPHONE_THREADS=1 for
/// one thread).
void BM_CompactWeights(benchmark::State& state) {
    const auto form = static_cast<ConformerWeights>(state.range(0));
    const bool small = state.range(1) != 0;
    const ConformerSize size = small ? ConformerSize::small() : kSize;
    const int runs = small ? 200 : 2 * kTimedRuns + 1;
    using platform::ml::program::PreparedProduct;
    for (auto _ : state) {
        const auto& bundle = conformerBundle(size, form);
        const auto inputs = encoderInputs(bundle, size);
        PreparedProduct::setExpandingCompact(false);
        const auto widened = LoadedProgram::load(bundle.root);
        PreparedProduct::setExpandingCompact(true);
        const auto compact = LoadedProgram::load(bundle.root);
        const auto seconds =
            alternatingSeconds({[&] { benchmark::DoNotOptimize(widened->function("main").run(inputs)); },
                                [&] { benchmark::DoNotOptimize(compact->function("main").run(inputs)); }},
                               runs);
        const auto& widenedSeconds = seconds[0];
        const auto& compactSeconds = seconds[1];
        state.SetIterationTime(median(compactSeconds));
        state.counters["widened_ms"] = median(widenedSeconds) * 1e3;
        state.counters["compact_ms"] = median(compactSeconds) * 1e3;
        state.counters["compact_vs_widened"] = median(compactSeconds) / median(widenedSeconds);
    }
}
BENCHMARK(BM_CompactWeights)
    ->Args({static_cast<int>(ConformerWeights::float16), 0})
    ->Args({static_cast<int>(ConformerWeights::int8), 0})
    ->Args({static_cast<int>(ConformerWeights::float16), 1})
    ->Args({static_cast<int>(ConformerWeights::int8), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

/// The small conformer (ConformerSize::small()): a model whose prediction is mostly fixed costs.
void BM_SmallConformer(benchmark::State& state) {
    const auto form = static_cast<ConformerWeights>(state.range(0));
    const auto size = ConformerSize::small();
    const auto& bundle = conformerBundle(size, form);
    const auto program = LoadedProgram::load(bundle.root);
    const auto& plan = program->function("main");
    const auto inputs = encoderInputs(bundle, size);
    tessaphone::bench::runPlan(state, plan, inputs);
}
BENCHMARK(BM_SmallConformer)
    ->Arg(static_cast<int>(ConformerWeights::int8))
    ->Arg(static_cast<int>(ConformerWeights::float16))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

std::optional<double> counter(const Measurements& m, const std::string& benchmark, const std::string& name) {
    const auto found = tessaphone::bench::find(m, benchmark);
    if (!found || !found->counters.contains(name)) return std::nullopt;
    return found->counters.at(name);
}

const std::string kEncoder = "BM_ConformerEncoder/" +
                             std::to_string(static_cast<int>(ConformerWeights::int8)) +
                             "/iterations:1/manual_time";
const std::string kFloat16Encoder = "BM_ConformerEncoder/" +
                                    std::to_string(static_cast<int>(ConformerWeights::float16)) +
                                    "/iterations:1/manual_time";

const bool registered = [] {
    using tessaphone::bench::addCounterFigure;
    addCounterFigure("encoder_window_ms", kEncoder, "window_ms", "ms");
    addCounterFigure("encoder_fp16_window_ms", kFloat16Encoder, "window_ms", "ms");
    addCounterFigure("encoder_gflops", kEncoder, "gflops", "GFLOP/s");
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto encoder = counter(m, kEncoder, "gflops");
        const auto sgemm = counter(m, kEncoder, "sgemm_gflops");
        if (!encoder || !sgemm) return std::nullopt;
        return Figure{"encoder_vs_sgemm_ratio", *encoder / *sgemm, "x"};
    });
    const auto libraries = [](ConformerWeights form) {
        return "BM_EncoderProductLibraries/" + std::to_string(static_cast<int>(form)) +
               "/iterations:1/manual_time";
    };
    addCounterFigure("encoder_fp16_onednn_vs_openblas_ratio", libraries(ConformerWeights::float16),
                     "onednn_vs_openblas", "x");
    addCounterFigure("encoder_int8_integer_vs_exact_ratio", libraries(ConformerWeights::int8),
                     "integer_vs_exact", "x");
    addCounterFigure("encoder_int8_integer_rel_l2", libraries(ConformerWeights::int8), "integer_rel_l2", "");
    return true;
}();

}  // namespace
