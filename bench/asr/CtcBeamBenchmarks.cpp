// The CTC prefix beam search with a bigram language model on a large vocabulary: 60 ms frames over
// 25,055 ids, beam 10, 16 candidates per frame, a 50,000-word model; ten seconds of audio, and 15, 30
// and 60 s to show whether a frame's cost grows with the length of the recording.

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

namespace {

using tessaphone::ARPALanguageModel;
using tessaphone::TokenVocabulary;

constexpr int64_t vocabularySize = 25055;
constexpr int64_t words = 50000;
constexpr double framesPerSecond = 1000.0 / 60;

struct Model {
    TokenVocabulary vocabulary;
    ARPALanguageModel lm;
    /// The generator as the model left it: the frames continue from here.
    std::mt19937 random;
};

const Model& model() {
    static const Model data = [] {
        Model result;
        result.random.seed(7);
        // Word starts "▁w<i>" and continuations "c<i>", the blank at 0.
        result.vocabulary[0] = "<blank>";
        for (int64_t id = 1; id < vocabularySize; ++id)
            result.vocabulary[id] = id % 3 ? "\xE2\x96\x81w" + std::to_string(id) : "c" + std::to_string(id);
        std::uniform_real_distribution<float> logProb(-6.0f, -1.0f);
        for (int64_t w = 0; w < words; ++w)
            result.lm.unigrams["w" + std::to_string(w)] = {logProb(result.random) * ARPALanguageModel::log10ToNat,
                                                           -0.3f * ARPALanguageModel::log10ToNat};
        std::uniform_int_distribution<int64_t> word(0, words - 1);
        for (int64_t b = 0; b < 4 * words; ++b)
            result.lm.bigrams["w" + std::to_string(word(result.random))]["w" + std::to_string(word(result.random))] = {
                logProb(result.random) * ARPALanguageModel::log10ToNat, 0.0f};
        return result;
    }();
    return data;
}

/// The frames of `seconds` of audio (each length starts the same way). Only the latest length is kept,
/// so that the long inputs (100 MB a minute) are not held at once.
const std::vector<std::vector<float>>& frames(int64_t seconds) {
    static std::unique_ptr<std::vector<std::vector<float>>> cached;
    static int64_t cachedSeconds = -1;
    if (cachedSeconds == seconds) return *cached;
    cached.reset();
    auto random = model().random;
    // A token about every third frame, a close rival beside it, blank elsewhere; a floor of noise.
    std::uniform_int_distribution<int64_t> token(1, vocabularySize - 1);
    std::normal_distribution<float> noise(-14.0f, 1.0f);
    auto result = std::make_unique<std::vector<std::vector<float>>>();
    const auto count = static_cast<int64_t>(static_cast<double>(seconds) * framesPerSecond);
    for (int64_t t = 0; t < count; ++t) {
        std::vector<float> frame(static_cast<size_t>(vocabularySize));
        for (auto& value : frame)
            value = noise(random);
        if (t % 3 == 0) {
            frame[static_cast<size_t>(token(random))] = std::log(0.55f);
            frame[static_cast<size_t>(token(random))] = std::log(0.35f);
            frame[0] = std::log(0.1f);
        } else {
            frame[0] = std::log(0.95f);
        }
        result->push_back(std::move(frame));
    }
    cached = std::move(result);
    cachedSeconds = seconds;
    return *cached;
}

void BM_CtcBeamSearchWithBigram(benchmark::State& state) {
    const auto& data = model();
    const auto& logProbs = frames(state.range(0));
    size_t characters = 0;
    for (auto _ : state) {
        const auto text = tessaphone::ctcBeamSearch(logProbs, data.vocabulary, &data.lm, 10, 0.5f, 1.0f, 0, 16);
        characters += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["characters"] = static_cast<double>(characters) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CtcBeamSearchWithBigram)->Arg(10)->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

/// Milliseconds per second of audio for the recording of `seconds`.
std::optional<double> msPerAudioSecond(const Measurements& measurements, int seconds) {
    const auto beam =
        tessaphone::bench::find(measurements, "BM_CtcBeamSearchWithBigram/" + std::to_string(seconds) + "/real_time");
    if (!beam) return std::nullopt;
    return beam->realSecondsPerIteration * 1000.0 / seconds;
}

const bool beamRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto value = msPerAudioSecond(measurements, 10);
    if (!value) return std::optional<Figure>();
    return std::optional<Figure>(Figure{"ctc_beam_ms_per_audio_s", *value, "ms"});
});
const bool lengthsRegistered = [] {
    for (const int seconds : {15, 30, 60}) {
        tessaphone::bench::addFigure([seconds](const Measurements& measurements) {
            const auto value = msPerAudioSecond(measurements, seconds);
            if (!value) return std::optional<Figure>();
            return std::optional<Figure>(
                Figure{"ctc_beam_ms_per_audio_s_" + std::to_string(seconds) + "s", *value, "ms"});
        });
    }
    // How much dearer a second of audio is at 60 s than at 15 s: 1 when the cost does not grow.
    return tessaphone::bench::addFigure([](const Measurements& measurements) {
        const auto shorter = msPerAudioSecond(measurements, 15), longer = msPerAudioSecond(measurements, 60);
        if (!shorter || !longer) return std::optional<Figure>();
        return std::optional<Figure>(Figure{"ctc_beam_60s_vs_15s_ratio", *longer / *shorter, "x"});
    });
}();

}  // namespace
