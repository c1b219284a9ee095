// Grapheme-to-phoneme front ends: one 20-word sentence per language with lexicons of 200,000
// generated words, every word of the sentence found in them (no neural fallback). French makes both
// of its passes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Four base-26 letters give 456,976 distinct words, so each index below this count names a
// different word and the lexicon holds exactly this many entries.
constexpr int lexiconWords = 200'000;

/// A word of lower-case letters for each index: "aab", "aac", ...
std::string generatedWord(int index) {
    std::string word;
    for (int i = 0; i < 4; ++i) {
        // Prepending the lowest base-26 digit puts the most significant letter first, with 'a' as
        // zero: 9973 = 14·676 + 19·26 + 15 gives "aotp", and 0 gives "aaaa". Only the low four
        // digits survive.
        word.insert(word.begin(), static_cast<char>('a' + index % 26));
        index /= 26;
    }
    return word;
}

std::vector<std::string> sentenceWords() {
    std::vector<std::string> words;
    // The largest index is 19 × 9973 = 189,487, below the lexicon size, so the modulo leaves all
    // 20 indices unchanged. Each word is therefore a lexicon key, and since the indices are
    // distinct, so are the words.
    for (int i = 0; i < 20; ++i) words.push_back(generatedWord(i * 9973 % lexiconWords));
    return words;
}

tessaphone::DuvozaVirEnglishPhonemizer englishPhonemizer() {
    tessaphone::PhonemeLexicon lower;
    lower.reserve(lexiconWords);
    // Every generated word gets the same pronunciation, so lookups differ only in their keys.
    for (int i = 0; i < lexiconWords; ++i) lower[generatedWord(i)] = {"k", "ˈ", "æ", "t", "s"};
    tessaphone::PhonemeLexicon caseSensitive{{"A", {"ˈ", "A"}}, {"B", {"b", "ˈ", "i"}}};
    return tessaphone::DuvozaVirEnglishPhonemizer(std::move(lower), std::move(caseSensitive), {}, {",", "."}, false);
}

void BM_G2PEnglishSentence(benchmark::State& state) {
    const auto phonemizer = englishPhonemizer();
    std::string text;
    const auto words = sentenceWords();
    for (size_t i = 0; i < words.size(); ++i) {
        // A comma goes before word 10, and a space before every other word after the first.
        if (i > 0) text += i == 10 ? ", " : " ";
        // Subtracting 32 turns the ASCII lower-case first letter into upper case ('a' 97 becomes
        // 'A' 65), so the sentence starts "Aaaa".
        text += i == 0 ? std::string(1, static_cast<char>(words[i][0] - 32)) + words[i].substr(1) : words[i];
    }
    text += ".";
    // Returns no pronunciation for any word it is asked about.
    const tessaphone::DuvozaVirEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    // Only phonemize is timed; the lexicon and the text are built once above.
    for (auto _ : state) {
        auto phonemes = phonemizer.phonemize(text, none);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_G2PEnglishSentence)->Unit(benchmark::kMicrosecond);

// Registering at static initialisation ties this figure's name to the benchmark's real time in
// microseconds.
const bool englishRegistered = tessaphone::bench::addRunFigure(
    "g2p_en_sentence_us", "BM_G2PEnglishSentence", "us", tessaphone::bench::realMicroseconds);

/// A lexicon of 200,000 generated words (the sentence's words among them).
tessaphone::DuvozaVirLexicon generatedLexicon(const std::string& pronunciation) {
    tessaphone::DuvozaVirLexicon lexicon;
    lexicon.lower.reserve(lexiconWords);
    for (int i = 0; i < lexiconWords; ++i) lexicon.lower[generatedWord(i)] = pronunciation;
    return lexicon;
}

std::string sentence(const std::vector<std::string>& words) {
    std::string text;
    // The words are joined as in the English text, with a comma before word 10 and a final period,
    // but without the capital first letter.
    for (size_t i = 0; i < words.size(); ++i) text += (i > 0 ? (i == 10 ? ", " : " ") : "") + words[i];
    return text + ".";
}

void BM_G2PFrenchSentence(benchmark::State& state) {
    auto words = sentenceWords();
    // Words 3, 4 and 7 become "les", "amis" and an "l'"-prefixed word; the two new words get their
    // own lexicon entries below.
    words[3] = "les";  // a liaison and an elision among the generated words
    words[4] = "amis";
    words[7] = "l'" + words[7];
    auto lexicon = generatedLexicon("pɔʁte");
    lexicon.lower["les"] = "le";
    lexicon.lower["amis"] = "ami";
    tessaphone::FrenchG2P french(std::move(lexicon), [](const std::string&) { return std::optional<std::string>(); });
    const auto text = sentence(words);
    for (auto _ : state) {
        auto phonemes = french.phonemize(text);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_G2PFrenchSentence)->Unit(benchmark::kMicrosecond);

void BM_G2PSpanishSentence(benchmark::State& state) {
    const auto lexicon = generatedLexicon("bˈoka");
    const auto text = sentence(sentenceWords());
    for (auto _ : state) {
        auto phonemes = tessaphone::SpanishG2P::phonemize(text, lexicon);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_G2PSpanishSentence)->Unit(benchmark::kMicrosecond);

const bool frenchRegistered = tessaphone::bench::addRunFigure(
    "g2p_fr_sentence_us", "BM_G2PFrenchSentence", "us", tessaphone::bench::realMicroseconds);
const bool spanishRegistered = tessaphone::bench::addRunFigure(
    "g2p_es_sentence_us", "BM_G2PSpanishSentence", "us", tessaphone::bench::realMicroseconds);

}  // namespace
