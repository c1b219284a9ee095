/*
 * Reads spoken ordinals such as "twenty first" or "two hundredth" into digits with an English
 * suffix, "21st" or "200th". ordinal_value finds the last word in three tables of ordinal words
 * and reads any words before it with the cardinal reading, narrowed to 64 bits. parse first gates
 * the last word, then the first, and joins the value with suffix().
 */
#include "textnorm/itn/en/Ordinal.hpp"

#include <array>
#include <cstdint>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::ordinal {

namespace {

constexpr std::array<WordValue, 20> ORDINAL_ONES = {{
    {"zeroth", 0},      {"first", 1},        {"second", 2},       {"third", 3},
    {"fourth", 4},      {"fifth", 5},        {"sixth", 6},        {"seventh", 7},
    {"eighth", 8},      {"ninth", 9},        {"tenth", 10},       {"eleventh", 11},
    {"twelfth", 12},    {"thirteenth", 13},  {"fourteenth", 14},  {"fifteenth", 15},
    {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18},  {"nineteenth", 19},
}};
constexpr std::array<WordValue, 8> ORDINAL_TENS = {{
    {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
    {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
}};
// Scale ordinals multiply the count before them instead of being added to it.
constexpr std::array<WordValue, 4> ORDINAL_SCALES = {{
    {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
}};

}  // namespace

std::string suffix(std::int64_t n) {
    const std::int64_t m100 = n % 100, m10 = n % 10;
    // A tens digit of one overrides the last digit: 11, 12, 13, 111 and 212 take "th", while 21
    // takes "st", 102 "nd" and 53 "rd".
    if (m100 == 11 || m100 == 12 || m100 == 13) return "th";
    if (m10 == 1) return "st";
    if (m10 == 2) return "nd";
    if (m10 == 3) return "rd";
    return "th";
}

std::optional<std::int64_t> ordinal_value(std::string_view text) {
    const std::string lowered = platform::text::lowercased(text);
    const auto words = splitWords(lowered);
    if (words.empty()) return std::nullopt;
    const std::string_view last = words.back();
    bool scale = false;
    auto m = rowValue(ORDINAL_ONES, last);
    if (!m) m = rowValue(ORDINAL_TENS, last);
    if (!m) {
        m = rowValue(ORDINAL_SCALES, last);
        scale = m.has_value();
    }
    if (!m) return std::nullopt;
    // A single ordinal word stands alone: "third" is 3 and "thousandth" is 1000.
    if (words.size() == 1) return m;
    const auto value = cardinal::words_to_number(joinWords(words, 0, words.size() - 1));
    if (!value) return std::nullopt;
    const auto c = narrow64(*value);
    if (!c) return std::nullopt;
    if (scale) {
        // The product is checked for overflow: "five thousandth" is 5 times 1000, which is 5000.
        const auto product = checkedMul(*c, *m);
        if (!product) return std::nullopt;
        return narrow64(*product);
    }
    // The count must leave room for the last word: a ones word needs a multiple of 10, and a word
    // of 10 or more needs a multiple of 100. "twenty first" is 20 + 1 = 21 and "one hundred
    // twelfth" is 112, but "twenty twelfth" is refused because 20 % 100 is 20.
    const std::int64_t divisor = *m < 10 ? 10 : 100;
    if (*c % divisor != 0) return std::nullopt;
    return *c + *m;
}

std::optional<std::string> parse(std::string_view text) {
    // The last word is an ordinal word: refuse other spans before allocating.
    static const WordGate closes{[](const FirstWord& last) {
        return !last.known || rowValue(ORDINAL_ONES, last.lowered) || rowValue(ORDINAL_TENS, last.lowered) ||
               rowValue(ORDINAL_SCALES, last.lowered);
    }};
    if (!closes.last(text)) return std::nullopt;
    // The first word may also be an ordinal word, so single-word ordinals such as "first" pass.
    static const WordGate opens{[](const FirstWord& w) {
        return cardinal::number_start_or(
            w, {"zeroth",      "first",      "second",     "third",      "fourth",
                   "fifth",       "sixth",      "seventh",    "eighth",     "ninth",
                   "tenth",       "eleventh",   "twelfth",    "thirteenth", "fourteenth",
                   "fifteenth",   "sixteenth",  "seventeenth", "eighteenth", "nineteenth",
                   "twentieth",   "thirtieth",  "fortieth",   "fiftieth",   "sixtieth",
                   "seventieth",  "eightieth",  "ninetieth",  "hundredth",  "thousandth",
                   "millionth",   "billionth"});
    }};
    if (!opens.first(text)) return std::nullopt;
    const auto n = ordinal_value(text);
    if (!n) return std::nullopt;
    return std::to_string(*n) + suffix(*n);
}

}  // namespace wordshaper::itn::en::ordinal
