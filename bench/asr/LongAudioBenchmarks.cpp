// The long-audio driver of the TDT recognizer on ten minutes of tone speech through a generated
// model set: the worker pool of four against one worker.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace {

using tessaphone::AsrManager;
using tessaphone::AsrModels;
using tessaphone::AsrModelVersion;

// Shared by both pool sizes: the generated model set, its loaded models and ten minutes of audio,
// all kept in the temporary directory for the fixture's lifetime.
struct LongAudioFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::optional<AsrModels> models;
    std::vector<float> tenMinutes;

    LongAudioFixture() {
        const auto alphabet =
            tessaphone::testing::ToneAlphabet::ofWords({"a", "b", "c", "d", "e", "f", "g", "h"});
        const auto version = AsrModelVersion::v3;
        tessaphone::testing::TdtToneModelSetOptions options;
        options.encoderFile = AsrModels::encoderFileName(version, tessaphone::ParakeetEncoderPrecision::int8);
        options.decoderFile = AsrModels::decoderFileName(version);
        options.jointFile = AsrModels::jointFileName(version);
        options.vocabularyFile = AsrModels::vocabularyFileName(version);
        options.blankId = tessaphone::blankId(version);
        // The model set must be written before loadLocal reads it from the same directory.
        tessaphone::testing::writeTdtToneModelSet(directory.path(), alphabet, options);
        models = AsrModels::loadLocal(directory.path(), version, std::nullopt,
                                      tessaphone::ParakeetEncoderPrecision::int8,
                                      platform::ml::MLComputeUnits::cpuOnly);
        std::vector<size_t> symbols;
        // With the 8-word alphabet, (i * 3) % 8 runs 0, 3, 6, 1, 4, 7, 2, 5 and then repeats, so
        // every word recurs evenly across the 940 symbols.
        for (size_t i = 0; i < 940; ++i)
            symbols.push_back((i * 3) % alphabet.size());
        tenMinutes = tessaphone::testing::synthesizeTones(alphabet, symbols).samples;
        // Pads with silence, or cuts, to exactly 600 × 16000 samples; the realtime factor below
        // counts this as 600 s.
        tenMinutes.resize(600 * 16000, 0.0f);
    }
};

LongAudioFixture& longAudioFixture() {
    // A function-local static, so the tone model set is written and loaded only once, on first
    // use, for both Args.
    static LongAudioFixture instance;
    return instance;
}

void BM_LongAudioTenMinutes(benchmark::State& state) {
    auto& f = longAudioFixture();
    tessaphone::ASRConfig config;
    // The Arg, 1 or 4, sets how many windows the pool may decode at once.
    config.parallelChunkConcurrency = state.range(0);
    AsrManager manager(config, f.models);
    for (auto _ : state) {
        // A new decoder state for each transcription, so no run continues from the last one's
        // state.
        tessaphone::TdtDecoderState decoderState(2);
        benchmark::DoNotOptimize(manager.transcribe(f.tenMinutes, decoderState));
    }
}
BENCHMARK(BM_LongAudioTenMinutes)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Speedup is the one-worker time over the four-worker time: 40 s against 12 s gives 3.33x. There
// is no figure when either run is missing.
const bool speedupRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto one = tessaphone::bench::find(measurements, "BM_LongAudioTenMinutes/1/iterations:1/real_time");
    const auto four =
        tessaphone::bench::find(measurements, "BM_LongAudioTenMinutes/4/iterations:1/real_time");
    if (!one || !four) return std::optional<Figure>();
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 4) std::printf("note: only %u cores; the pool of 4 cannot run 4 windows at once\n", cores);
    return std::optional<Figure>(Figure{"long_audio_parallel_speedup",
                                        one->realSecondsPerIteration / four->realSecondsPerIteration, "x"});
});

// Audio seconds per second of processing: 600 s of audio done in 15 s gives 40x.
const bool realtimeRegistered = tessaphone::bench::addRunFigure(
    "long_audio_realtime_factor", "BM_LongAudioTenMinutes/4/iterations:1/real_time", "x",
    [](const tessaphone::bench::Measurement& four) { return 600.0 / four.realSecondsPerIteration; });

}  // namespace
