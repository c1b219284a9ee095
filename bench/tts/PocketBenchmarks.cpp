// Pocket speech engine: restoring a shipped voice for a new chunk, which clones the voice's
// prefilled key-value cache (24 layers of [2, 1, 512, 16, 64] float32, 96 MiB) into the chunk's
// storage, one flow-LM step of the full-size English model and of the 24-layer one at a half-full
// cache (each against its memory floor), and whole
// synthesis on full-size packs (random weights; the flow and Mimi decoders are stand-ins of their
// sizes) for the real-time factor and a session's first audio.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/PageFaults.hpp"
#include "bench/tts/PocketFlowStepModel.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSession.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"

namespace {

using tessaphone::RuvediDevSynthesizer;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

tessaphone::RuvediDevVoiceCacheSnapshot voiceSnapshot(int64_t layers, int64_t positions) {
    tessaphone::RuvediDevVoiceCacheSnapshot voice;
    voice.cacheSeqLen = positions;
    voice.layers.assign(static_cast<std::size_t>(layers),
                        {std::vector<float>(static_cast<std::size_t>(positions * 2048), 0.25F), positions});
    return voice;
}

void BM_PocketVoiceRestore24Layers(benchmark::State& state) {
    const auto prefilled = RuvediDevSynthesizer::kvCacheStateFromSnapshot(voiceSnapshot(24, 125), 24, false);
    auto chunkState = RuvediDevSynthesizer::cloneKVCacheState(prefilled);
    for (auto _ : state) {
        RuvediDevSynthesizer::restoreKVCacheState(prefilled, chunkState);
        benchmark::DoNotOptimize(chunkState.caches.back()->dataPointer());
    }
}
BENCHMARK(BM_PocketVoiceRestore24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One flow-LM step of `layers` layers at a half-full cache (every step starts at position 256).
void flowStep(benchmark::State& state, int64_t layers) {
    tessaphone::testing::TemporaryDirectory folder;
    const auto bundle = folder.path() / "flowlm_step.mlmodelc";
    tessaphone::bench::writePocketFlowStepBundle(bundle, layers);
    const auto model = platform::ml::MLModel::load(bundle);
    tessaphone::RuvediDevLayerKeys keys;
    for (int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_cache_" + std::to_string(2 * i + 1) + "_x");
        keys.positionKeys.push_back("var_" + std::to_string(10 + i));
    }
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "eos_logit";
    auto cache = RuvediDevSynthesizer::kvCacheStateFromSnapshot(voiceSnapshot(layers, 256), layers, false);
    auto sequence = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, 1, 32},
                                                                 platform::ml::MLMultiArrayDataType::float32);
    auto bos = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{32},
                                                            platform::ml::MLMultiArrayDataType::float32);
    // Every step is fed a new frame, as synthesis feeds each step the latent of the step before:
    // given the same inputs again, values the plan keeps between runs could stand in for work that a
    // real step does (step times taken so are not comparable with those taken on one frame).
    int64_t frame = 0;
    const auto step = [&] {
        for (int64_t x = 0; x < 32; ++x)
            sequence->setValue(x, std::sin(0.37 * static_cast<double>(frame * 32 + x)));
        ++frame;
        for (const auto& position : cache.positions)
            position->setValue(0, 256.0);
        const auto result = RuvediDevSynthesizer::runFlowLMStep(sequence, bos, cache, *model, keys);
        benchmark::DoNotOptimize(result.eosLogit);
    };
    // The first steps prepare the weights and fault in the buffers; a 24-layer step is slow enough
    // that the benchmark may time a single iteration, so they run before the timed loop.
    constexpr int kWarmUpSteps = 3;
    for (int i = 0; i < kWarmUpSteps; ++i)
        step();
    tessaphone::bench::StepPageFaults faults(0);
    for (auto _ : state) {
        faults.step();
        step();
    }
    faults.finish();
    state.counters["page_faults_per_step"] = faults.perStep();
}

void BM_PocketFlowStep(benchmark::State& state) {
    flowStep(state, 6);
}
BENCHMARK(BM_PocketFlowStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pocket24LFlowStep(benchmark::State& state) {
    flowStep(state, 24);
}
BENCHMARK(BM_Pocket24LFlowStep)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A cached full-size pack (the store finds it complete and never goes to the network).
class FullSizePack {
public:
    FullSizePack(tessaphone::RuvediDevLanguage language, int64_t layers) {
        namespace fs = std::filesystem;
        using tessaphone::testing::PocketToneSet;
        const auto folder = root_.path() / "Models" / "pocket-tts" / tessaphone::repoSubdirectory(language);
        PocketToneSet::PackOptions options;
        options.layers = layers;
        options.ane = false;
        options.stateful = false;
        options.voices = {"alba"};
        PocketToneSet::writePack(folder, options);
        for (const char* bundle :
             {"flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"}) {
            fs::remove_all(folder / bundle);
            tessaphone::testing::writeToneBundleMarker(folder / bundle);
        }
        tessaphone::bench::writePocketFlowStepBundle(folder / "flowlm_step.mlmodelc", layers);
        tessaphone::bench::writePocketFlowDecoderBundle(folder / "flow_decoder_fused.mlmodelc");
        std::vector<std::string> states;
        for (const auto name : tessaphone::RuvediDevMimiKeys::canonicalStateOrder)
            states.emplace_back(name);
        tessaphone::bench::writePocketMimiDecoderBundle(folder / "mimi_decoder.mlmodelc", states);
        tessaphone::ModelHub::setOfflineMode(true);
        store_ = std::make_unique<tessaphone::RuvediDevModelStore>(language, root_.path());
        store_->loadIfNeeded();
    }
    tessaphone::RuvediDevModelStore& store() { return *store_; }

private:
    tessaphone::testing::TemporaryDirectory root_;
    std::unique_ptr<tessaphone::RuvediDevModelStore> store_;
};

/// Twelve words of the designed vocabulary.
const std::string twelveWords = "the quick brown fox jumps over the lazy dog we speak slowly.";

/// Runs its whole frame budget, (words + 2) x 12.5 frames, since the random model never ends speech.
void realtimeFactor(benchmark::State& state, tessaphone::RuvediDevLanguage language, int64_t layers,
                    const std::string& text) {
    FullSizePack pack(language, layers);
    RuvediDevSynthesizer::Context::Binding binding(&pack.store());
    double audioSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = RuvediDevSynthesizer::synthesize(text, "alba", 0.7F, 1, false, 512, language);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(result.samples.size()) / 24000.0;
    }
    state.counters["realtime_factor"] = wallSeconds > 0 ? audioSeconds / wallSeconds : 0;
}

