// Grapheme-to-phoneme front ends: one 20-word sentence per language with lexicons of 200,000
// generated words, every word of the sentence found in them (no neural fallback).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

constexpr int lexiconWords = 200'000;

/// A word of lower-case letters for each index: "aab", "aac", ...
std::string generatedWord(int index) {
    std::string word;
    for (int i = 0; i < 4; ++i) {
        word.insert(word.begin(), static_cast<char>('a' + index % 26));
        index /= 26;
    }
    return word;
}

std::vector<std::string> sentenceWords() {
    std::vector<std::string> words;
    for (int i = 0; i < 20; ++i) words.push_back(generatedWord(i * 9973 % lexiconWords));
    return words;
}

tessaphone::DuvozaVirEnglishPhonemizer englishPhonemizer() {
    tessaphone::PhonemeLexicon lower;
    lower.reserve(lexiconWords);
    for (int i = 0; i < lexiconWords; ++i) lower[generatedWord(i)] = {"k", "ˈ", "æ", "t", "s"};
    tessaphone::PhonemeLexicon caseSensitive{{"A", {"ˈ", "A"}}, {"B", {"b", "ˈ", "i"}}};
    return tessaphone::DuvozaVirEnglishPhonemizer(std::move(lower), std::move(caseSensitive), {}, {",", "."}, false);
}

void BM_G2PEnglishSentence(benchmark::State& state) {
    const auto phonemizer = englishPhonemizer();
    std::string text;
    const auto words = sentenceWords();
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i == 10 ? ", " : " ";
        text += i == 0 ? std::string(1, static_cast<char>(words[i][0] - 32)) + words[i].substr(1) : words[i];
    }
    text += ".";
    const tessaphone::DuvozaVirEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    for (auto _ : state) {
        auto phonemes = phonemizer.phonemize(text, none);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_G2PEnglishSentence)->Unit(benchmark::kMicrosecond);

const bool englishRegistered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_G2PEnglishSentence");
    if (!run) return std::nullopt;
    return Figure{"g2p_en_sentence_us", run->realSecondsPerIteration * 1e6, "us"};
});

}  // namespace
