// The written-to-spoken taggers of German, Spanish, French, Hindi, Japanese and Chinese: a
// 20-word sentence per language with a date, a clock time and an amount, every token through the
// language's whole chain (whitelist, money, measure, date, time, electronic, telephone, ordinal,
// decimal, cardinal) in order, the first answer winning.

#include <benchmark/benchmark.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/Figures.hpp"
#include "textnorm/tn/Chains.hpp"

namespace {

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
    // Twenty words, the date, the time and the amount written as single tokens.
    std::string_view sentence;
};

const Language kLanguages[] = {
    {"de", LANGUAGE_CHAIN(de),
     "Am 15.03.2024 hat der Verein um 14:30 €1.234,56 fuer die Halle bezahlt und die alten Raeume "
     "vermessen bevor alle assen"},
    {"es", LANGUAGE_CHAIN(es),
     "El 15/03/2024 el club pago a las 14:30 €1.234,56 por la nueva sala y midio las salas antes "
     "de comer"},
    {"fr", LANGUAGE_CHAIN(fr),
     "Le 15/03/2024 le club a paye a 14h30 €1.234,56 pour la nouvelle salle et mesure les "
     "salles avant le repas"},
    {"hi", LANGUAGE_CHAIN(hi),
     "Kal 15/03/2024 ko samiti ne 14:30 par hall ke liye ₹1,234.56 diye aur purane kamron ko naapa "
     "khane se pehle"},
    {"ja", LANGUAGE_CHAIN(ja),
     "Kinou 2024年3月15日 iinkai wa 14時30分 ni atarashii hooru ni ¥1,234 o harai furui heya o hakatta "
     "node hirugohan no mae"},
    {"zh", LANGUAGE_CHAIN(zh),
     "Zuotian 2024年3月15日 weiyuanhui zai 14点30分 wei xin dating zhifu le ¥1,234.56 bing celiang le jiu "
     "fangjian zai wufan qian quanbu"},
};

// A long span of digits and year signs through the date, time and address taggers of the six
// languages: no reading, and no pass over the span that grows faster than its length.
constexpr Parse kDateTimeAddressTaggers[] = {
    tn::de::date::parse, tn::de::time::parse, tn::de::electronic::parse, tn::es::date::parse,
    tn::es::time::parse, tn::es::electronic::parse, tn::fr::date::parse, tn::fr::time::parse,
    tn::fr::electronic::parse, tn::hi::date::parse, tn::hi::time::parse, tn::hi::electronic::parse,
    tn::ja::date::parse, tn::ja::time::parse, tn::ja::electronic::parse, tn::zh::date::parse,
    tn::zh::time::parse, tn::zh::electronic::parse,
};

std::string digitsAndYearSigns(std::size_t bytes) {
    std::string span;
    while (span.size() + 7 <= bytes) span += "2024\u5e74";
    span.resize(bytes, '1');
    return span;
}

void BM_TnLongSpanSix(benchmark::State& state) {
    const std::string span = digitsAndYearSigns(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (Parse parse : kDateTimeAddressTaggers) {
            auto result = parse(span);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TnLongSpanSix)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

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
    for (int i = 0; i < 6; ++i)
        tessaphone::bench::addTimeFigure(std::string("tn_taggers_sentence_us_") + kLanguages[i].code,
                                         "BM_TnLanguageTaggersSentence/" + std::to_string(i), 1e6, "us");
    for (const auto& [bytes, name] : {std::pair{4096, "tn_long_span_ns_per_byte_six_4k"},
                                      std::pair{65536, "tn_long_span_ns_per_byte_six"}})
        tessaphone::bench::addTimeFigure(name, "BM_TnLongSpanSix/" + std::to_string(bytes), 1e9, "ns/byte",
                                         bytes);
    return true;
}();

}  // namespace
