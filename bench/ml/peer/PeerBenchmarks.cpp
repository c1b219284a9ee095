// Our runtime against ONNX Runtime on the same network with the same weights, in the same run.
//
// The network is the seeded conformer of tests/support/ConformerWriter: the large one (24 blocks of
// width 1024 over a 15 s window, about 225 GFLOP) and the small one (mostly fixed costs). Each is
// a compiled bundle with fp16 and with int8 weights, and the same network as ONNX models written
// by mil_to_onnx.py from the int8 bundle: fp32 weights, the int8 weights behind DequantizeLinear
// (computed exactly), and dynamic int8 (DynamicQuantizeLinear + MatMulInteger on every product,
// the true convolutions kept in float). All of it is cached under the build folder
// (PeerModelSet.hpp). The engines' per-step networks are compared in StepPeerBenchmarks.cpp.
//
// Each comparison starts two child processes, each loading one model once: ours (ml_peer_worker,
// through the public model API) and theirs (runner.js on onnxruntime-node), both at the same
// thread count (all the CPUs the benchmark may use, or one). They run alternately, ours once then
// theirs once, after a warm-up of each, so that both see the same load on a shared machine; the
// figures are the ratio of the medians, ours over theirs (below 1: ours is faster). Then both write
// their output, compared as the relative L2 distance to theirs, and ours reports its resident memory.
//
// Figures (ours ÷ theirs; the same at one thread with the suffix "_1thread"):
// - encoder_vs_onnxruntime_fp32_ratio: our fp16 bundle (cpuOnly) against their fp32.onnx.
// - encoder_vs_onnxruntime_int8_ratio: our int8 bundle on the exact path (cpuOnly) against their
//   int8.onnx with activations kept fp32 (kExactInt8 below).
// - encoder_fast_int8_vs_onnxruntime_dynamic_ratio: our int8 bundle with compute units "all"
//   (the runtime's fast int8 path where it has one) against their dynamic_int8.onnx.
// - small_model_vs_onnxruntime_ratio: the small fp16 bundle against the small fp32.onnx.
// Output agreement, percent relative L2: encoder_output_rel_l2 (our fp16 bundle against their
// fp32), encoder_int8_output_rel_l2 (the exact int8 paths), encoder_fast_int8_output_rel_l2 and
// onnxruntime_dynamic_int8_output_rel_l2 (each fast path against their exact int8 output).
// Scaling: encoder_fp16_parallel_speedup_4t and _8t, our fp16 bundle's time at one thread over its
// time at four and at eight (each in a process of its own, their runs in turn; BM_EncoderScaling).
// Memory: encoder_rss_vs_weights_ratio, the peak resident memory the loaded and running int8
// model adds to its process over the size of its weight.bin, encoder_fp16_rss_vs_weights_ratio,
// the same for the fp16 bundle, and encoder_fast_int8_rss_vs_weights_ratio for the int8 bundle on
// the fast path. Load: encoder_fast_int8_load_ms and encoder_int8_load_ms, the int8 bundle's load on
// the fast and on the exact path.
//
// ONNX Runtime comes from the onnxruntime-node npm package that scripts/bench installs under
// build-bench/peer/node_modules; the ONNX models need a Python with the onnx package. When either
// is missing the benchmark says so in one line, runs our side alone and prints no peer figures.
// It never downloads anything.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ml/ProcessorInfo.hpp"
#include "bench/ml/peer/PeerModelSet.hpp"
#include "bench/ml/peer/PeerRun.hpp"
#include "bench/support/Figures.hpp"
#include "platform/concurrency/ThreadPool.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaphone::bench::peer;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using tessaphone::bench::PeerModelSet;
using tessaphone::testing::ConformerSize;

/// ONNX Runtime turns DequantizeLinear + MatMul into its MatMulNBits operation, which by default
/// (accuracy level 4) quantises the activations to int8 as well; level 1 keeps them fp32, so that
/// the int8 weights are computed exactly.
const std::string kExactInt8 = "session.qdq_matmulnbits_accuracy_level=1";

/// What one comparison runs.
struct Comparison {
    std::string name;                            ///< benchmark name part and figure stem
    bool large = true;                           ///< the large conformer, else the small one
    bool int8 = false;                           ///< our int8 bundle, else the fp16 one
    std::string units;                           ///< our compute units
    std::string peerModel;                       ///< their model: fp32, int8 or dynamic_int8
    std::vector<std::string> peerConfiguration;  ///< their session configuration entries
    int warmUps = 1;
    int runs = 5;  ///< timed runs of each side at all cores
    int singleThreadRuns = 2;
};

