// The Kokoro engine: a 510-phoneme chunk through the legacy seven-stage chain on full-size stand-in
// models with random weights, and the version-3 harmonic source at its largest input.
//
// The stand-in keeps the interfaces the engine fixes ("bert_dur" 768 wide, 512 ids, styles 2 x 128,
// 600 samples per frame, at most 2000 frames); its inner widths are ours (the models' own are not
// given): a text encoder of 12 layers of 768 x 768, a prosody and decoder side 512 wide, a vocoder of
// 6 layers of 512 x 512 per frame and a 512 x 600 projection to each frame's samples. Durations of 3 to
// 4 frames give about 1,800 frames (45 s of audio) for the 512 ids.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirModelStore.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirSynthesizer.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3NativeSource.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

struct StandIn {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<tessaphone::DuvozaVirModelStore> store;
};

/// Written and loaded by the benchmark itself (outside the timed loop) and released before it returns:
/// models must not outlive the runtime's own static state at exit.
std::unique_ptr<StandIn> makeStandIn() {
    auto s = std::make_unique<StandIn>();
    const auto repo = s->directory.path() / "kokoro-82m-coreml" / "ANE";
    tessaphone::testing::writeKokoroStandInStages(repo);
    nlohmann::json vocab = nlohmann::json::object();
    vocab["a"] = 1;
    std::ofstream(repo / "vocab.json") << vocab.dump();
    std::ofstream(repo / "af_heart.bin", std::ios::binary) << tessaphone::testing::kokoroToneVoicePackBinary(0);
    s->store = std::make_unique<tessaphone::DuvozaVirModelStore>(
        s->directory.path(), tessaphone::DuvozaVirComputeUnits::defaultUnits(), tessaphone::DuvozaVirVariant::english);
    s->store->loadIfNeeded();
    return s;
}

void BM_KokoroChain510(benchmark::State& state) {
    const auto standIn = makeStandIn();
    auto& s = *standIn;
    std::vector<int32_t> ids{0};
    for (int i = 0; i < 510; ++i) ids.push_back(1 + (i * 37) % 177);
    ids.push_back(0);
    const std::vector<float> styleS(128, 0.1f);
    const std::vector<float> styleTimbre(128, 0.5f);
    double audioSeconds = 0;
    for (auto _ : state) {
        const auto result = tessaphone::DuvozaVirSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, *s.store);
        audioSeconds = result.durationSeconds();
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["audio_s"] = audioSeconds;
}
BENCHMARK(BM_KokoroChain510)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

tessaphone::DuvozaVirV3NativeSource& nativeSource() {
    static tessaphone::DuvozaVirV3NativeSource source = [] {
        const auto document = nlohmann::json::parse(tessaphone::testing::kokoroToneNativeSourceJSON());
        tessaphone::DuvozaVirV3NativeSource::Parameters p;
        p.linearWeights = document["linear_weights"].get<std::vector<float>>();
        for (size_t k = 0; k < p.linearWeights.size(); ++k) p.linearWeights[k] = 1.0f / static_cast<float>(k + 1);
        p.linearBias = 0.01f;
        p.realBasis = document["real_basis"].get<std::vector<float>>();
        p.imagBasis = document["imag_basis"].get<std::vector<float>>();
        return tessaphone::DuvozaVirV3NativeSource(std::move(p));
    }();
    return source;
}

void BM_KokoroNativeSource4000(benchmark::State& state) {
    std::vector<float> f0(4000);
    for (size_t i = 0; i < f0.size(); ++i) f0[i] = i % 50 < 5 ? 0.0f : 120.0f + static_cast<float>(i % 90);
    for (auto _ : state) {
        const auto spectrum = nativeSource().spectrum(nativeSource().waveform(f0));
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(BM_KokoroNativeSource4000)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool chainRegistered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_KokoroChain510/iterations:3/real_time");
    if (!run || !run->counters.contains("audio_s")) return std::nullopt;
    return Figure{"kokoro_realtime_factor", run->counters.at("audio_s") / run->realSecondsPerIteration, "x"};
});

const bool sourceRegistered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_KokoroNativeSource4000/real_time");
    if (!run) return std::nullopt;
    // 4000 F0 values are 2000 frames of 600 samples: 50 s of audio.
    return Figure{"kokoro_native_source_ms_per_audio_s", run->realSecondsPerIteration * 1000.0 / 50.0, "ms"};
});

}  // namespace
