// Our runtime against ONNX Runtime on the engines' own per-step networks, in the same run.
//
// Each network is the stand-in the engine's benchmark runs, written by the same generator at the
// same size: the autoregressive decoder steps with their key-value caches (Chatterbox, Chatterbox
// Nano, NeuTTS, Cohere; Pocket's flow step at 24 layers) and the stages run once per utterance
// (Chatterbox's flow and vocoder). mil_to_onnx.py writes the same network as ONNX (fp32 arithmetic,
// float16 weights widened, float16 casts kept as casts; a state is an input and its new value an
// output). Every input gets seeded values (caches too), positions and token ids fixed values, masks
// zeros, so both sides run the same step: ours keeps its state between runs and writes the same
// position each time, theirs gets the same cache as input at every run.
//
// First both sides run once and their outputs (and the state written, where the step writes one)
// are compared as the relative L2 distance to theirs: a comparison above kTolerancePercent is an
// error and its figures are not printed. Then they run alternately, ours once then theirs once,
// after warm-ups, at all the CPUs the benchmark may use and at one thread, as the conformer
// comparison does (PeerBenchmarks.cpp).
//
// Figures: <engine>_step_vs_onnxruntime_ratio (ours ÷ theirs, medians; below 1 ours is faster) and
// the same at one thread with the suffix "_1thread".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ml/peer/PeerRun.hpp"
#include "bench/support/Figures.hpp"
#include "bench/tts/PocketFlowStepModel.hpp"
#include "platform/Float16.hpp"
#include "platform/concurrency/ThreadPool.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaphone::bench::peer;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

/// The largest relative L2 distance (percent) between the two sides' outputs that still counts as the
/// same network: float16 caches and weights are rounded the same way on both sides, so what is left
/// is float32 summation order.
constexpr double kTolerancePercent = 1.0;

/// An integer input: a fixed value, or seeded values below `below` when it is set.
struct IntegerInput {
    int64_t value = 0;
    int64_t below = 0;
};

/// One engine's per-step network.
struct StepNetwork {
    std::string engine;  ///< figure stem
    std::string description;
    std::function<void(const fs::path&)> write;  ///< writes the bundle
    std::map<std::string, IntegerInput> integers;
    std::vector<std::string> zeroInputs;  ///< float inputs left zero (additive masks)
    std::vector<std::string> compared;    ///< outputs, and states the step writes, to compare
    int runs = 20;                        ///< timed runs of each side at all cores
    int singleThreadRuns = 10;
    int warmUps = 2;
    std::map<std::string, std::vector<int64_t>> shapes = {};  ///< the shapes of flexible inputs
};

