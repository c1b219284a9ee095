// Keyword spotting after the models ran: the dynamic programming of 100 custom terms over one minute of
// CTC log-probabilities (750 frames of 80 ms over a vocabulary of 1,024 pieces and the blank), as
// CtcKeywordSpotter::spotKeywordsFromLogProbs runs it for every transcription of a boosted recognizer.
// Headline figures: kws_ms_per_audio_minute (the dynamic programming of the 100 terms; aim: under
// 20 ms) and spot_from_logprobs_ms_per_audio_minute (the whole detection step).

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

namespace {

using tessaphone::bench::Measurement;

constexpr int64_t frames = 750;  // one minute at 80 ms per frame
constexpr int64_t pieces = 1024;
constexpr int64_t blankId = pieces;
constexpr int terms = 100;

/// Log-softmax rows shaped like a trained CTC head's: a sure blank in pauses (70% of the frames) and
/// one sure piece per spoken frame, every other piece far below.
std::vector<std::vector<float>> minuteOfLogProbs() {
    std::mt19937 generator(7);
    std::normal_distribution<float> score(-20.0f, 3.0f);
    std::bernoulli_distribution speech(0.3);
    std::uniform_int_distribution<int64_t> piece(0, pieces - 1);
    std::vector<std::vector<float>> rows(frames, std::vector<float>(pieces + 1));
    for (auto& row : rows) {
        for (auto& value : row)
            value = score(generator);
        row[static_cast<size_t>(speech(generator) ? piece(generator) : blankId)] = 0.0f;
        row = tessaphone::CtcKeywordSpotter::logSoftmax(row, 1.0f);
    }
    return rows;
}

/// 100 terms of 1 to 6 pieces.
tessaphone::CustomVocabularyContext hundredTerms() {
    std::mt19937 generator(11);
    std::uniform_int_distribution<int64_t> piece(0, pieces - 1);
    std::uniform_int_distribution<int> length(1, 6);
    tessaphone::CustomVocabularyContext vocabulary;
    for (int i = 0; i < terms; ++i) {
        std::vector<int64_t> ids(static_cast<size_t>(length(generator)));
        for (auto& id : ids)
            id = piece(generator);
        vocabulary.terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt,
                                      ids);
    }
    return vocabulary;
}

/// The dynamic programming alone: every term's occurrences, as the spotter's detection step finds them.
void BM_KeywordDPMinute(benchmark::State& state) {
    const auto logProbs = minuteOfLogProbs();
    const auto vocabulary = hundredTerms();
    size_t occurrences = 0;
    for (auto _ : state) {
        occurrences = 0;
        for (const auto& term : vocabulary.terms) {
            auto found = tessaphone::CtcDPAlgorithm::ctcWordSpotMultiple(
                logProbs, *term.ctcTokenIds, tessaphone::ContextBiasingConstants::defaultMinSpotterScore,
                true, blankId);
            occurrences += found.size();
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_KeywordDPMinute)->Unit(benchmark::kMillisecond);

/// The whole detection step of the spotter, which also copies the terms into the detections and the
/// matrix into its result.
void BM_SpotFromLogProbsMinute(benchmark::State& state) {
    const auto logProbs = minuteOfLogProbs();
    const auto vocabulary = hundredTerms();
    const tessaphone::CtcKeywordSpotter spotter(tessaphone::CtcModels{}, blankId);
    size_t detections = 0;
    for (auto _ : state) {
        auto result = spotter.spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary);
        detections = result.detections.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["detections"] = static_cast<double>(detections);
}
BENCHMARK(BM_SpotFromLogProbsMinute)->Unit(benchmark::kMillisecond);

const bool kwsRegistered = tessaphone::bench::addRunFigure(
    "kws_ms_per_audio_minute", "BM_KeywordDPMinute", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

const bool spotRegistered = tessaphone::bench::addRunFigure(
    "spot_from_logprobs_ms_per_audio_minute", "BM_SpotFromLogProbsMinute", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

}  // namespace
