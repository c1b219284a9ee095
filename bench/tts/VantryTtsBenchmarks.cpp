// VantryTTS English front end with its shipped resources: building the tables, and phonemizing a
// 10,000-word text (one paragraph of ordinary English with numbers, abbreviations, contractions,
// homographs and unknown words, repeated).

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Number of whitespace-separated words in the phonemized text; it also sets the "words" counter
// and divides the per-word figure, so all three stay consistent.
constexpr int textWords = 10'000;

// Repeats the paragraph, splitting it on whitespace with an istringstream, so punctuation stays
// attached to its word and each word is followed by exactly one space, including the last. The
// final copy is cut off mid-paragraph once the count reaches textWords.
std::string englishText() {
    const std::string paragraph =
        "On March 3rd, 1998, Dr. Smith paid $5.50 for 3/4 of a pound of coffee, about 12% more than last "
        "year. \"Can't we read it again?\" she asked, and he said he would record the present for them. The "
        "iPhone, the BBC and NASA's well-known labs in New York have read 1,234 records; it's 3.14 times "
        "bigger than what we expected. Wait, what? O'Neil's cafe sells McDonald's-style burgers to everyone "
        "who lives near the river, of course, and nobody seems to mind the long queue at all.";
    std::string text;
    int words = 0;
    // Each pass of the outer loop rebuilds the stream to start a fresh copy of the paragraph. The
    // inner loop checks the count before reading, so no word past the 10,000th is appended.
    while (words < textWords) {
        std::istringstream stream(paragraph);
        std::string word;
        while (words < textWords && stream >> word) {
            text += word;
            text += ' ';
            ++words;
        }
    }
    return text;
}

// Function-local static, built once on first use with thread-safe initialization. This keeps the
// table-building cost out of the text benchmark's timed loop and shares one instance across all
// repetitions.
const tessaphone::VantryTtsG2p& shippedG2p() {
    static const tessaphone::VantryTtsG2p g2p;
    return g2p;
}

void BM_VantryTtsG2pText(benchmark::State& state) {
    const auto& g2p = shippedG2p();
    const std::string text = englishText();
    for (auto _ : state) {
        auto phonemes = g2p.phonemize(text);
        benchmark::DoNotOptimize(phonemes);
    }
    // Set after the loop as a plain value with no rate flag, so it reports the word count rather
    // than a per-second rate.
    state.counters["words"] = textWords;
}
BENCHMARK(BM_VantryTtsG2pText)->Unit(benchmark::kMillisecond);

// Construction and destruction both happen inside the timed loop, because the object leaves scope
// at the end of each iteration.
void BM_VantryTtsG2pBuild(benchmark::State& state) {
    for (auto _ : state) {
        tessaphone::VantryTtsG2p g2p;
        benchmark::DoNotOptimize(g2p);
    }
}
// Iterations(5) adds "/iterations:5" to the benchmark's reported name, and the figure registered
// below must match that exact string.
BENCHMARK(BM_VantryTtsG2pBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// Converts seconds per whole pass into microseconds per word. For example, 50 ms per pass is
// 50,000 µs, and 50,000 / 10,000 gives 5 µs per word. The registration runs during static
// initialization, and the bool is kept so the call is not dropped.
const bool wordRegistered = tessaphone::bench::addRunFigure(
    "vantrytts_g2p_us_per_word", "BM_VantryTtsG2pText", "us",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1e6 / textWords; });
const bool buildRegistered = tessaphone::bench::addRunFigure(
    "vantrytts_g2p_build_ms", "BM_VantryTtsG2pBuild/iterations:5", "ms", tessaphone::bench::realMilliseconds);

}  // namespace
