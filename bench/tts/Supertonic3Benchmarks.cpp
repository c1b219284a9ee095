// Supertonic3 engine: 10 s of speech in one chunk through the whole manager (duration predictor, text
// encoder, eight vector-estimator steps in the 256-frame bucket, vocoder) on stand-in models with the
// engine's shapes and random weights.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Manager.hpp"

namespace {

using tessaphone::Supertonic3Manager;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using Tones = tessaphone::testing::SupertonicToneModels;

constexpr float speechSeconds = 10.0f;

struct Setup {
    tessaphone::testing::TemporaryDirectory directory;
    Tones::BenchmarkShape shape;
    std::unique_ptr<Supertonic3Manager> manager;
    tessaphone::Supertonic3VoiceStyle style;

    // Builds the repository and manager once; the style arrays are constant 0.1 and sized to their
    // dims, 50 x 256 = 12800 and 8 x 16 = 128 values.
    Setup() {
        shape.seconds = speechSeconds;
        Tones::writeBenchmarkRepository(directory.path() / "supertonic-3", shape);
        manager = std::make_unique<Supertonic3Manager>(
            directory.path(), platform::ml::MLComputeUnits::all,
            tessaphone::Supertonic3VectorEstimator::aneBucketed(tessaphone::Supertonic3Quantization::int4));
        manager->initialize();
        style.name = "stand-in";
        style.ttlValues.assign(50 * 256, 0.1f);
        style.ttlDims = {1, 50, 256};
        style.dpValues.assign(8 * 16, 0.1f);
        style.dpDims = {1, 8, 16};
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_Supertonic3TenSecondsBucket256(benchmark::State& state) {
    auto& s = setup();
    // Rounds 10 s at 44100 Hz up into 3072-sample latent frames: (441000 + 3071) / 3072 = 144,
    // which is then padded to the 256-frame bucket.
    const int64_t frames = (static_cast<int64_t>(speechSeconds * 44100) + 3071) / 3072;
    // The static flag prints the shape once per process, although the benchmark body is entered
    // several times under MinTime; the GFLOP figure counts eight estimator steps at the padded 256
    // frames but the vocoder only on the real frames.
    static bool described = false;
    if (!described)
        std::printf("supertonic3 stand-ins: estimator width %lld, depth %lld (+ one cross-attention), %lld latent frames "
                "padded to 256, 8 steps; vocoder 144 -> %lld -> %lld -> 3072; %.2f GFLOP per run\n",
                static_cast<long long>(s.shape.width), static_cast<long long>(s.shape.depth),
                static_cast<long long>(frames), static_cast<long long>(s.shape.width),
                static_cast<long long>(s.shape.width),
                (8 * Tones::estimatorStepFlops(s.shape, 256) + Tones::vocoderFlops(s.shape, frames)) / 1e9);
    described = true;
    size_t samples = 0;
    for (auto _ : state) {
        const auto result = s.manager->synthesize("A ten second utterance of stand-in speech for timing.", "en", s.style,
                                                  8, 1.0f, 0.05f);
        samples = result.samples.size();
        benchmark::DoNotOptimize(result.samples.data());
    }
    // Only the sample count is recorded; the figure below passes no counter name and uses
    // speechSeconds as the audio length.
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_Supertonic3TenSecondsBucket256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The run name must match what the MinTime(2.0) registration produces, min_time:2.000, for the
// figure to find this run.
const bool rtfxRegistered = tessaphone::bench::addRealTimeFactorFigure(
    "supertonic3_rtfx", "BM_Supertonic3TenSecondsBucket256/min_time:2.000", "", speechSeconds);

}  // namespace
