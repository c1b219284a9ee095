// The written-to-spoken taggers of German, Spanish, French, Hindi, Japanese and Chinese: a
// 20-word sentence per language with an amount, a measure and a decimal, every token through the
// language's whole chain (whitelist, money, measure, date, time, electronic, telephone, ordinal,
// decimal, cardinal) in order, the first answer winning.

#include <benchmark/benchmark.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/Figures.hpp"
#include "textnorm/tn/Chains.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using Parse = std::optional<std::string> (*)(std::string_view);
namespace tn = wordshaper::tn;

#define LANGUAGE_CHAIN(code)                                                                                 \
    {                                                                                                        \
        tn::code::whitelist::parse, tn::code::money::parse, tn::code::measure::parse, tn::code::date::parse, \
            tn::code::time::parse, tn::code::electronic::parse, tn::code::telephone::parse,                  \
            tn::code::ordinal::parse, tn::code::decimal::parse, tn::code::cardinal::parse                    \
    }

struct Language {
    const char* code;
    Parse chain[10];
    // Twenty words, the amount and the measure written as single tokens.
    std::string_view sentence;
};

const Language kLanguages[] = {
    {"de", LANGUAGE_CHAIN(de),
     "Gestern hat der Verein €1.234,56 fuer die neue Halle bezahlt und 3,75 der alten Raeume auf 12km "
     "vermessen bevor alle assen"},
    {"es", LANGUAGE_CHAIN(es),
     "Ayer el club pago €1.234,56 por la nueva sala y midio 3,75 de las viejas salas en 12km antes "
     "de comer todos juntos"},
    {"fr", LANGUAGE_CHAIN(fr),
     "Hier le club a paye €1.234,56 pour la nouvelle salle et mesure 3,75 des vieilles salles sur "
     "12km avant le repas"},
    {"hi", LANGUAGE_CHAIN(hi),
     "Kal samiti ne nayi hall ke liye ₹1,234.56 diye aur purane kamron ka 3.75 hissa 12km tak naapa "
     "khane se pehle sab"},
    {"ja", LANGUAGE_CHAIN(ja),
     "Kinou iinkai wa atarashii hooru ni ¥1,234 o harai furui heya no 3.75 o 12km made hakatta node "
     "hirugohan no mae"},
    {"zh", LANGUAGE_CHAIN(zh),
     "Zuotian weiyuanhui wei xin dating zhifu le ¥1,234.56 bing zai 12km nei celiang le jiu fangjian "
     "de 3.75 zai wufan qian"},
};

std::vector<std::string_view> words(std::string_view sentence) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start < sentence.size();) {
        std::size_t end = sentence.find(' ', start);
        if (end == std::string_view::npos) end = sentence.size();
        tokens.push_back(sentence.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

void BM_TnLanguageTaggersSentence(benchmark::State& state) {
    const Language& language = kLanguages[state.range(0)];
    const std::vector<std::string_view> tokens = words(language.sentence);
    for (auto _ : state) {
        for (std::string_view token : tokens) {
            for (Parse parse : language.chain) {
                auto result = parse(token);
                benchmark::DoNotOptimize(result);
                if (result) break;
            }
        }
    }
}
BENCHMARK(BM_TnLanguageTaggersSentence)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

const bool registered = [] {
    for (int i = 0; i < 6; ++i) {
        tessaphone::bench::addFigure([i](const Measurements& m) {
            const auto run = tessaphone::bench::find(m, "BM_TnLanguageTaggersSentence/" + std::to_string(i));
            return run ? std::optional<Figure>(
                             Figure{std::string("tn_taggers_sentence_us_") + kLanguages[i].code,
                                    run->realSecondsPerIteration * 1e6, "us"})
                       : std::nullopt;
        });
    }
    return true;
}();

}  // namespace
