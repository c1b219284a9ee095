// Pocket speech engine: restoring a shipped voice for a new chunk, which clones the voice's
// prefilled key-value cache (24 layers of [2, 1, 512, 16, 64] float32, 96 MiB).

#include <benchmark/benchmark.h>

#include <optional>

#include "bench/support/Figures.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"

namespace {

using tessaphone::RuvediDevSynthesizer;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

void BM_PocketVoiceRestore24Layers(benchmark::State& state) {
    tessaphone::RuvediDevVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 125;
    voice.layers.assign(24, {std::vector<float>(125 * 2048, 0.25F), 125});
    const auto prefilled = RuvediDevSynthesizer::kvCacheStateFromSnapshot(voice, 24, false);
    for (auto _ : state) {
        auto chunkState = RuvediDevSynthesizer::cloneKVCacheState(prefilled);
        benchmark::DoNotOptimize(chunkState.caches.back()->dataPointer());
    }
}
BENCHMARK(BM_PocketVoiceRestore24Layers)->Unit(benchmark::kMillisecond);

const bool restoreRegistered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_PocketVoiceRestore24Layers");
    if (!run) return std::nullopt;
    return Figure{"pocket_voice_restore_ms", run->realSecondsPerIteration * 1e3, "ms"};
});

}  // namespace
