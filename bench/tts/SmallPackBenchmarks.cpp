// Pocket small packs: whole-text synthesis and a session's first audio on a 31m-class stand-in pack
// (shapes printed; random weights; the float32 Mimi decoder) through the manager, sessions and engine,
// run by the real interpreter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "bench/tts/SmallPackStandIn.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallManager.hpp"

namespace {

using tessaphone::RuvediDevSmallManager;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

/// The stand-in pack folder, written once per process.
const std::filesystem::path& standInFolder() {
    static const std::unique_ptr<tessaphone::testing::TemporaryDirectory> folder = [] {
        auto made = std::make_unique<tessaphone::testing::TemporaryDirectory>();
        const tessaphone::bench::SmallPackStandInShape shape;
        const auto start = std::chrono::steady_clock::now();
        tessaphone::bench::writeSmallPackStandIn(made->path(), shape);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("small-pack stand-in (written in %.2f s): %s\n", seconds, tessaphone::bench::describe(shape).c_str());
        return made;
    }();
    return folder->path();
}

std::unique_ptr<RuvediDevSmallManager> loadedManager(tessaphone::RuvediDevSmallMimiPrecision precision) {
    auto made = std::make_unique<RuvediDevSmallManager>(tessaphone::RuvediDevSmallModel::kestrom31m, "alba",
                                                        platform::ml::MLComputeUnits::all, precision);
    made->load(standInFolder());
    made->makeSession()->cancel();
    return made;
}

/// The stand-in loaded by a manager in the float32 Mimi mode, its default voice's snapshot cached.
RuvediDevSmallManager& standInManager() {
    static const auto manager = loadedManager(tessaphone::RuvediDevSmallMimiPrecision::fp32);
    return *manager;
}

/// An engine of its own over the stand-in (float32 Mimi mode) with the default voice loaded.
struct StandInEngine {
    tessaphone::RuvediDevSmallConstants constants = tessaphone::RuvediDevSmallConstants::load(standInFolder());
    tessaphone::RuvediDevSmallEngine engine{
        tessaphone::RuvediDevSmallModels::load(standInFolder(), platform::ml::MLComputeUnits::all,
                                               tessaphone::RuvediDevSmallMimiPrecision::fp32),
        constants};
    tessaphone::RuvediDevStateEngine::Fp16Snapshot voice = engine.fp16Snapshot(constants.loadVoice("alba"));
};

/// Fourteen words of the designed vocabulary: (14 + 2) x 12.5 = 200 frames (16 s), since the random
/// model never ends speech.
const std::string fourteenWords = "we speak slowly today and then the quick brown fox and then hello world.";

void realtimeFactor(benchmark::State& state, RuvediDevSmallManager& manager) {
    double audioSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto samples = manager.synthesizeSamples(fourteenWords, std::nullopt, std::nullopt, 1);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(samples.size()) / 24000.0;
    }
    state.counters["realtime_factor"] = wallSeconds > 0 ? audioSeconds / wallSeconds : 0;
}
void BM_SmallPackRealtimeFactor(benchmark::State& state) { realtimeFactor(state, standInManager()); }
BENCHMARK(BM_SmallPackRealtimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

/// The same in the fused mode (the Mimi stand-in inside "generate_decode", float16 weights), for
/// comparison.
void BM_SmallPackFusedRealtimeFactor(benchmark::State& state) {
    const auto manager = loadedManager(tessaphone::RuvediDevSmallMimiPrecision::fp16Fused);
    realtimeFactor(state, *manager);
}
BENCHMARK(BM_SmallPackFusedRealtimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

/// From asking for a session (voice snapshot cached) to its first frame of a fourteen-word text:
/// engine and model state, the chunking, one prefill window and the first step.
void BM_SmallSessionFirstAudio(benchmark::State& state) {
    auto& manager = standInManager();
    for (auto _ : state) {
        auto session = manager.makeSession(std::nullopt, std::nullopt, 1);
        auto frames = session->frames();
        session->enqueue(fourteenWords);
        benchmark::DoNotOptimize(frames.next());
        state.PauseTiming();
        session->cancel();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SmallSessionFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// What a frame costs: one step of the transformer and flow head, then the float32 Mimi decoder.
void BM_SmallPackFrame(benchmark::State& state) {
    StandInEngine standIn;
    auto& engine = standIn.engine;
    const std::vector<float> noise(32, 0.1F);
    engine.reset(standIn.voice);
    engine.generateDecodeFrame(standIn.constants.bosEmbedding, noise);  // the first run prepares the plan
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset(standIn.voice);
        engine.beginUtterance();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(engine.generateDecodeFrame(standIn.constants.bosEmbedding, noise));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += 20;
    }
    state.counters["ms_per_frame"] = frames > 0 ? seconds * 1e3 / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_SmallPackFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// One prefill window (the engine always feeds a whole window of 64 rows) after the voice.
void BM_SmallPackPrefillWindow(benchmark::State& state) {
    StandInEngine standIn;
    auto& engine = standIn.engine;
    const auto rows = standIn.constants.embed(std::vector<int64_t>(15, 7));
    engine.reset(standIn.voice);
    engine.prefill(rows, 15);  // the first run prepares the plan
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset(standIn.voice);
        state.ResumeTiming();
        engine.prefill(rows, 15);
    }
}
BENCHMARK(BM_SmallPackPrefillWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

const bool registered = [] {
    tessaphone::bench::addCounterFigure("small_pack_realtime_factor", "BM_SmallPackRealtimeFactor/iterations:2/real_time",
                                        "realtime_factor", "x");
    tessaphone::bench::addRunFigure("small_session_first_audio_ms", "BM_SmallSessionFirstAudio/iterations:5/real_time",
                                    "ms", tessaphone::bench::realMilliseconds);
    return true;
}();

}  // namespace
