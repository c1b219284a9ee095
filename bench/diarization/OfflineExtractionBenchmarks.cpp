// The offline diarizer's front half on stand-in networks of the real models' features and shapes,
// with random weights: segmentation ("audio" [32, 1, 160000] -> "segments" [32, 589, 7], about
// 1 G multiply-adds per window) and the embedding stage (filter bank "audio" [1, 1, 160000] ->
// "fbank_features" [1, 1, 80, 998]; embedding "fbank_features" + "weights" [1, 589] -> [1, 256],
// about 4 G multiply-adds per call; PldaRho [N, 256] -> [N, 128]) with two usable local speakers per
// window. Both run over TESSAPHONE_BENCH_OFFLINE_SECONDS of noise (120 s by default; 3600 for the
// whole hour) and report the real-time factor; the multiply-adds are printed so that figures can be
// rescaled to other networks.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using tessaphone::testing::MlBundleWriter;
namespace fs = std::filesystem;

// Builds small neural networks in the ML bundle text format, loads them through the platform model
// loader and times the offline diarizer's segmentation, embedding extraction and whole pipeline
// over noise. StandIn collects constants and operations into one program body and counts
// multiply-adds as layers are added; write must come last, since it emits only what was collected.
// OfflineFixture, created once through fixture(), writes and loads the four bundles and generates
// the audio and a fixed segmentation output, which the embedding benchmark reuses. The registered
// figures derive real-time factors, per-hour costs and a per-multiply-add ratio from each run's
// counters.
constexpr int64_t window = 160000;
// Frames of a 400-sample kernel stepping 160 over one window: floor((160000 − 400) / 160) + 1 =
// 998.
constexpr int64_t fbankFrames = 998;
constexpr int64_t segmentFrames = 589;

/// A network of random weights written statement by statement; counts its multiply-adds.
class StandIn {
public:
    // Seed 17 fixes the weights, so each written bundle is the same from run to run.
    explicit StandIn(const fs::path& bundle) : writer_(bundle), random_(17) {}

    static std::string tensor(const std::string& dimensions) { return "tensor<fp32, [" + dimensions + "]>"; }

    std::string constant(const std::string& dimensions, std::vector<float> values) {
        // constant and step draw from one counter, so the names c0, v1, c2 and so on never repeat.
        const std::string name = "c" + std::to_string(next_++);
        const auto type = tensor(dimensions);
        body_ += "        " + type + " " + name + " = const()[name = string(\"" + name +
                 "\"), val = " + MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
        return name;
    }