const Comparison kComparisons[] = {
    {"fp16_vs_fp32", true, false, "cpuOnly", "fp32", {}, 1, 5, 2},
    {"int8_vs_int8", true, true, "cpuOnly", "int8", {kExactInt8}, 1, 5, 2},
    {"fast_int8_vs_dynamic_int8", true, true, "all", "dynamic_int8", {}, 1, 5, 2},
    {"small_fp16_vs_fp32", false, false, "cpuOnly", "fp32", {}, 5, 100, 100},
};

/// The peer and the models, found or made once for the whole run.
class PeerSetup {
public:
    static PeerSetup& shared() {
        static PeerSetup setup;
        return setup;
    }

    const std::string& problem() const { return PeerRuntime::shared().problem(); }
    size_t allThreads() const { return threads_; }

    const PeerModelSet& models(bool large) {
        std::lock_guard lock(mutex_);
        auto& slot = large ? large_ : small_;
        if (!slot) {
            slot = PeerModelSet::prepare(large ? "large" : "small", large ? ConformerSize::large() : smallSize(),
                                         buildDir() / "peer-models", PeerRuntime::shared().python());
            if (slot->onnxFolder.empty())
                PeerRuntime::shared().skip(slot->onnxProblem);
            else
                printNodeHistogram(*slot, "dynamic_int8");
        }
        return *slot;
    }

    /// Their exact int8 output on the large input, kept as the reference of the fast paths.
    std::optional<fs::path> exactInt8Reference;

private:
    /// The small conformer with the large one's subsampling front end (256 channels over 128 mel
    /// bins), whose 2-D convolutions then take most of a prediction, as in real small encoders.
    static ConformerSize smallSize() {
        ConformerSize size = ConformerSize::small();
        size.melBins = ConformerSize::large().melBins;
        size.subsamplingChannels = ConformerSize::large().subsamplingChannels;
        return size;
    }

    /// One line with the node histogram of their model `form` (NAME.nodes, written by the converter).
    static void printNodeHistogram(const PeerModelSet& models, const std::string& form) {
        std::ifstream file(models.onnxFolder / (form + ".nodes"));
        std::string line, text;
        for (std::string op; file >> op;) {
            int count = 0;
            file >> count;
            text += (text.empty() ? "" : ", ") + op + " " + std::to_string(count);
        }
        std::printf("peer model %s %s.onnx nodes: %s\n", models.label.c_str(), form.c_str(),
                    text.empty() ? "(no histogram)" : text.c_str());
        std::fflush(stdout);
    }

    PeerSetup() : threads_(platform::concurrency::ThreadPool::processThreadCount()) {}

    std::mutex mutex_;
    size_t threads_;
    std::optional<PeerModelSet> large_, small_;
};

void runComparison(benchmark::State& state, const Comparison& comparison, bool singleThread);