void BM_PocketRealtimeFactor(benchmark::State& state) {
    realtimeFactor(state, tessaphone::RuvediDevLanguage::english, 6,
                   "the quick brown fox jumps over the lazy dog.");
}
BENCHMARK(BM_PocketRealtimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Pocket24LRealtimeFactor(benchmark::State& state) {
    realtimeFactor(state, tessaphone::RuvediDevLanguage::german24L, 24, "the quick brown fox.");
}
BENCHMARK(BM_Pocket24LRealtimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PocketSessionFirstAudio(benchmark::State& state) {
    FullSizePack pack(tessaphone::RuvediDevLanguage::english, 6);
    RuvediDevSynthesizer::Context::Binding binding(&pack.store());
    const auto voice = pack.store().voiceData("alba");
    for (auto _ : state) {
        state.PauseTiming();
        auto session =
            RuvediDevSynthesizer::makeSession(*voice, 0.7F, 1, tessaphone::RuvediDevLanguage::english);
        auto frames = session->frames();
        state.ResumeTiming();
        session->enqueue(twelveWords);
        benchmark::DoNotOptimize(frames.next());
        state.PauseTiming();
        session->cancel();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PocketSessionFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const bool registered = [] {
    using tessaphone::bench::realMilliseconds;
    tessaphone::bench::addRunFigure("pocket_voice_restore_ms", "BM_PocketVoiceRestore24Layers/real_time",
                                    "ms", realMilliseconds);
    tessaphone::bench::addRunFigure("pocket_step_ms", "BM_PocketFlowStep/real_time", "ms", realMilliseconds);
    tessaphone::bench::addCounterFigure("pocket_step_page_faults", "BM_PocketFlowStep/real_time",
                                        "page_faults_per_step", "faults");
    tessaphone::bench::addRunFigure("pocket_24l_step_ms", "BM_Pocket24LFlowStep/real_time", "ms",
                                    realMilliseconds);
    for (const auto& [benchmarkName, figure] :
         {std::pair<const char*, const char*>{"BM_PocketRealtimeFactor/iterations:1/real_time",
                                              "pocket_realtime_factor"},
          {"BM_Pocket24LRealtimeFactor/iterations:1/real_time", "pocket_24l_realtime_factor"}}) {
        tessaphone::bench::addCounterFigure(figure, benchmarkName, "realtime_factor", "x");
    }
    tessaphone::bench::addRunFigure("pocket_session_first_audio_ms",
                                    "BM_PocketSessionFirstAudio/iterations:3/real_time", "ms",
                                    realMilliseconds);
    return true;
}();

// A flow-LM step of `layers` layers reads its float16 weights (layers of width 1024 with a 4096-wide
// feed-forward, the input projection from 32) and its float32 keys and values up to the position
// (257 of them). For 24 layers that is 604 MB of weights and 50.5 MB of cache: 9.6 to 13.6 ms at
// 68 to 48 GB/s, well inside the 26.7 ms a step's 80 ms of audio allows at 3x real time.
double stepFloorBytes(int64_t layers) {
    return static_cast<double>((layers * (4 * 1024 * 1024 + 2 * 4096 * 1024) + 1024 * 32 + 1024) * 2 +
                               layers * 2 * 257 * 1024 * 4);
}

const bool registeredFloor = [] {
    for (const auto& [figure, layers, benchmarkName] :
         {std::tuple<const char*, int64_t, const char*>{"pocket_step_vs_memory_floor_ratio", 6,
                                                        "BM_PocketFlowStep/real_time"},
          {"pocket_24l_step_vs_memory_floor_ratio", 24, "BM_Pocket24LFlowStep/real_time"}}) {
        tessaphone::bench::addMemoryFloorFigure(
            figure, stepFloorBytes(layers),
            [name = std::string(benchmarkName)](const Measurements& m) -> std::optional<double> {
                const auto run = tessaphone::bench::find(m, name);
                if (!run) return std::nullopt;
                return run->realSecondsPerIteration;
            });
    }
    return true;
}();

}  // namespace
