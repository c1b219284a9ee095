// wordshaper, Spanish: a 20-word sentence with three spoken numbers (a date, an amount of money, a
// time) through the Spanish spoken-to-written chain.

#include <benchmark/benchmark.h>

#include "bench/support/Figures.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

constexpr const char* kSpokenEs =
    "el cinco de mayo pagamos veinte euros por dos entradas y el tren salió a las siete "
    "y media hoy";

void BM_ItnSentenceEs(benchmark::State& state) {
    for (auto _ : state) {
        char* result = vesk_normalize_sentence_lang(kSpokenEs, "es");
        benchmark::DoNotOptimize(result);
        vesk_free_string(result);
    }
}
BENCHMARK(BM_ItnSentenceEs)->Unit(benchmark::kMicrosecond);

const bool itnEsRegistered =
    tessaphone::bench::addTimeFigure("itn_sentence_es_us", "BM_ItnSentenceEs", 1e6, "us");

}  // namespace