    std::string random(const std::string& dimensions, int64_t count, int64_t fanIn) {
        std::uniform_real_distribution<float> uniform(-1, 1);
        // Uniform within ±sqrt(3 / fanIn) has variance 1 / fanIn, which keeps activations near the
        // same scale from layer to layer; e.g. fanIn 1200 gives a bound of 0.05.
        const float scale = std::sqrt(3.0f / static_cast<float>(fanIn));
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& value : values)
            value = uniform(random_) * scale;
        return constant(dimensions, std::move(values));
    }

    std::string step(const std::string& dimensions, const std::string& call, std::string name = {}) {
        // An empty name takes a generated one; a given name, such as an output's, is used as it
        // stands.
        if (name.empty()) name = "v" + std::to_string(next_++);
        body_ += "        " + tensor(dimensions) + " " + name + " = " + call + "[name = string(\"" + name +
                 "\")];\n";
        return name;
    }

    /// A 1-D convolution with ReLU over `frames` output frames of `rows` rows ("?" for a batch).
    std::string conv(const std::string& x, const std::string& rows, int64_t in, int64_t out, int64_t kernel,
                     int64_t stride, int64_t padding, int64_t frames, bool relu = true) {
        const auto w = random(std::to_string(out) + ", " + std::to_string(in) + ", " + std::to_string(kernel),
                              out * in * kernel, in * kernel);
        // out × in × kernel multiply-adds per output frame for one row; e.g. the first
        // segmentation layer counts 256 × 1 × 400 × 998 ≈ 102 M.
        macs += out * in * kernel * frames;
        const auto dimensions = rows + ", " + std::to_string(out) + ", " + std::to_string(frames);
        const auto y = step(dimensions,
                            "conv(dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = "
                            "tensor<int32, [2]>([" +
                                std::to_string(padding) + ", " + std::to_string(padding) +
                                "]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([" +
                                std::to_string(stride) + "]), weight = " + w + ", x = " + x + ")");
        // Without ReLU the convolution's own output is returned, as the final score and
        // filter-bank layers need.
        return relu ? step(dimensions, "relu(x = " + y + ")") : y;
    }

    /// Writes the program, a minimal metadata.json (the first input's first dimension flexible from 1
    /// to 32 when `batched`) and the compiled-bundle marker.
    void write(const std::string& parameters, const std::string& results,
               const std::vector<tessaphone::testing::MlFeature>& inputs,
               const std::vector<tessaphone::testing::MlFeature>& outputs, bool batched) {
        writer_.write("program(1.3)\n{\n    func main<ios17>(" + parameters + ") {\n" + body_ + "    } -> (" +
                      results + ");\n}\n");
        tessaphone::testing::writeMinimalMlMetadata(writer_.root(), inputs, outputs);
        // The batched case reopens the metadata the minimal writer produced and widens the first
        // input's first dimension to 1 to 32, every other dimension fixed at its size; e.g. shape
        // {1, 1, 160000} gives [[1, 32], [1, 1], [160000, 160000]].
        if (batched) {
            nlohmann::ordered_json metadata;
            std::ifstream(writer_.root() / "metadata.json") >> metadata;
            const auto& shape = inputs.front().shape;
            std::string ranges = "[[1, 32]";
            for (size_t d = 1; d < shape.size(); ++d)
                ranges += ", [" + std::to_string(shape[d]) + ", " + std::to_string(shape[d]) + "]";
            // Relies on the metadata being an array whose first entry has an inputSchema list;
            // only its first input is widened.
            auto& input = metadata[0]["inputSchema"][0];
            input["hasShapeFlexibility"] = "1";
            input["shapeRange"] = ranges + "]";
            std::ofstream(writer_.root() / "metadata.json") << metadata.dump(2);
        }
        std::ofstream(writer_.root() / "coremldata.bin") << "stand-in";
    }

    int64_t macs = 0;

private:
    MlBundleWriter writer_;
    std::mt19937 random_;
    std::string body_;
    int64_t next_ = 0;
};

/// A frame-averaging matrix [to, from] (each output frame the mean of the inputs nearest it).
std::vector<float> resampling(int64_t to, int64_t from) {
    // Row i holds a single 1, at column floor(i × from / to) capped at from − 1, so each output
    // frame picks one input frame; e.g. to 589 from 998, row 1 picks column 1 and row 588 picks
    // column 996.
    std::vector<float> values(static_cast<size_t>(to * from), 0.0f);
    for (int64_t i = 0; i < to; ++i)
        values[static_cast<size_t>(i * from + std::min(from - 1, i * from / to))] = 1;
    return values;
}

// Raw samples go through a strided convolution to 998 frames, four 3-wide convolutions, a frame
// selection down to 589 frames and a 7-score layer, then a transpose to [batch, 589, 7]. The
// returned count for one window is 102 M + 4 × 196 M + 150 M + 1 M ≈ 1.04 G.
int64_t writeSegmentation(const fs::path& bundle) {
    StandIn p(bundle);
    auto x = p.conv("audio", "?", 1, 256, 400, 160, 0, fbankFrames);
    for (int i = 0; i < 4; ++i)
        x = p.conv(x, "?", 256, 256, 3, 1, 1, fbankFrames);
    const auto average = p.constant(std::to_string(segmentFrames) + ", " + std::to_string(fbankFrames),
                                    resampling(segmentFrames, fbankFrames));
    // Counted as a dense product of every output frame against all 998 inputs, though each matrix
    // row holds a single 1.
    p.macs += 256 * fbankFrames * segmentFrames;
    // The [589, 998] weight applied along the last axis turns [batch, 256, 998] into [batch, 256,
    // 589].
    x = p.step("?, 256, 589", "linear(weight = " + average + ", x = " + x + ")");
    const auto scores = p.conv(x, "?", 256, 7, 1, 1, 0, segmentFrames, false);
    // The transpose to frames-major order, under the name segments, makes the output match the
    // declared [1, 589, 7] shape.
    p.step("?, 589, 7", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = " + scores + ")", "segments");
    // Only this bundle and PldaRho are written batched, so their first dimension may run from 1 to
    // 32.
    p.write("tensor<fp32, [?, 1, 160000]> audio", "segments", {{"audio", "Float32", {1, 1, window}}},
            {{"segments", "Float32", {1, segmentFrames, 7}}}, true);
    return p.macs;
}

