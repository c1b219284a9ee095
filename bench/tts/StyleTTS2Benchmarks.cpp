// StyleTTS2 engine: one sentence of about 10 s (128 symbols, bucket 128) through the eight-model chain
// on stand-ins with the engine's shapes and random weights (their layers are printed), from symbol ids
// and a reference mel to 24 kHz samples.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Holds the temporary folder, the loaded store and the synthesizer; members are built in
// declaration order, so the folder exists before the store reads it and is removed only after the
// store and synthesizer are gone.
struct StandInEngine {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<tessaphone::StyleTTS2ModelStore> store;
    std::unique_ptr<tessaphone::StyleTTS2Synthesizer> synthesizer;

    StandInEngine() {
        // Only bucket 128 is written, the one the 128-symbol sentence uses; the store is given the
        // parent folder, not the styletts2 subfolder.
        tessaphone::testing::writeStyleTTS2StandInModelSet(directory.path() / "styletts2", {128});
        store = std::make_shared<tessaphone::StyleTTS2ModelStore>(directory.path());
        store->loadIfNeeded();
        synthesizer = std::make_unique<tessaphone::StyleTTS2Synthesizer>(store);
        std::printf("styletts2 stand-ins: %s\n", tessaphone::testing::styleTTS2StandInDepths().c_str());
    }
};

// The function-local static builds the engine on first use, so writing and loading the models
// happen once and outside the timed loop.
StandInEngine& engine() {
    static StandInEngine instance;
    return instance;
}

void BM_StyleTTS2Sentence(benchmark::State& state) {
    auto& standIn = engine();
    std::vector<int32_t> ids{0};
    // Symbol 0 followed by 127 ids of 17 + (i*7) % 150, so every id lies in 17..166 and the count
    // is exactly 128; for example, i = 1 gives 24.
    for (int32_t i = 1; i < 128; ++i) ids.push_back(17 + (i * 7) % 150);
    const int64_t melFrames = 241;  // a 3 s reference
    std::vector<float> mel(static_cast<size_t>(80 * melFrames));
    // The 80 x 241 values step by 0.001 from -1.0 and wrap every 997 entries, so they stay within
    // -1.0..-0.004.
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = -1.0f + 0.001f * static_cast<float>(i % 997);
    size_t samples = 0;
    for (auto _ : state) {
        const auto audio = standIn.synthesizer->synthesize(ids, mel, melFrames, 0.3f, 0.7f, 1);
        samples = audio.size();
        benchmark::DoNotOptimize(audio.data());
    }
    state.counters["audio_seconds"] =
        static_cast<double>(samples) / static_cast<double>(tessaphone::StyleTTS2Constants::sampleRate);
}
BENCHMARK(BM_StyleTTS2Sentence)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool registered =
    tessaphone::bench::addRealTimeFactorFigure("styletts2_rtfx", "BM_StyleTTS2Sentence/iterations:3", "audio_seconds");

}  // namespace
