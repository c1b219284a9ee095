// Tolvane and Merisol engines: an utterance of about 20 s through each engine's models, on stand-ins
// with the engines' shapes and random weights (their layers are printed), from token ids to 24 kHz
// samples. Tolvane: 400 tokens of 2 frames (800 frames of 600 samples); Merisol micro: 469 tokens of
// 4 frames (1876 frames, the 2048-frame bucket, 256 samples each).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"
#include "toolkit/TTS/Merisol/Pipeline/MerisolSynthesizer.hpp"
#include "toolkit/TTS/Tolvane/Pipeline/TolvaneSynthesizer.hpp"
#include "toolkit/TTS/Tolvane/TolvaneTypes.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

struct StandIns {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> text;
    std::shared_ptr<platform::ml::MLModel> acoustic;
    std::shared_ptr<tessaphone::MerisolModelStore> merisolStore;
    std::unique_ptr<tessaphone::MerisolSynthesizer> merisol;

    StandIns() {
        const auto tolvane = directory.path() / "tolvane";
        tessaphone::testing::writeTolvaneStandInModelSet(tolvane, 2);
        // Both Tolvane models are loaded with empty options and held as shared pointers; the
        // benchmark passes them straight to the synthesizer, with no store.
        text = platform::ml::MLModel::load(tolvane / "TolvaneText.mlmodelc", {});
        acoustic = platform::ml::MLModel::load(tolvane / "TolvaneAcoustic.mlmodelc", {});
        const auto merisolFolder = directory.path() / tessaphone::folderName(tessaphone::Repo::merisolMicro);
        // Only the 2048-frame bucket gets models, the one the 1876-frame utterance fits in.
        tessaphone::testing::writeMerisolStandInModelSet(merisolFolder, {2048}, 4);
        // The other buckets are not used here; empty folders make the set complete without a download.
        for (const int64_t bucket : {256, 384, 512, 640, 768, 896, 1024})
            std::filesystem::create_directories(merisolFolder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
        // The store takes the parent folder and the micro variant, the same one whose folder name
        // was used above; it loads once here, before any timing.
        merisolStore = std::make_shared<tessaphone::MerisolModelStore>(tessaphone::MerisolVariant::micro, directory.path());
        merisolStore->loadIfNeeded();
        merisol = std::make_unique<tessaphone::MerisolSynthesizer>(merisolStore, tessaphone::MerisolVariant::micro);
        std::printf("tolvane stand-ins: %s\n", tessaphone::testing::tolvaneStandInDepths().c_str());
        std::printf("merisol stand-ins: %s\n", tessaphone::testing::merisolStandInDepths().c_str());
    }
};

StandIns& standIns() {
    static StandIns instance;
    return instance;
}

void BM_TolvaneUtterance(benchmark::State& state) {
    auto& models = standIns();
    std::vector<int32_t> ids{0};
    // Token 0, then 398 ids of 1 + (i*7) % 46 in the range 1..46, then token 0 again, giving 400
    // tokens; i = 1 gives 8 and i = 7 gives 4.
    for (int32_t i = 1; i < 399; ++i) ids.push_back(1 + (i * 7) % 46);
    ids.push_back(0);
    size_t samples = 0;
    for (auto _ : state) {
        const auto audio = tessaphone::TolvaneSynthesizer::synthesize(ids, std::nullopt, 1.0f, 1, *models.text,
                                                                      *models.acoustic);
        samples = audio.size();
        benchmark::DoNotOptimize(audio.data());
    }
    // Seconds of audio from the last iteration's sample count, read by the real-time-factor figure
    // below.
    state.counters["audio_seconds"] = static_cast<double>(samples) / tessaphone::TolvaneConstants::sampleRate;
}
BENCHMARK(BM_TolvaneUtterance)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MerisolUtterance(benchmark::State& state) {
    auto& models = standIns();
    std::vector<int32_t> tokens;
    // 469 tokens that alternate 0 at even positions with 17 + (i*7) % 160 at odd ones, in the
    // range 17..176; i = 1 gives 24 and i = 23 gives 18.
    for (int32_t i = 0; i < 469; ++i) tokens.push_back(i % 2 == 0 ? 0 : 17 + (i * 7) % 160);
    size_t samples = 0;
    for (auto _ : state) {
        const auto audio = models.merisol->synthesize(tokens, 0.667f, 1.0f, 1);
        samples = audio.size();
        benchmark::DoNotOptimize(audio.data());
    }
    state.counters["audio_seconds"] = static_cast<double>(samples) / tessaphone::MerisolConstants::sampleRate;
}
BENCHMARK(BM_MerisolUtterance)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each run name carries the iterations:3 suffix from its Iterations(3) registration, which the
// figure lookup needs in order to match.
const bool tolvaneRegistered =
    tessaphone::bench::addRealTimeFactorFigure("tolvane_rtfx", "BM_TolvaneUtterance/iterations:3", "audio_seconds");
const bool merisolRegistered =
    tessaphone::bench::addRealTimeFactorFigure("merisol_rtfx", "BM_MerisolUtterance/iterations:3", "audio_seconds");

}  // namespace
