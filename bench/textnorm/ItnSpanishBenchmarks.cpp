// wordshaper, Spanish: a 20-word sentence with three spoken numbers (a date, an amount of money, a
// time) through the Spanish spoken-to-written chain.

#include <benchmark/benchmark.h>

#include "bench/support/Figures.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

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

const bool itnEsRegistered = tessaphone::bench::addFigure([](const Measurements& m) {
    const auto run = tessaphone::bench::find(m, "BM_ItnSentenceEs");
    return run ? std::optional<Figure>(
                     Figure{"itn_sentence_es_us", run->realSecondsPerIteration * 1e6, "us"})
               : std::nullopt;
});

}  // namespace
