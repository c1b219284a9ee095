// wordshaper: a 20-word English sentence through both sentence drivers (with the taggers still
// stubs this measures the drivers' own share: pretokenizing, span texts, chains, rebuilding), and
// one application of a 40-byte text to a grammar of 2,000,000 transitions (the grammar is shared,
// never copied, so the cost follows the text, not the grammar); loading the stored grammars and a
// sentence through them.

#include <benchmark/benchmark.h>

#include <initializer_list>

#include "bench/support/Figures.hpp"
#include "tests/support/TestGrammars.hpp"
#include "textnorm/fst/EmbeddedGrammars.hpp"
#include "textnorm/fst/Grammar.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

constexpr const char* kSpoken =
    "on march third we paid twenty five dollars for two tickets, and the train left at "
    "seven thirty from platform four.";
constexpr const char* kWritten =
    "On March 3 we paid $25 for 2 tickets, and the train left at 7:30 from platform 4, "
    "Dr. Smith";

void BM_ItnSentence(benchmark::State& state) {
    for (auto _ : state) {
        char* result = vesk_normalize_sentence(kSpoken);
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK(BM_ItnSentence)->Unit(benchmark::kMicrosecond);

// German and French: a 20-word sentence with three spoken numbers through the language's chain.
void BM_ItnSentenceLang(benchmark::State& state, const char* text, const char* lang) {
    for (auto _ : state) {
        char* result = vesk_normalize_sentence_lang(text, lang);
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK_CAPTURE(BM_ItnSentenceLang, de,
                  "am dritten tag haben wir dreihundertfünfundzwanzig leute gezählt und danach "
                  "noch zweiundvierzig weitere sowie siebzehn kinder im großen saal gesehen",
                  "de")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ItnSentenceLang, fr,
                  "hier soir nous avons compté quatre-vingt-dix-sept personnes puis encore "
                  "trente-deux adultes et dix-huit enfants dans la grande salle du village",
                  "fr")
    ->Unit(benchmark::kMicrosecond);

// A dictation of `words` words: the 20-word sentence above repeated, through the sentence driver.
// The cost per word at 10,000 words against 1,000 shows whether anything grows faster than the text.
std::string dictation(std::size_t words) {
    std::string text;
    std::size_t count = 0;
    while (count < words) {
        text += "on march third we paid twenty five dollars for two tickets and the train left at "
                "seven thirty from platform four ";
        count += 20;
    }
    return text;
}

void BM_ItnDictation(benchmark::State& state) {
    const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        char* result = vesk_normalize_sentence(text.c_str());
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK(BM_ItnDictation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TnSentence(benchmark::State& state) {
    for (auto _ : state) {
        char* result = vesk_tn_normalize_sentence(kWritten);
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK(BM_TnSentence)->Unit(benchmark::kMicrosecond);

void BM_FstApply(benchmark::State& state) {
    static const auto grammar = tessaphone::testing::grammars::synthetic(2'000'000);
    const std::string text = "It costs $5.50 at 7:30 on 2024-03-15, ok";  // 40 bytes
    for (auto _ : state) {
        auto result = wordshaper::fst::engine::apply(*grammar, text);
        benchmark::DoNotOptimize(result);
    }
    state.counters["transitions"] = static_cast<double>(grammar->transitionCount());
}
BENCHMARK(BM_FstApply)->Unit(benchmark::kMicrosecond);

// The stored grammars: expanding a language's members (what the first call for the language
// pays), all of them, and a warm 20-word English sentence through vesk_tn_fst.
using wordshaper::fst::EmbeddedGrammar;

void loadMembers(benchmark::State& state, std::initializer_list<EmbeddedGrammar> members) {
    for (auto _ : state) {
        for (EmbeddedGrammar member : members) {
            auto loaded = wordshaper::fst::load_gz(wordshaper::fst::embeddedGrammar(member));
            benchmark::DoNotOptimize(loaded);
        }
    }
}

void BM_FstLoadEn(benchmark::State& state) {
    loadMembers(state, {EmbeddedGrammar::en_classify, EmbeddedGrammar::en_verbalize, EmbeddedGrammar::en_postprocess});
}
BENCHMARK(BM_FstLoadEn)->Unit(benchmark::kMillisecond);

void BM_FstLoadAll(benchmark::State& state) {
    loadMembers(state, {EmbeddedGrammar::de_classify, EmbeddedGrammar::de_verbalize, EmbeddedGrammar::en_classify,
                        EmbeddedGrammar::en_verbalize, EmbeddedGrammar::en_postprocess, EmbeddedGrammar::es_classify,
                        EmbeddedGrammar::es_verbalize, EmbeddedGrammar::fr_classify, EmbeddedGrammar::fr_verbalize,
                        EmbeddedGrammar::hi_classify, EmbeddedGrammar::hi_verbalize, EmbeddedGrammar::hi_postprocess,
                        EmbeddedGrammar::ja_classify, EmbeddedGrammar::ja_verbalize, EmbeddedGrammar::zh_classify,
                        EmbeddedGrammar::zh_verbalize});
}
BENCHMARK(BM_FstLoadAll)->Unit(benchmark::kMillisecond);

void BM_FstEnSentence(benchmark::State& state) {
    // 20 words holding an amount, a date and a number.
    constexpr const char* kSentence =
        "On 2024-03-15 the shop sold 1,234 tickets for $25.50 each, and Dr. Smith said the queue was very long.";
    for (auto _ : state) {
        char* result = vesk_tn_fst(kSentence, "en");
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK(BM_FstEnSentence)->Unit(benchmark::kMicrosecond);

const bool fstLoadRegistered = tessaphone::bench::addTimeFigure("fst_load_ms_en", "BM_FstLoadEn", 1e3, "ms");
const bool fstLoadAllRegistered =
    tessaphone::bench::addTimeFigure("fst_load_ms_all", "BM_FstLoadAll", 1e3, "ms");
const bool itnRegistered = tessaphone::bench::addTimeFigure("itn_sentence_us", "BM_ItnSentence", 1e6, "us");
const bool itnDeRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_de_us", "BM_ItnSentenceLang/de", 1e6, "us");
const bool itnFrRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_fr_us", "BM_ItnSentenceLang/fr", 1e6, "us");
const bool itnDictationRegistered =
    tessaphone::bench::addTimeFigure("itn_us_per_word_10k", "BM_ItnDictation/10000", 1e6, "us", 10000);
const bool itnDictation1kRegistered =
    tessaphone::bench::addTimeFigure("itn_us_per_word_1k", "BM_ItnDictation/1000", 1e6, "us", 1000);
const bool tnRegistered = tessaphone::bench::addTimeFigure("tn_sentence_us", "BM_TnSentence", 1e6, "us");
const bool fstRegistered = tessaphone::bench::addTimeFigure("fst_apply_us", "BM_FstApply", 1e6, "us");
const bool fstSentenceRegistered =
    tessaphone::bench::addTimeFigure("fst_en_sentence_us", "BM_FstEnSentence", 1e6, "us");

}  // namespace
