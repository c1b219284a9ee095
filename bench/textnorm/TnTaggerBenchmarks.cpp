// The English written-to-spoken taggers on their own: a 20-word sentence with an amount, a date
// and a decimal, every token through the whole English span chain in order; and one long span
// (digits, then one long address label) through every English tagger at 4 KiB and 64 KiB, whose
// cost per byte stays flat when nothing is quadratic.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/Figures.hpp"
#include "textnorm/tn/Chains.hpp"

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);
namespace en = wordshaper::tn::en;

// The English span chain, in the driver's order.
constexpr Parse kEnglishSpanChain[] = {
    en::whitelist::parse, en::math::parse,     en::roman::parse,    en::money::parse,
    en::measure::parse,   en::address::parse,  en::date::parse,     en::time::parse,
    en::fraction::parse,  en::electronic::parse, en::range::parse,  en::telephone::parse,
    en::ordinal::parse,   en::decimal::parse,  en::cardinal::parse, en::serial::parse,
    en::word::parse};

constexpr std::string_view kSentence =
    "Yesterday the committee paid $1,234.56 for the new hall on 2020-03-05 and measured "
    "3.75 of the old rooms before lunch";

void BM_TnTaggersSentence(benchmark::State& state) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start < kSentence.size();) {
        std::size_t end = kSentence.find(' ', start);
        if (end == std::string_view::npos) end = kSentence.size();
        tokens.push_back(kSentence.substr(start, end - start));
        start = end + 1;
    }
    for (auto _ : state) {
        for (std::string_view token : tokens) {
            for (Parse parse : kEnglishSpanChain) {
                auto result = parse(token);
                benchmark::DoNotOptimize(result);
                if (result) break;
            }
        }
    }
}
BENCHMARK(BM_TnTaggersSentence)->Unit(benchmark::kMicrosecond);

std::string longSpan(std::size_t bytes) {
    std::string span(bytes / 2, '7');
    span += "@";
    while (span.size() < bytes - 4) span += "developer";
    span.resize(bytes - 4);
    span += ".com";
    return span;
}

void BM_TnLongSpan(benchmark::State& state) {
    const std::string span = longSpan(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (Parse parse : kEnglishSpanChain) {
            auto result = parse(span);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TnLongSpan)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

const bool sentenceRegistered =
    tessaphone::bench::addTimeFigure("tn_taggers_sentence_us_en", "BM_TnTaggersSentence", 1e6, "us");
const bool longRegistered = tessaphone::bench::addTimeFigure("tn_long_span_ns_per_byte",
                                                             "BM_TnLongSpan/65536", 1e9, "ns/byte", 65536);
const bool shortRegistered = tessaphone::bench::addTimeFigure("tn_long_span_ns_per_byte_4k",
                                                              "BM_TnLongSpan/4096", 1e9, "ns/byte", 4096);

}  // namespace
