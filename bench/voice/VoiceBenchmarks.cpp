// Voice activity over long audio and echo cancellation block by block, with stand-in models of
// realistic size (random weights) run by the interpreter on one thread.

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Enhancement/Ondrel/OndrelManager.hpp"
#include "toolkit/VAD/VadManager.hpp"

namespace {

using tessaphone::bench::Measurement;

// The figures are per core: the interpreter's kernels stay on one thread unless told otherwise.
const bool oneThread = [] { return setenv("TESSAPHONE_THREADS", "1", 0) == 0; }();

// Ten minutes at 16 kHz is 9,600,000 samples.
constexpr double audioMinutes = 10;

// Writes three model bundles into a temporary folder, loads two VAD managers and one
// echo-cancellation manager from them, and generates the shared audio. fixture() builds it once,
// so this setup cost stays outside every timed loop.
struct Fixture {
    Fixture() {
        tessaphone::testing::writeVadStandInModel(folder / "vad.mlmodelc");
        // 256 matches the block used below; 256 samples at 16 kHz is 16 ms.
        tessaphone::testing::writeOndrelStandInModel(folder / "ondrel.mlmodelc", 256);
        tessaphone::testing::writeVadToneModel(folder / "tone.mlmodelc");
        vad = std::make_unique<tessaphone::VadManager>(tessaphone::VadConfig{},
                                                       platform::ml::MLModel::load(folder / "vad.mlmodelc"));
        toneVad = std::make_unique<tessaphone::VadManager>(tessaphone::VadConfig{},
                                                           platform::ml::MLModel::load(folder / "tone.mlmodelc"));
        ondrel = std::make_unique<tessaphone::OndrelManager>(
            tessaphone::OndrelConfig{tessaphone::OndrelVariant::v13, tessaphone::OndrelChunk::realtime16ms,
                                     platform::ml::MLComputeUnits::cpuOnly},
            platform::ml::MLModel::load(folder / "ondrel.mlmodelc"));
        // Speech-like bursts over noise.
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        audio.resize(static_cast<size_t>(audioMinutes * 60 * 16000));
        for (size_t i = 0; i < audio.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            // Each 7 s period has 4 s of a 180 Hz sine wave with amplitude 0.3, then 3 s of noise
            // only. Noise with standard deviation 0.01 is present throughout.
            const bool talking = std::fmod(t, 7.0) < 4.0;
            audio[i] = noise(random) + (talking ? 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 180 * t)) : 0.0f);
        }
    }
    // Declared first so that it is destroyed last, after the managers loaded from its files have
    // been released.
    tessaphone::testing::TemporaryDirectory folder;
    std::unique_ptr<tessaphone::VadManager> vad;
    std::unique_ptr<tessaphone::VadManager> toneVad;
    std::unique_ptr<tessaphone::OndrelManager> ondrel;
    std::vector<float> audio;
};

// Function-local static, so all three benchmarks share one fixture and its audio.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_VadSegmentation(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.vad->segmentSpeech(f.audio, tessaphone::VadSegmentationConfig{}));
    // Reported alongside the run and not used by the registered figure.
    state.counters["audio_minutes"] = audioMinutes;
}
// Iterations(1) and UseRealTime give the name "BM_VadSegmentation/iterations:1/real_time" used
// below.
BENCHMARK(BM_VadSegmentation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same road with the tone model, whose few operations leave mostly the per-chunk cost of the
// manager and the runtime.
void BM_VadSegmentationToneModel(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.toneVad->segmentSpeech(f.audio, tessaphone::VadSegmentationConfig{}));
}
BENCHMARK(BM_VadSegmentationToneModel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OndrelBlock16ms(benchmark::State& state) {
    auto& f = fixture();
    auto stream = f.ondrel->makeStream();
    // The first 256 samples are passed as both arguments on every iteration.
    const std::span<const float> block(f.audio.data(), 256);
    for (auto _ : state)
        benchmark::DoNotOptimize(stream->enhance(block, block));
}
// MinTime(1.0) and UseRealTime give the name "BM_OndrelBlock16ms/min_time:1.000/real_time" that
// the figure must match.
BENCHMARK(BM_OndrelBlock16ms)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Scales one 10-minute pass up to an hour: seconds × 1000 × 60 / 10. For example, 2 s per pass
// gives 2,000 ms × 6 = 12,000 ms per audio hour.
const bool vadRegistered = tessaphone::bench::addRunFigure(
    "vad_ms_per_audio_hour", "BM_VadSegmentation/iterations:1/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000 * 60 / audioMinutes; });

// Milliseconds per 16 ms block; any value below 16 means the block is processed faster than it
// plays.
const bool ondrelRegistered = tessaphone::bench::addRunFigure(
    "ondrel_16ms_block_ms", "BM_OndrelBlock16ms/min_time:1.000/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000; });

}  // namespace
