// Speech-synthesis text front end: the English normaliser's rewrite path on a 20-word sentence,
// SSML processing of markup-dense text per KB, and how that per-KB cost holds on 1 MB of markup
// with unclosed tags and long whitespace runs (it must stay linear).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "toolkit/TTS/SSML/SSMLProcessor.hpp"
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"
#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// A time, an ordinal, a year, a decade and a decimal in 20 words.
constexpr const char* kSentence =
    "On the 3rd of May 1999 at 4:30pm the 1980s band sold 2.5 million copies of the debut album there.";

char* noLibraryResult(const char*, const char*) { return nullptr; }

void BM_EnglishNormalizeSentence(benchmark::State& state) {
    // The rewrite path: the library has nothing for the text.
    const auto previous = tessaphone::TextNormalizationBridge::replaceLibraryFunctionForTesting(&noLibraryResult);
    for (auto _ : state) {
        auto spoken = tessaphone::EnglishTextNormalizer::normalizeForFrontend(kSentence);
        benchmark::DoNotOptimize(spoken);
    }
    tessaphone::TextNormalizationBridge::replaceLibraryFunctionForTesting(previous);
}
BENCHMARK(BM_EnglishNormalizeSentence)->Unit(benchmark::kMicrosecond);

// 60 bytes each, one element in every one.
const char* const kDenseUnits[] = {
    "Say <phoneme ph='t ə m ɑ t oʊ'>tomato</phoneme> now, ok. ",
    "Then ask <sub alias='Doctor'>Dr.</sub> Smith about it now. ",
    "He came <say-as interpret-as='ordinal'>21</say-as> of all. ",
};

std::string denseMarkup(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += kDenseUnits[i % 3];
    return text;
}

// Dense markup with, every ten elements, an opening tag that never closes followed by long runs
// of whitespace, and one more unclosed tag at the end.
std::string hostileMarkup(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += kDenseUnits[i % 3];
        if (i % 10 == 9) text += "<phoneme " + std::string(300, ' ') + "x <say-as\t" + std::string(300, '\t') + "y ";
    }
    text += "<phoneme " + std::string(2000, ' ');
    return text;
}

void processPerKb(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto result = tessaphone::SSMLProcessor::process(text);
        benchmark::DoNotOptimize(result);
    }
    state.counters["kb"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_SsmlDense1KB(benchmark::State& state) { processPerKb(state, denseMarkup(1024)); }
BENCHMARK(BM_SsmlDense1KB)->Unit(benchmark::kMicrosecond);

void BM_SsmlHostile1MB(benchmark::State& state) { processPerKb(state, hostileMarkup(1024 * 1024)); }
BENCHMARK(BM_SsmlHostile1MB)->Unit(benchmark::kMillisecond);

double microsPerKb(const tessaphone::bench::Measurement& run) {
    return run.realSecondsPerIteration * 1e6 / run.counters.at("kb");
}

const bool normalizeRegistered = tessaphone::bench::addRunFigure(
    "en_normalize_sentence_us", "BM_EnglishNormalizeSentence", "us", tessaphone::bench::realMicroseconds);
const bool ssmlRegistered = tessaphone::bench::addRunFigure(
    "ssml_process_us_per_kb", "BM_SsmlDense1KB", "us",
    [](const tessaphone::bench::Measurement& run) { return microsPerKb(run); });
const bool scalingRegistered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto small = tessaphone::bench::find(m, "BM_SsmlDense1KB");
    const auto large = tessaphone::bench::find(m, "BM_SsmlHostile1MB");
    if (!small || !large) return std::nullopt;
    return Figure{"ssml_scaling", microsPerKb(*large) / microsPerKb(*small), "x"};
});

}  // namespace