const std::vector<StepNetwork>& networks() {
    static const std::vector<StepNetwork> list = {
        {"chatterbox",
         "decode step: 30 layers of width 1024, 16x64 kv heads over float16 caches of 1024 positions, two rows, "
         "feed-forward 1024, 8194 logits; writing position 512",
         [](const fs::path& bundle) { tessaphone::testing::writeChatterboxStandInDecode(bundle, 1024); },
         {{"cur_len", {512}}},
         {},
         {"logits", "align_attn", "kv_k_0", "kv_v_29"}},
        {"chatterbox_nano",
         "decode step: 12 layers of width 768, 12x64 kv heads over float16 caches, feed-forward 3072; position 768",
         [](const fs::path& bundle) { tessaphone::testing::writeChatterboxNanoStandInDecode(bundle, 3072); },
         {{"cur_len", {768}}},
         {},
         {"logits"}},
        {"neutts",
         "decode step: 28 layers of width 1024 over float16 caches, feed-forward 3072, float16 weights",
         [](const fs::path& bundle) { tessaphone::testing::writeNeuTtsStandInDecode(bundle, 1024, 3072); },
         {{"input_ids", {1234}}, {"cur_len", {256}}},
         {},
         {"logits"}},
        {"cohere",
         "decoder step: 8 layers of width 1024 with self- and cross-attention, caches handed in and out",
         [](const fs::path& bundle) { tessaphone::testing::writeCohereStandInDecoder(bundle); },
         {{"input_id", {1200}}, {"position_id", {50}}},
         {"cross_attention_mask", "attention_mask"},
         {"logits", "k_cache_0_out", "v_cache_7_out"}},
        {"pocket_24l",
         "flow step: 24 layers of width 1024 (16x64 heads, feed-forward 4096), float16 weights, float32 caches "
         "of 512 positions handed in and out; position 256",
         [](const fs::path& bundle) { tessaphone::bench::writePocketFlowStepBundle(bundle, 24); },
         {},
         {},
         {"transformer_out", "eos_logit", "new_cache_1_x", "new_cache_47_x"}},
        {"chatterbox_flow",
         "flow: 500 tokens to 1000 frames, 6 layers of width 512, 10 estimator steps of width 256",
         [](const fs::path& bundle) { tessaphone::testing::writeChatterboxStandInFlow(bundle); },
         {{"tokens", {0, 6561}}, {"token_len", {500}}, {"prompt_len", {0}}},
         {},
         {"mel"},
         5,
         3,
         1},
        {"chatterbox_vocoder",
         "vocoder: 1000 mel frames to 480,000 samples, width 512, upsampling x8, x5, x3",
         [](const fs::path& bundle) { tessaphone::testing::writeChatterboxStandInVocoder(bundle); },
         {},
         {},
         {"audio"},
         5,
         3,
         1},
        {"styletts2_decoder",
         "decoder upsampling of a 10 s sentence (128 symbols, 768 frames): four upsamplings by repetition with a "
         "conv1d k3 each (x5 to 128, x5 to 64, x3 to 32, x2 to 16 channels) and a conv1d k7 to 230,400 samples",
         [](const fs::path& bundle) {
             // The set's other bundles are written beside it and removed with the folder.
             const fs::path set = bundle.parent_path() / "styletts2";
             tessaphone::testing::writeStyleTTS2StandInModelSet(set, {});
             fs::rename(set / "decoder_upsample_fp16.mlmodelc", bundle);
             fs::remove_all(set);
         },
         {},
         {},
         {"waveform"},
         5,
         3,
         1,
         {{"x_pre", {1, 512, 1536}}, {"har_source", {1, 1, 230400}}}},
        {"kokoro_vocoder",
         "vocoder of 512 ids (1,800 frames, 45 s): 6 layers of 512 x 512 per frame and a 512 x 600 projection to "
         "each frame's samples",
         [](const fs::path& bundle) {
             // The other stages are written beside it and removed with the folder.
             const fs::path stages = bundle.parent_path() / "kokoro";
             tessaphone::testing::writeKokoroStandInStages(stages);
             fs::rename(stages / "KokoroVocoder.mlmodelc", bundle);
             fs::remove_all(stages);
         },
         {},
         {},
         {"x_pre"},
         5,
         3,
         1,
         {{"asr", {1, 512, 1800}},
          {"F0_curve", {1, 3600}},
          {"N_pred", {1, 3600}},
          {"x_source_0", {1, 3600}},
          {"x_source_1", {1, 3600}}}},
    };
    return list;
}

/// An input of the converted network ("NAME TYPE DIMS input|state" lines of fp32.inputs).
struct GraphInput {
    std::string name, type;
    std::vector<int64_t> shape;
    bool state = false;
    fs::path file;
};

/// The bundle, its ONNX form and the input files of one network, written afresh for the run.
struct PreparedStep {
    fs::path folder, bundle, onnx;
    std::vector<GraphInput> inputs;
    std::string problem;  ///< why there is no ONNX form, or empty
};

/// A shape of the converter's list; a flexible input takes the network's shape for it.
std::vector<int64_t> parseDims(const StepNetwork& network, const std::string& name, const std::string& text) {
    if (text.find('?') != std::string::npos) {
        const auto found = network.shapes.find(name);
        if (found == network.shapes.end())
            throw std::runtime_error(network.engine + ": no shape for the flexible input " + name);
        return found->second;
    }
    std::vector<int64_t> shape;
    std::istringstream dims(text);
    for (std::string dim; std::getline(dims, dim, ',');)
        shape.push_back(std::stoll(dim));
    return shape;
}

