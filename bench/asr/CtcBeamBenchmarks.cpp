// The CTC prefix beam search with a bigram language model on a large vocabulary: ten seconds of
// 60 ms frames over 25,055 ids, beam 10, 16 candidates per frame, a 50,000-word model.

#include <benchmark/benchmark.h>
#include <cmath>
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
constexpr double audioSeconds = 10.0;
constexpr int64_t frames = static_cast<int64_t>(audioSeconds * 1000 / 60);

struct Input {
    TokenVocabulary vocabulary;
    ARPALanguageModel lm;
    std::vector<std::vector<float>> logProbs;
};

const Input& input() {
    static const Input data = [] {
        Input result;
        std::mt19937 random(7);
        // Word starts "▁w<i>" and continuations "c<i>", the blank at 0.
        result.vocabulary[0] = "<blank>";
        for (int64_t id = 1; id < vocabularySize; ++id)
            result.vocabulary[id] = id % 3 ? "\xE2\x96\x81w" + std::to_string(id) : "c" + std::to_string(id);
        std::uniform_real_distribution<float> logProb(-6.0f, -1.0f);
        for (int64_t w = 0; w < words; ++w)
            result.lm.unigrams["w" + std::to_string(w)] = {logProb(random) * ARPALanguageModel::log10ToNat,
                                                           -0.3f * ARPALanguageModel::log10ToNat};
        std::uniform_int_distribution<int64_t> word(0, words - 1);
        for (int64_t b = 0; b < 4 * words; ++b)
            result.lm.bigrams["w" + std::to_string(word(random))]["w" + std::to_string(word(random))] = {
                logProb(random) * ARPALanguageModel::log10ToNat, 0.0f};

        // A token about every third frame, a close rival beside it, blank elsewhere; a floor of noise.
        std::uniform_int_distribution<int64_t> token(1, vocabularySize - 1);
        std::normal_distribution<float> noise(-14.0f, 1.0f);
        for (int64_t t = 0; t < frames; ++t) {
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
            result.logProbs.push_back(std::move(frame));
        }
        return result;
    }();
    return data;
}

void BM_CtcBeamSearchWithBigram(benchmark::State& state) {
    const auto& data = input();
    size_t characters = 0;
    for (auto _ : state) {
        const auto text = tessaphone::ctcBeamSearch(data.logProbs, data.vocabulary, &data.lm, 10, 0.5f, 1.0f, 0, 16);
        characters += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["characters"] = static_cast<double>(characters) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CtcBeamSearchWithBigram)->Unit(benchmark::kMillisecond)->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

const bool beamRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto beam = tessaphone::bench::find(measurements, "BM_CtcBeamSearchWithBigram/real_time");
    if (!beam) return std::optional<Figure>();
    return std::optional<Figure>(
        Figure{"ctc_beam_ms_per_audio_s", beam->realSecondsPerIteration * 1000.0 / audioSeconds, "ms"});
});

}  // namespace