// 160 analysis filters of 400 samples, squared as power, mixed into 80 bands kept non-negative by
// ReLU, floored, logged and reshaped to [1, 1, 80, 998]. Multiply-adds: 160 × 400 × 998 + 80 × 160
// × 998 ≈ 77 M per window.
int64_t writeFbank(const fs::path& bundle) {
    StandIn p(bundle);
    const auto analysis = p.conv("audio", "1", 1, 160, 400, 160, 0, fbankFrames, false);
    const auto power = p.step("1, 160, 998", "square(x = " + analysis + ")");
    const auto bands = p.conv(power, "1", 160, 80, 1, 1, 0, fbankFrames, true);
    // The small floor keeps the log finite where ReLU left a band at zero.
    const auto floored = p.step("1, 80, 998", "add(x = " + bands + ", y = fp32(0x1p-20))");
    const auto logs = p.step("1, 80, 998", "log(x = " + floored + ")");
    p.step("1, 1, 80, 998", "reshape(shape = tensor<int32, [4]>([1, 1, 80, 998]), x = " + logs + ")",
           "fbank_features");
    p.write("tensor<fp32, [1, 1, 160000]> audio", "fbank_features", {{"audio", "Float32", {1, 1, window}}},
            {{"fbank_features", "Float32", {1, 1, 80, fbankFrames}}}, false);
    return p.macs;
}

// Four 5-wide convolutions over the 80 log bands, then weighted pooling: the 589 segmentation
// weights are spread over 998 frames and a matmul sums each of the 512 channels over frames by
// those weights, then a 256 × 512 projection. Multiply-adds: 204 M + 3 × 1308 M + 0.5 M + 0.13 M ≈
// 4.13 G, so the filter bank's 77 M is under 2 % of it.
int64_t writeEmbedding(const fs::path& bundle) {
    StandIn p(bundle);
    auto x = p.step("1, 80, 998", "reshape(shape = tensor<int32, [3]>([1, 80, 998]), x = fbank_features)");
    x = p.conv(x, "1", 80, 512, 5, 1, 2, fbankFrames);
    for (int i = 0; i < 3; ++i)
        x = p.conv(x, "1", 512, 512, 5, 1, 2, fbankFrames);
    const auto spread = p.constant("998, 589", resampling(fbankFrames, segmentFrames));
    const auto frameWeights = p.step("1, 998", "linear(weight = " + spread + ", x = weights)");
    const auto rows = p.step("512, 998", "reshape(shape = tensor<int32, [2]>([512, 998]), x = " + x + ")");
    p.macs += 512 * fbankFrames;
    const auto pooled =
        p.step("512, 1", "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + rows +
                             ", y = " + frameWeights + ")");
    const auto flat = p.step("1, 512", "reshape(shape = tensor<int32, [2]>([1, 512]), x = " + pooled + ")");
    const auto projection = p.random("256, 512", 256 * 512, 512);
    p.macs += 256 * 512;
    p.step("1, 256", "linear(weight = " + projection + ", x = " + flat + ")", "embedding");
    p.write(
        "tensor<fp32, [1, 1, 80, 998]> fbank_features, tensor<fp32, [1, 589]> weights", "embedding",
        {{"fbank_features", "Float32", {1, 1, 80, fbankFrames}}, {"weights", "Float32", {1, segmentFrames}}},
        {{"embedding", "Float32", {1, 256}}}, false);
    return p.macs;
}

// A single 256 to 128 projection, batched like the segmentation bundle; its multiply-adds are not
// returned.
void writePldaRho(const fs::path& bundle) {
    StandIn p(bundle);
    const auto projection = p.random("128, 256", 128 * 256, 256);
    p.step("?, 128", "linear(weight = " + projection + ", x = embeddings)", "rho");
    p.write("tensor<fp32, [?, 256]> embeddings", "rho", {{"embeddings", "Float32", {1, 256}}},
            {{"rho", "Float32", {1, 128}}}, true);
}

