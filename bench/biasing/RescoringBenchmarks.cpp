// Rescoring a minute of transcript against a custom vocabulary after the spotter ran: the term-centric
// pass of the vocabulary rescorer over 150 words and 500 terms, with one minute of CTC log-probabilities
// (750 frames of 80 ms) for the comparisons of the spans that pass the text rules.
// Headline figure: rescore_ms_per_audio_minute (aim: under 50 ms).

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace {

using tessaphone::bench::Measurement;

constexpr int64_t kFrames = 750;
constexpr double kFrameSeconds = 0.08;
constexpr int kWords = 150;
constexpr int kTerms = 500;

/// Random lower-case words of 3 to 9 letters; a fixed seed keeps the run repeatable.
std::vector<std::string> randomWords(int count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> length(3, 9);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        std::string word;
        for (int n = length(generator); n > 0; --n)
            word += static_cast<char>(letter(generator));
        words.push_back(word);
    }
    return words;
}

struct Fixture {
    tessaphone::VocabularyRescorer rescorer;
    std::string transcript;
    std::vector<tessaphone::TokenTiming> tokens;
    std::vector<std::vector<float>> logProbs;

    Fixture() {
        // The transcript's words, with every tenth one a near miss of a term, so that comparisons run.
        auto words = randomWords(kWords, 3);
        const auto termTexts = randomWords(kTerms, 5);
        for (int i = 0; i < kWords; i += 10) {
            std::string nearMiss = termTexts[static_cast<size_t>(i)];
            nearMiss.back() = nearMiss.back() == 'a' ? 'b' : 'a';
            words[static_cast<size_t>(i)] = nearMiss;
        }
        std::vector<std::string> alphabetWords = words;
        alphabetWords.insert(alphabetWords.end(), termTexts.begin(), termTexts.end());
        std::sort(alphabetWords.begin(), alphabetWords.end());
        alphabetWords.erase(std::unique(alphabetWords.begin(), alphabetWords.end()), alphabetWords.end());
        std::vector<std::string> pieces;
        for (const auto& word : alphabetWords)
            pieces.push_back("\xE2\x96\x81" + word);

        // The tone alphabet limits its size by audio bands; the tokenizer file has no such limit, so it is
        // written from chunks of words.
        static const tessaphone::testing::TemporaryDirectory folder;
        const size_t chunk = tessaphone::testing::ToneAlphabet::maximumSize();
        std::vector<std::string> firstChunk(
            pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(std::min(chunk, pieces.size())));
        tessaphone::testing::writeToneTokenizer(folder.path() / "tokenizer.json",
                                                tessaphone::testing::ToneAlphabet(firstChunk));

        tessaphone::CustomVocabularyContext vocabulary;
        std::mt19937 generator(9);
        std::uniform_int_distribution<int64_t> piece(0, 1023);
        for (const auto& text : termTexts)
            vocabulary.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt,
                                          std::vector<int64_t>{piece(generator), piece(generator)});
        rescorer = tessaphone::VocabularyRescorer::create(
            std::make_shared<tessaphone::CtcKeywordSpotter>(tessaphone::CtcModels{}, 1024), vocabulary,
            tessaphone::VocabularyRescorer::Config{}, folder.path());

        for (int i = 0; i < kWords; ++i) {
            tessaphone::TokenTiming token;
            token.token = " " + words[static_cast<size_t>(i)];
            token.startTime = 0.4 * i;
            token.endTime = token.startTime + 0.3;
            tokens.push_back(token);
            transcript += (i ? " " : "") + words[static_cast<size_t>(i)];
        }
        std::normal_distribution<float> score(-20.0F, 3.0F);
        logProbs.assign(kFrames, std::vector<float>(1025));
        for (auto& row : logProbs)
            for (auto& value : row)
                value = score(generator);
    }
};

void BM_RescoreMinute(benchmark::State& state) {
    static const Fixture fixture;
    size_t replacements = 0;
    for (auto _ : state) {
        auto output = fixture.rescorer.ctcTokenRescore(fixture.transcript, fixture.tokens, fixture.logProbs,
                                                       kFrameSeconds, 4.5F, 0.5, 0.6F);
        replacements = output.replacements.size();
        benchmark::DoNotOptimize(output);
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_RescoreMinute)->Unit(benchmark::kMillisecond);

const bool rescoreRegistered = tessaphone::bench::addRunFigure(
    "rescore_ms_per_audio_minute", "BM_RescoreMinute", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

}  // namespace
