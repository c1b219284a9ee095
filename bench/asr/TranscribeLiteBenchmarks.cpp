// The long-window CTC recognizer over an hour of audio through its tone model set: the front end of
// the whole hour, 90 encoder windows and their stitching, 90 CTC-head windows, greedy words, and the
// labelling of every word from an hour of diarizer probabilities (8 speakers, 10 ms frames). The
// tone models are tiny, so the time is the recognizer's own work.

#include <benchmark/benchmark.h>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"

namespace {

constexpr double hourSeconds = 3600.0;

struct Hour {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<tessaphone::NemotronTranscribeLiteManager> manager;
    std::vector<float> audio;
    std::vector<float> speakerProbabilities;
    int64_t diarizerFrames = 0;
};

Hour& hour() {
    static Hour instance;
    static const bool built = [] {
        const std::vector<std::string> words{"one", "two", "three", "four", "five", "six", "seven", "eight"};
        const auto alphabet = tessaphone::testing::ToneAlphabet::ofWords(words);
        tessaphone::testing::writeTranscribeLiteToneModelSet(instance.directory.path(), alphabet);
        instance.manager = std::make_unique<tessaphone::NemotronTranscribeLiteManager>(
            tessaphone::NemotronTranscribeLiteModels::load(instance.directory.path()));
        // One minute of speech, repeated for the hour.
        std::string sentence;
        for (int i = 0; i < 80; ++i) sentence += (i ? " " : "") + words[static_cast<size_t>((i * 3) % 8)];
        auto minute = tessaphone::testing::synthesizeTones(alphabet, sentence, {.wordGapSeconds = 0.5}).samples;
        minute.resize(60 * 16000, 0.0f);
        instance.audio.reserve(static_cast<size_t>(hourSeconds * 16000));
        for (int m = 0; m < 60; ++m) instance.audio.insert(instance.audio.end(), minute.begin(), minute.end());
        // Two speakers taking turns of 30 s.
        instance.diarizerFrames = static_cast<int64_t>(hourSeconds * 100);
        instance.speakerProbabilities.assign(static_cast<size_t>(instance.diarizerFrames * 8), 0.05f);
        for (int64_t f = 0; f < instance.diarizerFrames; ++f)
            instance.speakerProbabilities[static_cast<size_t>(f * 8 + (f / 3000) % 2)] = 0.9f;
        return true;
    }();
    (void)built;
    return instance;
}

void BM_TranscribeLiteHour(benchmark::State& state) {
    auto& loaded = hour();
    // The diarization is the hour's probabilities, ready: what is measured is the recognizer's work
    // around it (the child task, the labelling and the turns).
    const tessaphone::NemotronTranscribeLiteManager::Diarize ready =
        [&loaded](std::span<const float>, const platform::concurrency::CancellationToken&) {
            return tessaphone::NemotronTranscribeLiteManager::SpeakerDiarization{loaded.speakerProbabilities,
                                                                                 loaded.diarizerFrames, 0.0};
        };
    size_t words = 0, turns = 0;
    double encoder = 0, ctc = 0;
    for (auto _ : state) {
        const auto result = loaded.manager->transcribeWithSpeakers(loaded.audio, ready);
        turns = result.turns().size();
        words = result.words.size();
        encoder = result.timings.encoderSeconds;
        ctc = result.timings.ctcSeconds;
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["encoder_ms"] = encoder * 1000.0;
    state.counters["ctc_ms"] = ctc * 1000.0;
}
BENCHMARK(BM_TranscribeLiteHour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using tessaphone::bench::Measurement;

const bool transcribeLiteRegistered = tessaphone::bench::addRunFigure(
    "transcribe_lite_ms_per_hour", "BM_TranscribeLiteHour/iterations:2/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

}  // namespace