double benchSeconds() {
    // Values below 10 s, and text that atof reads as 0, fall back to 120 s; e.g. "5" gives 120,
    // while "3600" gives the whole hour.
    if (const char* value = std::getenv("TESSAPHONE_BENCH_OFFLINE_SECONDS")) {
        const double seconds = std::atof(value);
        if (seconds >= 10) return seconds;
    }
    return 120;
}

struct OfflineFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> segmentation, fbank, embedding, pldaRho;
    int64_t segmentationMacs = 0, fbankMacs = 0, embeddingMacs = 0;
    std::vector<float> audio;
    tessaphone::SegmentationOutput windows;

    OfflineFixture() {
        const auto root = directory.path();
        segmentationMacs = writeSegmentation(root / "Segmentation.mlmodelc");
        fbankMacs = writeFbank(root / "FBank.mlmodelc");
        embeddingMacs = writeEmbedding(root / "Embedding.mlmodelc");
        writePldaRho(root / "PldaRho.mlmodelc");
        segmentation = platform::ml::MLModel::load(root / "Segmentation.mlmodelc");
        fbank = platform::ml::MLModel::load(root / "FBank.mlmodelc");
        embedding = platform::ml::MLModel::load(root / "Embedding.mlmodelc");
        pldaRho = platform::ml::MLModel::load(root / "PldaRho.mlmodelc");
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0, 0.1f);
        // 16000 samples per second, so the default 120 s is 1,920,000 samples.
        audio.resize(static_cast<size_t>(benchSeconds() * 16000));
        for (auto& sample : audio)
            sample = noise(random);
        // Every window: local speakers 0 and 1 each alone for 40 % of it, speaker 2 silent.
        const auto count = static_cast<int64_t>((audio.size() + 31999) / 32000);
        for (int64_t w = 0; w < count; ++w) {
            std::vector<std::vector<float>> rows(segmentFrames, std::vector<float>(3, 0.0f));
            for (int64_t f = 0; f < segmentFrames; ++f) {
                // Speaker 0 has frames 0 to 235, 236 of 589 ≈ 40 %; speaker 1 has 294 to 529, also
                // 236; frames 236 to 293 and 530 to 588 have nobody.
                if (f < 236) rows[static_cast<size_t>(f)][0] = 1;
                if (f >= 294 && f < 530) rows[static_cast<size_t>(f)][1] = 1;
            }
            windows.speakerWeights.push_back(rows);
            // The log-probabilities of the 7 classes are all zeros; only the speaker weights carry
            // the layout.
            windows.logProbs.push_back(
                std::vector<std::vector<float>>(segmentFrames, std::vector<float>(7, 0.0f)));
            windows.chunkOffsets.push_back(2.0 * static_cast<double>(w));
        }
        windows.numChunks = count;
        windows.numFrames = segmentFrames;
        windows.numSpeakers = 3;
        // 10 s over 589 frames, about 17 ms per frame.
        windows.frameDuration = 10.0 / segmentFrames;
    }
};

OfflineFixture& fixture() {
    // A function-local static is built on first use, so the bundle writes and loads happen once
    // and every benchmark in this file shares them.
    static OfflineFixture instance;
    return instance;
}