/// Seeded values for an input, written raw in its element type.
void writeInput(const StepNetwork& network, GraphInput& input, const fs::path& folder, uint32_t seed) {
    int64_t count = 1;
    for (const int64_t size : input.shape)
        count *= size;
    std::mt19937 random(seed);
    std::string bytes;
    if (input.type == "int32") {
        const auto found = network.integers.find(input.name);
        if (found == network.integers.end())
            throw std::runtime_error(network.engine + ": no value for the integer input " + input.name);
        std::vector<int32_t> values(static_cast<size_t>(count), static_cast<int32_t>(found->second.value));
        if (found->second.below > 0) {
            std::uniform_int_distribution<int32_t> draw(0, static_cast<int32_t>(found->second.below - 1));
            for (auto& value : values)
                value = draw(random);
        }
        bytes.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int32_t));
    } else {
        const bool zero = std::find(network.zeroInputs.begin(), network.zeroInputs.end(), input.name) !=
                          network.zeroInputs.end();
        const auto integer = network.integers.find(input.name);  // a float position
        std::vector<float> values(static_cast<size_t>(count), 0.0f);
        std::normal_distribution<float> normal(0.0f, 0.5f);
        if (integer != network.integers.end())
            std::fill(values.begin(), values.end(), static_cast<float>(integer->second.value));
        else if (!zero)
            for (auto& value : values)
                value = normal(random);
        if (input.type == "float16") {
            bytes.resize(values.size() * 2);
            for (size_t i = 0; i < values.size(); ++i) {
                const auto half = static_cast<platform::Float16>(values[i]);
                std::memcpy(bytes.data() + 2 * i, &half, 2);
            }
        } else if (input.type == "float32") {
            bytes.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
        } else {
            throw std::runtime_error(network.engine + ": input " + input.name + " is " + input.type);
        }
    }
    input.file = folder / (input.name + ".raw");
    std::ofstream file(input.file, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + input.file.string());
}

PreparedStep prepare(const StepNetwork& network) {
    PreparedStep step;
    step.folder = buildDir() / "peer-steps" / network.engine;
    fs::remove_all(step.folder);
    fs::create_directories(step.folder / "inputs");
    step.bundle = step.folder / "model.mlmodelc";
    network.write(step.bundle);
    const fs::path python = PeerRuntime::shared().python();
    if (python.empty()) {
        step.problem = "no Python with the onnx package to write the ONNX models (scripts/bench installs python3-onnx)";
        return step;
    }
    tessaphone::testing::ChildProcess::Options options;
    options.arguments = {python.string(), (sourceDir() / "bench/ml/peer/mil_to_onnx.py").string(), "--forms=fp32",
                         step.bundle.string(), (step.folder / "onnx").string()};
    options.inheritOutput = true;
    tessaphone::testing::ChildProcess converter(options);
    if (converter.waitForExit(std::chrono::minutes(30)) != 0) {
        step.problem = "mil_to_onnx.py could not convert the " + network.engine + " network";
        return step;
    }
    step.onnx = step.folder / "onnx" / "fp32.onnx";
    std::ifstream list(step.folder / "onnx" / "fp32.inputs");
    uint32_t seed = 1;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        GraphInput input;
        std::string dims, kind;
        words >> input.name >> input.type >> dims >> kind;
        input.shape = parseDims(network, input.name, dims);
        input.state = kind == "state";
        writeInput(network, input, step.folder / "inputs", seed++);
        step.inputs.push_back(input);
    }
    if (step.inputs.empty()) throw std::runtime_error("the converter listed no inputs of " + network.engine);
    return step;
}

/// Each network is written and converted once for the whole run; its folder (gigabytes for the
/// large decoders) is removed when the run ends.
const PreparedStep& prepared(const StepNetwork& network) {
    struct Steps {
        std::mutex mutex;
        std::map<std::string, PreparedStep> byEngine;
        ~Steps() {
            for (const auto& entry : byEngine) {
                std::error_code error;
                fs::remove_all(entry.second.folder, error);
            }
        }
    };
    static Steps steps;
    std::lock_guard lock(steps.mutex);
    auto found = steps.byEngine.find(network.engine);
    if (found == steps.byEngine.end()) {
        std::printf("peer step %s: %s\n", network.engine.c_str(), network.description.c_str());
        std::fflush(stdout);
        found = steps.byEngine.emplace(network.engine, prepare(network)).first;
    }
    return found->second;
}

void feed(Worker& worker, const PreparedStep& step) {
    for (const auto& input : step.inputs)
        worker.request(std::string(input.state ? "state " : "input ") + input.name + " " + input.file.string() + " " +
                       input.type + " " + dimsText(input.shape));
}

