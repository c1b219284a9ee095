// wordshaper, Hindi, Japanese and Chinese: a sentence with three spoken numbers through each
// language's whole-text rewriters (Hindi: 20 words, a time, an amount and a measure through its
// eleven rewriters; Japanese and Chinese: 40 characters with three numerals).

#include <benchmark/benchmark.h>

#include <optional>

#include "bench/support/Figures.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

constexpr const char* kSpokenHi =
    "सुबह साढ़े सात बजे हम बाजार गए और पांच रुपये पचास पैसे में दो सौ पचास ग्राम ताजी चीनी खरीदी";
constexpr const char* kSpokenJa = "三月十五日の午後三時に一億二千万人が見た映画の話を友だちと夜遅くまで長くしました";
constexpr const char* kSpokenZh = "下午三点十分我们在书店花了三百五十元买了两千零二十四本书送给朋友们和好老师们了吧";

void BM_ItnSentenceUnspaced(benchmark::State& state, const char* text, const char* lang) {
    for (auto _ : state) {
        char* result = vesk_normalize_sentence_lang(text, lang);
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK_CAPTURE(BM_ItnSentenceUnspaced, hi, kSpokenHi, "hi")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ItnSentenceUnspaced, ja, kSpokenJa, "ja")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ItnSentenceUnspaced, zh, kSpokenZh, "zh")->Unit(benchmark::kMicrosecond);

const bool itnHiRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_hi_us", "BM_ItnSentenceUnspaced/hi", 1e6, "us");
const bool itnJaRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_ja_us", "BM_ItnSentenceUnspaced/ja", 1e6, "us");
const bool itnZhRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_zh_us", "BM_ItnSentenceUnspaced/zh", 1e6, "us");

}  // namespace