void BM_OfflineSegmentation(benchmark::State& state) {
    auto& f = fixture();
    const tessaphone::ArrayAudioSampleSource source(f.audio);
    const tessaphone::OfflineSegmentationProcessor processor;
    const auto config = tessaphone::OfflineDiarizerConfig::defaultConfig();
    int64_t windows = 0;
    for (auto _ : state) {
        const auto output = processor.process(source, f.segmentation, config);
        // numChunks is kept as the windows counter, which the per-multiply-add figure multiplies
        // by the G per window.
        windows = output.numChunks;
        benchmark::DoNotOptimize(output);
    }
    state.counters["audio_seconds"] = static_cast<double>(f.audio.size()) / 16000.0;
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["gmacs_per_window"] = static_cast<double>(f.segmentationMacs) / 1e9;
}
// UseRealTime adds /real_time to the run's name, which every lookup below includes.
BENCHMARK(BM_OfflineSegmentation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_OfflineEmbedding(benchmark::State& state) {
    auto& f = fixture();
    const auto config = tessaphone::OfflineDiarizerConfig::defaultConfig();
    const tessaphone::OfflineEmbeddingExtractor extractor(f.fbank, f.embedding,
                                                          tessaphone::PLDATransform(f.pldaRho, {}), config);
    size_t embeddings = 0;
    for (auto _ : state) {
        // The fixture's fixed windows replace segmentation output, so this timing covers only the
        // filter bank, embedding and PLDA models.
        const auto result = extractor.extractEmbeddings(f.audio, f.windows);
        embeddings = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["audio_seconds"] = static_cast<double>(f.audio.size()) / 16000.0;
    state.counters["embeddings"] = static_cast<double>(embeddings);
    state.counters["gmacs_per_embedding"] = static_cast<double>(f.embeddingMacs) / 1e9;
    state.counters["gmacs_per_fbank"] = static_cast<double>(f.fbankMacs) / 1e9;
}
BENCHMARK(BM_OfflineEmbedding)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

std::optional<Figure> realtimeFactor(const Measurements& measurements, const std::string& benchmark,
                                     const std::string& figure) {
    // Audio seconds over wall seconds for a run registered with Iterations(1) and UseRealTime, or
    // nothing if the run is missing or took no time; e.g. 120 s of audio in 4 s gives 30x.
    const auto run = tessaphone::bench::find(measurements, benchmark + "/iterations:1/real_time");
    if (!run || run->realSecondsPerIteration <= 0) return std::nullopt;
    return Figure{figure, run->counters.at("audio_seconds") / run->realSecondsPerIteration, "x"};
}

const bool segmentationRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    return realtimeFactor(measurements, "BM_OfflineSegmentation", "offline_segmentation_rtfx");
});
const bool segmentationSizeRegistered = tessaphone::bench::addRunFigure(
    "offline_segmentation_gmacs_per_window", "BM_OfflineSegmentation/iterations:1/real_time", "G",
    [](const tessaphone::bench::Measurement& run) { return run.counters.at("gmacs_per_window"); });
const bool embeddingRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    return realtimeFactor(measurements, "BM_OfflineEmbedding", "offline_embedding_rtfx");
});
const bool embeddingSizeRegistered = tessaphone::bench::addRunFigure(
    "offline_embedding_gmacs_per_embedding", "BM_OfflineEmbedding/iterations:1/real_time", "G",
    [](const tessaphone::bench::Measurement& run) { return run.counters.at("gmacs_per_embedding"); });

/// Seconds per multiply-add of the segmentation stage over those of the embedding stage, in the same
/// run: both are mostly 1-D convolutions (the segmentation network's batched, its first one strided
/// over raw samples), so above 1 the segmentation's layout costs more than its arithmetic. The
/// embedding stage's time includes its filter-bank model (under 2 % of its multiply-adds).
const bool perMacRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto segmentation = tessaphone::bench::find(measurements, "BM_OfflineSegmentation/iterations:1/real_time");
    const auto embedding = tessaphone::bench::find(measurements, "BM_OfflineEmbedding/iterations:1/real_time");
    if (!segmentation || !embedding) return std::optional<Figure>();
    // Both totals are in G, so the units cancel in the ratio; e.g. 60 windows × 1.04 G ≈ 62 G
    // against 120 embeddings × 4.13 G ≈ 496 G.
    const double segmentationMacs =
        segmentation->counters.at("windows") * segmentation->counters.at("gmacs_per_window");
    const double embeddingMacs = embedding->counters.at("embeddings") * embedding->counters.at("gmacs_per_embedding");
    // Skipped when either stage reports no work or the embedding run took no time, so neither
    // division is by zero.
    if (segmentationMacs <= 0 || embeddingMacs <= 0 || embedding->realSecondsPerIteration <= 0)
        return std::optional<Figure>();
    // Seconds per G of segmentation over seconds per G of embedding; e.g. 6 s over 62 G against 30
    // s over 496 G gives 0.097 / 0.060 ≈ 1.6.
    return std::optional<Figure>(Figure{"segmentation_conv_vs_embedding_per_mac_ratio",
                                        (segmentation->realSecondsPerIteration / segmentationMacs) /
                                            (embedding->realSecondsPerIteration / embeddingMacs),
                                        "x"});
});

// MARK: Whole runs

