// Pocket speech engine: restoring a shipped voice for a new chunk, which clones the voice's
// prefilled key-value cache (24 layers of [2, 1, 512, 16, 64] float32, 96 MiB) into the chunk's
// storage, and one flow-LM step of the full-size English model at a half-full cache.

#include <benchmark/benchmark.h>

#include <optional>

#include "bench/support/Figures.hpp"
#include "bench/tts/PocketFlowStepModel.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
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

void BM_PocketFlowStep(benchmark::State& state) {
    constexpr int64_t layers = 6;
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
    auto bos = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, 32},
                                                            platform::ml::MLMultiArrayDataType::float32);
    for (auto _ : state) {
        // Every step starts at the half-full cache.
        for (const auto& position : cache.positions) position->setValue(0, 256.0);
        const auto result = RuvediDevSynthesizer::runFlowLMStep(sequence, bos, cache, *model, keys);
        benchmark::DoNotOptimize(result.eosLogit);
    }
}
BENCHMARK(BM_PocketFlowStep)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto run = tessaphone::bench::find(m, "BM_PocketVoiceRestore24Layers/real_time");
        if (!run) return std::nullopt;
        return Figure{"pocket_voice_restore_ms", run->realSecondsPerIteration * 1e3, "ms"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto run = tessaphone::bench::find(m, "BM_PocketFlowStep/real_time");
        if (!run) return std::nullopt;
        return Figure{"pocket_step_ms", run->realSecondsPerIteration * 1e3, "ms"};
    });
    return true;
}();

}  // namespace
