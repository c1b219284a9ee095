// The Kestrom text normaliser of the 31m small pack on realistic mixed English: numbers, money,
// dates, phone numbers, addresses, units, symbols and typography. The figure is the time per 1,000
// Unicode scalars of input.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/Figures.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

const std::string& mixedText() {
    static const std::string text =
        "On Jan. 5, 2024, Lt Col. Smith signed a $2.5 million contract \u2014 the first of three. "
        "\u201CIt\u2019s a 10-20% saving,\u201D she said; the old deal cost \u20AC1,250,000.50 a year. "
        "Call +1 555 123 4567 or write to jane.doe@mail.example.io before 10:30 on Fri. "
        "The office at 221B Baker St. (2nd floor) is open Mon.\u2013Sat., w/ parking for $5/hr. "
        "Rated \u2605\u2605\u2605\u2605\u2606 by 1,024 guests; it was 25\u00B0C outside and the pool was 1.5 m deep. "
        "See https://www.example.co.uk/my-page for details, or visit example.com today! "
        "Order No. 007 ships in 3-5 days; the card ending in -4242 was charged \u00A312.99 vs. \u00A315.00. "
        "E=mc\u00B2 and \u03C0 \u2248 3.14159 \u2264 4, while x\u00B3 grows fast. "
        "Sooo many people (about ~300) came in 1990-95, and the 2010-15 season saw 1500-page reports. "
        "The H\u2082O sample weighed 50 mg/dL \u00B1 2; speed was 60 mph. \u2022 Item one \u2192 item two. "
        "Prices rose 5% to $1.5bn, and \u00A5100 bought 12 34 56 codes. I \u2764\uFE0F it\u2026 "
        "Dial 020 7946 0018, ref 555-123-4567, and/or A+B@home.";
    return text;
}

void BM_KestromNormalize(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) {
        // Only normalisation is timed; the text is fetched once, outside the loop.
        auto normalized = tessaphone::KestromTextNormalizer::normalize(text);
        benchmark::DoNotOptimize(normalized);
    }
    // The scalars are counted after the loop, so the count stays out of the timed part, and they
    // are stored as a counter for the figure below.
    state.counters["scalars"] = static_cast<double>(platform::text::scalarCount(text));
}
BENCHMARK(BM_KestromNormalize)->Unit(benchmark::kMicrosecond);

// The figure scales real seconds per iteration to microseconds per 1,000 scalars. For example, 500
// µs over 1,250 scalars gives 500 × 1000 / 1250 = 400.
const bool registered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_KestromNormalize");
    // No figure is produced when the measurements hold no run of this name.
    if (!run) return std::nullopt;
    const double scalars = run->counters.at("scalars");
    return Figure{"kestrom_normalize_us_per_kchar", run->realSecondsPerIteration * 1e6 * 1000.0 / scalars, "us"};
});

}  // namespace
