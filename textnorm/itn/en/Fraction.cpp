/*
 * Reads a spoken fraction such as "three quarters" or "one and a half" into a written form like
 * "3/4" or "1 1/2". The last word picks the denominator and whether it was plural through
 * denominator(). The words before it are read with the cardinal reading, either as the numerator
 * or, in the "and a" form, as a whole number.
 */
#include "textnorm/itn/en/Fraction.hpp"

#include <array>
#include <cstdint>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::fraction {

namespace {

// A denominator's value and whether its word was plural; parse allows a numerator other than 1
// only when the word was plural.
struct Denominator {
    std::int64_t value;
    bool plural;
};

// Stems that are accepted in both singular and plural. "first" and "second" are absent, so "one
// second" is no fraction.
constexpr std::array<WordValue, 25> STEMS = {{
    {"third", 3},       {"fourth", 4},      {"fifth", 5},        {"sixth", 6},
    {"seventh", 7},     {"eighth", 8},      {"ninth", 9},        {"tenth", 10},
    {"eleventh", 11},   {"twelfth", 12},    {"thirteenth", 13},  {"fourteenth", 14},
    {"fifteenth", 15},  {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18},
    {"nineteenth", 19}, {"twentieth", 20},  {"thirtieth", 30},   {"fortieth", 40},
    {"fiftieth", 50},   {"sixtieth", 60},   {"seventieth", 70},  {"eightieth", 80},
    {"ninetieth", 90},
}};

// These stems are looked up only after a plural "s" was stripped, so "three hundredths" reads as
// 3/100 while "one hundredth" is refused.
constexpr std::array<WordValue, 4> PLURAL_ONLY_STEMS = {{
    {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
}};

std::optional<Denominator> denominator(std::string_view word) {
    if (word == "half") return Denominator{2, false};
    if (word == "halves") return Denominator{2, true};
    if (word == "quarter") return Denominator{4, false};
    if (word == "quarters") return Denominator{4, true};
    // Only one trailing "s" is removed: "fifths" becomes "fifth" with plural set.
    const bool plural = word.ends_with('s');
    if (plural) word.remove_suffix(1);
    for (const auto& s : STEMS)
        if (s.word == word) return Denominator{s.value, plural};
    if (plural)
        for (const auto& s : PLURAL_ONLY_STEMS)
            if (s.word == word) return Denominator{s.value, true};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const WordGate opens{[](const FirstWord& w) { return cardinal::number_start_or(w); }};
    // The last word is the denominator: refuse other spans before allocating.
    static const WordGate closes{[](const FirstWord& w) { return !w.known || denominator(w.lowered).has_value(); }};
    if (!opens.first(text) || !closes.last(text)) return std::nullopt;
    const std::string lowered = platform::text::lowercased(text);
    const auto words = splitWords(lowered);
    if (words.size() < 2) return std::nullopt;
    const auto d = denominator(words.back());
    if (!d) return std::nullopt;
    const std::size_t n = words.size() - 1;
    // "one and a half": the words before "and a" are a whole number, "a" the numerator 1.
    if (n >= 3 && words[n - 2] == "and" && words[n - 1] == "a") {
        if (d->plural) return std::nullopt;
        // With "one and a half", n is 3 and words 0 up to n - 2 hold just "one", giving "1 1/2". A
        // plural such as "one and a halves" was refused just above.
        const auto whole = cardinal::words_to_number(joinWords(words, 0, n - 2));
        if (!whole || *whole < 1) return std::nullopt;
        return writeDigits(*whole) + " 1/" + std::to_string(d->value);
    }
    const auto numerator = cardinal::words_to_number(joinWords(words, 0, n));
    if (!numerator || *numerator < 1) return std::nullopt;
    // A singular denominator takes only 1, so "two quarter" is refused. A plural takes any count
    // from 1 up, and "one quarters" gives 1/4.
    if (!d->plural && *numerator != 1) return std::nullopt;
    return writeDigits(*numerator) + "/" + std::to_string(d->value);
}

}  // namespace wordshaper::itn::en::fraction
