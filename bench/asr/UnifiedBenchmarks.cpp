// The unified offline recognizer at full size on the interpreter: the whole road (log-mel front
// end, encoder, greedy decoding, window merge, text) over 16 kHz tone audio.
//
// The model set has the shapes of the real one: the encoder is the 24-block conformer of width 1024
// from tests/support/ConformerWriter.hpp (int8 matrices with per-channel scales, random weights from
// a fixed seed; the set is written by bench/asr/UnifiedModelSet.hpp) over a 15 s window (1501 mel frames of
// 128 bins, 188 encoder frames), given the unified encoder's features ("mel", "mel_length" in; "encoder" [1,
// 1024, 188] and "encoder_length" out); the prediction network is a two-layer LSTM of width 640 over a
// 1025-entry embedding, the joint projects encoder (1024) and decoder (640) frames to 640, adds, applies relu
// and scores 1025 classes. With random weights the joint's blank bias is raised so that every frame ends on
// blank: the timing holds one joint call per frame and one decoder run per window (speech adds a few of each
// per second, a small share of the encoder's cost). The bundles are written at start-up into a temporary
// folder, removed afterwards.
//
// Figures: unified_realtime_factor (seconds of audio per wall-clock second, transcribing 60 s: five
// windows) and unified_3s_latency_ms (a 3 s dictation: one zero-padded window, features, encoder,
// decoding). The machine's processor and thread count are printed before the benchmarks run.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/asr/UnifiedModelSet.hpp"
#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace {

using tessaphone::UnifiedAsrManager;
using tessaphone::UnifiedConfig;
using tessaphone::UnifiedEncoderPrecision;
using tessaphone::UnifiedModelFamily;

/// The model set and a loaded recognizer, made on first use.
struct Fixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<UnifiedAsrManager> manager;
    std::vector<float> sixtySeconds;
    std::vector<float> threeSeconds;

    Fixture() {
        std::printf("machine: %s, %u hardware threads\n", tessaphone::bench::processorName().c_str(),
                    std::thread::hardware_concurrency());
        const auto family = UnifiedModelFamily::parakeetEnglish();
        const auto folder = directory.path() / "set";
        tessaphone::bench::writeFullSizeUnifiedModelSet(
            folder, family.offlineEncoderFile(UnifiedEncoderPrecision::int8),
            tessaphone::testing::ConformerSize::large());

        manager = std::make_unique<UnifiedAsrManager>(
            std::nullopt,
            UnifiedConfig(70, 13, 13, 16000, 1280, 128, tessaphone::bench::kUnifiedLayers,
                          tessaphone::bench::kUnifiedHidden, std::nullopt, 10, true, family),
            UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(folder);
        manager->transcribe(std::vector<float>(16000, 0.0f));  // the application's warm-up

        sixtySeconds = tessaphone::bench::sixtySecondsOfToneSpeech();
        threeSeconds.assign(sixtySeconds.begin(), sixtySeconds.begin() + 3 * 16000);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_UnifiedTranscribe60s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager->transcribe(f.sixtySeconds));
    state.counters["windows"] = static_cast<double>(f.manager->layout().chunkStarts(60 * 16000).size());
}
BENCHMARK(BM_UnifiedTranscribe60s)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_UnifiedDictation3s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager->transcribe(f.threeSeconds));
}
BENCHMARK(BM_UnifiedDictation3s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using tessaphone::bench::Measurement;

const bool realtimeRegistered = tessaphone::bench::addRunFigure(
    "unified_realtime_factor", "BM_UnifiedTranscribe60s/iterations:2/real_time", "x",
    [](const Measurement& run) { return 60.0 / run.realSecondsPerIteration; });

const bool latencyRegistered = tessaphone::bench::addRunFigure(
    "unified_3s_latency_ms", "BM_UnifiedDictation3s/iterations:3/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

}  // namespace