void BM_Peer(benchmark::State& state, const Comparison& comparison, bool singleThread) {
    try {
        runComparison(state, comparison, singleThread);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void runComparison(benchmark::State& state, const Comparison& comparison, bool singleThread) {
    auto& setup = PeerSetup::shared();
    for (auto _ : state) {
        const PeerModelSet& models = setup.models(comparison.large);
        const bool withPeer = setup.problem().empty();
        const size_t threads = singleThread ? 1 : setup.allThreads();
        const fs::path bundle = comparison.int8 ? models.int8Bundle : models.float16Bundle;
        const std::string input = "input " + models.input.string() + " " + dimsText(models.inputShape);
        const std::string tag = comparison.name + (singleThread ? "-1thread" : "");
        const fs::path oursOutput = models.folder / ("ours-" + tag + ".f32");
        const fs::path theirsOutput = models.folder / ("theirs-" + tag + ".f32");

        // Ours first, then theirs: one model loading at a time.
        const auto oursWorker = PeerRuntime::startOurs(bundle, comparison.units, threads);
        Worker& ours = *oursWorker;
        state.counters["ours_load_s"] = Worker::seconds(ours.answer("ready"));
        state.counters["ours_load_ms"] = state.counters["ours_load_s"] * 1e3;
        ours.request(input);
        std::unique_ptr<Worker> theirs;
        if (withPeer) {
            theirs = PeerRuntime::shared().startPeer(models.onnxFolder / (comparison.peerModel + ".onnx"), threads,
                                     comparison.peerConfiguration);
            state.counters["theirs_load_s"] = Worker::seconds(theirs->answer("ready"));
            theirs->request(input);
        }

        Timings oursTimings, theirsTimings;
        const int runs = singleThread ? comparison.singleThreadRuns : comparison.runs;
        runAlternately(ours, theirs.get(), comparison.warmUps, runs, oursTimings, theirsTimings);
        const double oursTime = median(oursTimings.seconds);
        state.SetIterationTime(oursTime);
        state.counters["ours_ms"] = oursTime * 1e3;
        state.counters["ours_gflops"] = models.flops / oursTime * 1e-9;
        state.counters["ours_busy_cores"] = oursTimings.busyCores();
        state.counters["threads"] = static_cast<double>(threads);

        const auto memory = ours.request("memory");
        const double weightBytes =
            static_cast<double>(comparison.int8 ? models.int8WeightBytes : models.float16WeightBytes);
        state.counters["rss_vs_weights"] =
            (std::strtod(memory.at(1).c_str(), nullptr) - std::strtod(memory.at(0).c_str(), nullptr)) /
            weightBytes;
        state.counters["weights_mb"] = weightBytes / 1e6;
        if (!theirs) continue;

        const double theirsTime = median(theirsTimings.seconds);
        state.counters["theirs_busy_cores"] = theirsTimings.busyCores();
        state.counters["theirs_ms"] = theirsTime * 1e3;
        state.counters["ratio"] = oursTime / theirsTime;
        ours.request("save " + oursOutput.string());
        theirs->request("save " + theirsOutput.string());
        state.counters["rel_l2_pct"] = relativeL2Percent(oursOutput, theirsOutput);
        if (comparison.peerModel == "int8" && comparison.large) {
            setup.exactInt8Reference = theirsOutput;
        } else if (comparison.peerModel == "dynamic_int8" && setup.exactInt8Reference) {
            state.counters["ours_vs_exact_rel_l2_pct"] =
                relativeL2Percent(oursOutput, *setup.exactInt8Reference);
            state.counters["theirs_vs_exact_rel_l2_pct"] =
                relativeL2Percent(theirsOutput, *setup.exactInt8Reference);
        }
    }
}

/// Thread counts of the scaling run: one, four and eight, each no more than the benchmark may use.
std::vector<size_t> scalingThreads(size_t all) {
    std::vector<size_t> counts;
    for (const size_t wanted : {size_t{1}, size_t{4}, size_t{8}})
        counts.push_back(std::min(wanted, all));
    return counts;
}

/// Our fp16 bundle of the large encoder at one, four and eight threads, each in a process of its own
/// loaded once; the runs go round the three in turn after a warm-up of each, so that a shared machine's
/// load falls on all alike. Counters: each count's median and busy cores, and the speedups over one
/// thread.
void BM_EncoderScaling(benchmark::State& state) {
    for (auto _ : state) {
        const PeerModelSet& models = PeerSetup::shared().models(true);
        const auto counts = scalingThreads(PeerSetup::shared().allThreads());
        const std::string input = "input " + models.input.string() + " " + dimsText(models.inputShape);
        std::vector<std::unique_ptr<Worker>> workers;
        for (const size_t threads : counts) {
            workers.push_back(PeerRuntime::startOurs(models.float16Bundle, "cpuOnly", threads));
            workers.back()->answer("ready");
            workers.back()->request(input);
        }
        constexpr int kWarmUps = 1, kRuns = 3;
        std::vector<Timings> timings(workers.size());
        for (int run = 0; run < kWarmUps + kRuns; ++run) {
            for (size_t i = 0; i < workers.size(); ++i) {
                const auto answer = workers[i]->request("run");
                settle();
                if (run >= kWarmUps) timings[i].add(answer);
            }
        }
        const double oneThread = median(timings[0].seconds);
        state.SetIterationTime(oneThread);
        for (size_t i = 0; i < workers.size(); ++i) {
            const std::string suffix = "_" + std::to_string(i == 0 ? 1 : i == 1 ? 4 : 8) + "t";
            const double time = median(timings[i].seconds);
            state.counters["ms" + suffix] = time * 1e3;
            state.counters["busy_cores" + suffix] = timings[i].busyCores();
            state.counters["threads" + suffix] = static_cast<double>(counts[i]);
            state.counters["speedup" + suffix] = oneThread / time;
        }
    }
}

std::string benchmarkName(const Comparison& comparison, bool singleThread) {
    return "BM_Peer/" + comparison.name + (singleThread ? "/1thread" : "/all_cores");
}

/// The name the run reports for a benchmark registered as below.
std::string reportedName(const std::string& comparison, bool singleThread) {
    for (const auto& c : kComparisons) {
        if (c.name == comparison) return benchmarkName(c, singleThread) + "/iterations:1/manual_time";
    }
    return {};
}

void addCounterFigure(const std::string& figure, const std::string& comparison, bool singleThread,
                      const std::string& counter, const std::string& unit) {
    tessaphone::bench::addFigure([=](const Measurements& m) -> std::optional<Figure> {
        const auto found = tessaphone::bench::find(m, reportedName(comparison, singleThread));
        if (!found || !found->counters.contains(counter)) return std::nullopt;
        return Figure{figure, found->counters.at(counter), unit};
    });
}

const bool registered = [] {
    tessaphone::bench::printProcessor();
    // All comparisons at all cores first (the exact int8 output is the reference of the fast
    // paths that follow), then at one thread.
    for (const bool singleThread : {false, true}) {
        for (const auto& comparison : kComparisons) {
            benchmark::RegisterBenchmark(benchmarkName(comparison, singleThread).c_str(),
                                         [&comparison, singleThread](benchmark::State& state) {
                                             BM_Peer(state, comparison, singleThread);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    benchmark::RegisterBenchmark("BM_EncoderScaling/fp16",
                                 [](benchmark::State& state) {
                                     try {
                                         BM_EncoderScaling(state);
                                     } catch (const std::exception& error) {
                                         state.SkipWithError(error.what());
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    for (const char* threads : {"4t", "8t"}) {
        const std::string counter = std::string("speedup_") + threads;
        tessaphone::bench::addFigure([counter, threads](const Measurements& m) -> std::optional<Figure> {
            const auto found = tessaphone::bench::find(m, "BM_EncoderScaling/fp16/iterations:1/manual_time");
            if (!found || !found->counters.contains(counter)) return std::nullopt;
            return Figure{std::string("encoder_fp16_parallel_speedup_") + threads,
                          found->counters.at(counter), "x"};
        });
    }
    const std::pair<const char*, const char*> ratios[] = {
        {"encoder_vs_onnxruntime_fp32_ratio", "fp16_vs_fp32"},
        {"encoder_vs_onnxruntime_int8_ratio", "int8_vs_int8"},
        {"encoder_fast_int8_vs_onnxruntime_dynamic_ratio", "fast_int8_vs_dynamic_int8"},
        {"small_model_vs_onnxruntime_ratio", "small_fp16_vs_fp32"},
    };
    for (const bool singleThread : {false, true}) {
        for (const auto& [figure, comparison] : ratios)
            addCounterFigure(std::string(figure) + (singleThread ? "_1thread" : ""), comparison, singleThread,
                             "ratio", "x");
    }
    addCounterFigure("encoder_output_rel_l2", "fp16_vs_fp32", false, "rel_l2_pct", "%");
    addCounterFigure("encoder_int8_output_rel_l2", "int8_vs_int8", false, "rel_l2_pct", "%");
    addCounterFigure("encoder_fast_int8_output_rel_l2", "fast_int8_vs_dynamic_int8", false,
                     "ours_vs_exact_rel_l2_pct", "%");
    addCounterFigure("onnxruntime_dynamic_int8_output_rel_l2", "fast_int8_vs_dynamic_int8", false,
                     "theirs_vs_exact_rel_l2_pct", "%");
    addCounterFigure("encoder_rss_vs_weights_ratio", "int8_vs_int8", false, "rss_vs_weights", "x");
    addCounterFigure("encoder_fp16_rss_vs_weights_ratio", "fp16_vs_fp32", false, "rss_vs_weights", "x");
    addCounterFigure("encoder_fast_int8_rss_vs_weights_ratio", "fast_int8_vs_dynamic_int8", false,
                     "rss_vs_weights", "x");
    // The fast int8 path's load (reordering its weights) beside the exact path's, of the same bundle.
    addCounterFigure("encoder_fast_int8_load_ms", "fast_int8_vs_dynamic_int8", false, "ours_load_ms", "ms");
    addCounterFigure("encoder_int8_load_ms", "int8_vs_int8", false, "ours_load_ms", "ms");
    return true;
}();

}  // namespace