void runStep(benchmark::State& state, const StepNetwork& network, bool singleThread) {
    for (auto _ : state) {
        const PreparedStep& step = prepared(network);
        const size_t threads = singleThread ? 1 : platform::concurrency::ThreadPool::processThreadCount();
        const bool withPeer = PeerRuntime::shared().problem().empty() && step.problem.empty();
        if (!step.problem.empty()) PeerRuntime::shared().skip(step.problem);

        const auto ours = PeerRuntime::startOurs(step.bundle, "cpuOnly", threads);
        state.counters["ours_load_s"] = Worker::seconds(ours->answer("ready"));
        feed(*ours, step);
        std::unique_ptr<Worker> theirs;
        if (withPeer) {
            theirs = PeerRuntime::shared().startPeer(step.onnx, threads);
            state.counters["theirs_load_s"] = Worker::seconds(theirs->answer("ready"));
            feed(*theirs, step);
        }

        // The same step on both sides, before any timing.
        ours->request("run");
        if (theirs) {
            theirs->request("run");
            double worst = 0;
            for (const auto& name : network.compared) {
                const fs::path oursFile = step.folder / ("ours-" + name + ".f32");
                const fs::path theirsFile = step.folder / ("theirs-" + name + ".f32");
                ours->request("save " + name + " " + oursFile.string());
                theirs->request("save " + name + " " + theirsFile.string());
                const double distance = relativeL2Percent(oursFile, theirsFile);
                state.counters["rel_l2_pct_" + name] = distance;
                worst = std::max(worst, std::isnan(distance) ? 1e9 : distance);
                fs::remove(oursFile);
                fs::remove(theirsFile);
            }
            state.counters["rel_l2_pct"] = worst;
            if (worst > kTolerancePercent) {
                char message[160];
                std::snprintf(message, sizeof message, "%s: the outputs differ by %.3g %% (relative L2)",
                              network.engine.c_str(), worst);
                throw std::runtime_error(message);
            }
        }

        Timings oursTimings, theirsTimings;
        const int runs = singleThread ? network.singleThreadRuns : network.runs;
        runAlternately(*ours, theirs.get(), network.warmUps, runs, oursTimings, theirsTimings);
        const double oursTime = median(oursTimings.seconds);
        state.SetIterationTime(oursTime);
        state.counters["ours_ms"] = oursTime * 1e3;
        state.counters["ours_busy_cores"] = oursTimings.busyCores();
        state.counters["ours_cpu_ms"] = median(oursTimings.cpuSeconds) * 1e3;
        state.counters["threads"] = static_cast<double>(threads);
        if (!theirs) continue;
        const double theirsTime = median(theirsTimings.seconds);
        state.counters["theirs_ms"] = theirsTime * 1e3;
        state.counters["theirs_busy_cores"] = theirsTimings.busyCores();
        state.counters["theirs_cpu_ms"] = median(theirsTimings.cpuSeconds) * 1e3;
        state.counters["ratio"] = oursTime / theirsTime;
        // CPU time depends less on the machine's load than wall time does: at one thread it is the
        // firmer comparison of the work each side does.
        state.counters["cpu_ratio"] = median(oursTimings.cpuSeconds) / median(theirsTimings.cpuSeconds);
    }
}

std::string benchmarkName(const StepNetwork& network, bool singleThread) {
    return "BM_PeerStep/" + network.engine + (singleThread ? "/1thread" : "/all_cores");
}

const bool registered = [] {
    for (const bool singleThread : {false, true}) {
        for (const auto& network : networks()) {
            benchmark::RegisterBenchmark(benchmarkName(network, singleThread).c_str(),
                                         [&network, singleThread](benchmark::State& state) {
                                             try {
                                                 runStep(state, network, singleThread);
                                             } catch (const std::exception& error) {
                                                 state.SkipWithError(error.what());
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
            const std::string reported = benchmarkName(network, singleThread) + "/iterations:1/manual_time";
            const std::string figure =
                network.engine + "_step_vs_onnxruntime_ratio" + (singleThread ? "_1thread" : "");
            tessaphone::bench::addFigure([reported, figure](const Measurements& m) -> std::optional<Figure> {
                const auto found = tessaphone::bench::find(m, reported);
                if (!found || !found->counters.contains("ratio")) return std::nullopt;
                return Figure{figure, found->counters.at("ratio"), "x"};
            });
        }
    }
    return true;
}();

}  // namespace
