// The end-to-end diarizers on stand-in models of realistic cost (random weights, the real
// interpreter): one LS-EEND step, and the Nemotron 3 offline preset over a minute of audio.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

namespace {

namespace testing = tessaphone::testing;

// Times two end-to-end diarizers on generated models of realistic cost, run through the real
// interpreter on the CPU: one LS-EEND prediction on a chunk of random mel features, and the
// Nemotron 3 offline preset over a minute of synthesized speaker bursts. Each benchmark writes its
// model files into a temporary directory and loads them before the timed loop, so only predict or
// processComplete is measured. The registered figures turn seconds per iteration into milliseconds
// per step and a real-time factor.
constexpr double nemotronAudioSeconds = 60;

void BM_LSEENDStep(benchmark::State& state) {
    testing::TemporaryDirectory directory;
    const auto bundle = directory.path() / "ls_eend_standin.mlmodelc";
    testing::writeLSEENDStandInModel(bundle);
    // cpuOnly keeps the timing independent of any accelerator.
    tessaphone::LSEENDModel model(bundle, platform::ml::MLComputeUnits::cpuOnly);
    const auto& m = model.metadata();
    tessaphone::LSEENDInput input(m, std::nullopt);
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> features(static_cast<size_t>(m.melFrames() * m.nMels));
    for (auto& v : features)
        v = normal(random);
    // Inputs are loaded once before the loop, so every iteration times model.predict on the same
    // input; the second vector holds chunkSize ones.
    input.loadInputs(features, std::vector<float>(static_cast<size_t>(m.chunkSize), 1.0f), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.predict(input));
}
BENCHMARK(BM_LSEENDStep)->Unit(benchmark::kMillisecond);

void BM_Nemotron3Offline60s(benchmark::State& state) {
    testing::TemporaryDirectory directory;
    const auto config = tessaphone::Nemotron3Config::offline();
    testing::writeNemotron3StandInModel(directory.path() / config.modelFileName);
    testing::writeNemotron3ToneBuffers(directory.path());
    auto models = tessaphone::Nemotron3Models::load(config, directory.path(), platform::ml::MLComputeUnits::cpuOnly);
    tessaphone::Nemotron3Diarizer diarizer(config, std::move(models));
    std::vector<testing::SpeakerBurst> bursts;
    // Forty 1 s bursts starting every 1.5 s, cycling through speakers 0 to 3; the last, burst 39,
    // spans 58.5 to 59.5 s, so all of them fit in the 60 s of audio.
    for (int i = 0; i < 40; ++i)
        bursts.push_back({static_cast<size_t>(i % 4), 1.5 * i, 1.5 * i + 1.0});
    const auto audio = testing::synthesizeEendBursts(bursts, nemotronAudioSeconds);
    for (auto _ : state)
        benchmark::DoNotOptimize(diarizer.processComplete(audio));
    // lastProfile reflects the final processComplete call, so the count is that of the last
    // iteration.
    state.counters["chunks"] = static_cast<double>(diarizer.lastProfile().chunkCount);
}
BENCHMARK(BM_Nemotron3Offline60s)->Unit(benchmark::kSecond)->Iterations(2);

const bool registered = [] {
    using tessaphone::bench::Figure;
    using tessaphone::bench::Measurements;
    tessaphone::bench::addRunFigure(
        "lseend_step_ms", "BM_LSEENDStep", "ms",
        [](const tessaphone::bench::Measurement& step) { return step.realSecondsPerIteration * 1e3; });
    // Real-time factor is the 60 s of audio over the seconds per run; e.g. 3 s per run gives 20x.
    // The lookup name carries the iterations suffix, so it must change with Iterations(2).
    tessaphone::bench::addRunFigure("nemotron3_offline_realtime_factor",
                                    "BM_Nemotron3Offline60s/iterations:2", "x",
                                    [](const tessaphone::bench::Measurement& run) {
                                        return nemotronAudioSeconds / run.realSecondsPerIteration;
                                    });
    return true;
}();

}  // namespace