/// A manager over ready models: both workers overlapping, then the cluster stage. The timed run is
/// the second over the audio: the first, timed apart, also prepares each network's plan and products
/// for the batch shapes of the run (what a loaded model pays once, not per hour of audio).
void runWholeDiarization(benchmark::State& state, tessaphone::OfflineDiarizerModels models,
                         const std::vector<float>& audio) {
    tessaphone::OfflineDiarizerManager manager;
    manager.initialize(std::move(models));
    size_t segments = 0;
    double clustering = 0;
    double firstRun = 0;
    // A failing first call skips the benchmark before the timed loop, so no iteration runs and no
    // counters are set.
    try {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.process(audio));
        firstRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    // segments and clustering hold the values of the last iteration; a result without timings
    // reports 0 clustering seconds.
    for (auto _ : state) {
        try {
            const auto result = manager.process(audio);
            segments = result.segments.size();
            clustering = result.timings ? result.timings->speakerClusteringSeconds : 0;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["audio_seconds"] = static_cast<double>(audio.size()) / 16000.0;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["clustering_seconds"] = clustering;
    // Lets the first-run figure report what a freshly loaded model pays, apart from the timed run.
    state.counters["first_run_seconds"] = firstRun;
}

void BM_OfflineDiarization(benchmark::State& state) {
    auto& f = fixture();
    // The fixture's models are loaded already, so loading is not timed here and the stage
    // benchmarks share them.
    runWholeDiarization(state,
                        tessaphone::OfflineDiarizerModels{f.segmentation, f.fbank, f.embedding, f.pldaRho,
                                                          std::vector<double>(128, 1.0), 0},
                        f.audio);
}
BENCHMARK(BM_OfflineDiarization)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

/// The designed tone models cost little, so the time is the pipeline's own work (windows, masks,
/// transposition, batching, clustering, reconstruction). Four speakers take 8 s turns in turn.
void BM_OfflinePipelineDesigned(benchmark::State& state) {
    tessaphone::testing::TemporaryDirectory directory;
    // Writes and loads its own designed model set in a temporary directory, separate from the
    // fixture's.
    tessaphone::testing::writeOfflineDiarizerToneModelSet(directory.path());
    const auto load = [&](const char* name) { return platform::ml::MLModel::load(directory.path() / name); };
    const auto psi = tessaphone::testing::offlinePldaPsi();
    const double seconds = benchSeconds();
    std::vector<tessaphone::testing::SpeakerBurst> turns;
    // Turns start at 1 s and last 8 s while one still fits; 120 s gives 14 turns, the last from
    // 105 s to 113 s, speakers cycling 0, 1, 2, 3.
    for (double start = 1; start + 8 <= seconds; start += 8)
        turns.push_back({static_cast<size_t>(turns.size() % 4), start, start + 8});
    runWholeDiarization(state,
                        tessaphone::OfflineDiarizerModels{load("Segmentation.mlmodelc"), load("FBank.mlmodelc"),
                                                          load("Embedding.mlmodelc"), load("PldaRho.mlmodelc"),
                                                          std::vector<double>(psi.begin(), psi.end()), 0},
                        tessaphone::testing::synthesizeOfflineSpeakerTurns(turns, seconds));
}
BENCHMARK(BM_OfflinePipelineDesigned)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

const bool diarizationRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    return realtimeFactor(measurements, "BM_OfflineDiarization", "offline_diarization_rtfx");
});
const bool pipelineRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto run = tessaphone::bench::find(measurements, "BM_OfflinePipelineDesigned/iterations:1/real_time");
    if (!run || run->counters.at("audio_seconds") <= 0) return std::optional<Figure>();
    // Wall time scaled to an hour of audio; e.g. 0.5 s for 120 s gives 0.5 × 1000 × 3600 / 120 =
    // 15,000 ms.
    return std::optional<Figure>(Figure{"offline_pipeline_ms_per_hour",
                                        run->realSecondsPerIteration * 1000.0 * 3600.0 /
                                            run->counters.at("audio_seconds"),
                                        "ms"});
});
/// The same pipeline's first run on freshly loaded models, per hour of audio.
const bool pipelineFirstRunRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto run =
        tessaphone::bench::find(measurements, "BM_OfflinePipelineDesigned/iterations:1/real_time");
    if (!run || run->counters.at("audio_seconds") <= 0) return std::optional<Figure>();
    // Same scaling applied to the untimed first run, e.g. 2 s for 120 s gives 60,000 ms per hour.
    return std::optional<Figure>(Figure{
        "offline_pipeline_first_run_ms_per_hour",
        run->counters.at("first_run_seconds") * 1000.0 * 3600.0 / run->counters.at("audio_seconds"), "ms"});
});

}  // namespace
