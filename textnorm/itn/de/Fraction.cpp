/*
 * Reads German spoken fractions: a numerator and a denominator word ("drei viertel"), a numerator
 * with a spaced denominator ending in "stel", or a whole number before such a fraction, each with
 * an optional "minus". parse first checks the last word, then takes off the sign and tries
 * parse_simple_fraction on the rest. Failing that, it reads the last two words as the fraction and
 * the words before them as the whole number.
 */
#include "textnorm/itn/de/Fraction.hpp"

#include <unordered_map>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::fraction {

namespace {

// Denominator words with their inflected forms, built once on the first call and shared by every
// later lookup.
const std::unordered_map<std::string_view, int>& DENOMINATORS() {
    static const std::unordered_map<std::string_view, int> table = {
        {"nulltel", 0},      {"halb", 2},          {"halbe", 2},         {"halbes", 2},
        {"halber", 2},       {"halben", 2},        {"halbem", 2},        {"drittel", 3},
        {"drittels", 3},     {"viertel", 4},       {"viertels", 4},      {"fünftel", 5},
        {"fünftels", 5},     {"sechstel", 6},      {"sechstels", 6},     {"siebtel", 7},
        {"siebtels", 7},     {"achtel", 8},        {"achtels", 8},       {"neuntel", 9},
        {"neuntels", 9},     {"zehntel", 10},      {"zehntels", 10},     {"elftel", 11},
        {"elftels", 11},     {"zwölftel", 12},     {"zwölftels", 12},    {"dreizehntel", 13},
        {"vierzehntel", 14}, {"fünfzehntel", 15},  {"sechzehntel", 16},  {"siebzehntel", 17},
        {"achtzehntel", 18}, {"neunzehntel", 19},  {"zwanzigstel", 20},  {"dreißigstel", 30},
        {"dreissigstel", 30}, {"vierzigstel", 40}, {"fünfzigstel", 50},  {"sechzigstel", 60},
        {"siebzigstel", 70}, {"achtzigstel", 80},  {"neunzigstel", 90},  {"hundertstel", 100}};
    return table;
}

// A numerator: "null" is 0, anything else the number words' value.
std::optional<__int128> numerator(std::string_view text) {
    // Zero is read here because words_to_number has no result for a total of zero.
    if (text == "null") return 0;
    return cardinal::words_to_number(text);
}

}  // namespace

std::optional<__int128> parse_denominator(std::string_view word) {
    const auto it = DENOMINATORS().find(word);
    if (it == DENOMINATORS().end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> parse_simple_fraction(std::string_view text) {
    const auto words = splitWords(text);
    if (words.empty()) return std::nullopt;
    const std::string_view last = words.back();
    const std::size_t n = words.size();
    // A spaced denominator needs at least one numerator word, at least one denominator word and
    // the final "stel" word.
    if (n >= 3 && last.size() > 3 && last.ends_with("stel")) {
        // A spaced denominator: "drei zwei hundertstel" is 3/200.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            std::string denominatorText = joinWords(words, i, n - 1);
            denominatorText += " ";
            denominatorText.append(last.substr(0, last.size() - 4));
            const auto denominator = cardinal::words_to_number(denominatorText);
            if (!denominator) continue;
            const auto top = numerator(joinWords(words, 0, i));
            if (top) return writeDigits(*top) + "/" + writeDigits(*denominator);
        }
    }
    // Otherwise the text must be exactly two words, a numerator and a denominator word: "drei
    // viertel" gives "3/4", and "drei hundertstel" is also handled here.
    const auto denominator = parse_denominator(last);
    if (!denominator || n != 2) return std::nullopt;
    const auto top = numerator(words[0]);
    if (!top) return std::nullopt;
    return writeDigits(*top) + "/" + writeDigits(*denominator);
}

std::optional<std::string> parse(std::string_view text) {
    // Every fraction ends with a denominator word or a spaced denominator ending in "stel".
    static const WordGate closes{[](const FirstWord& last) {
        return !last.known || last.lowered.empty() || parse_denominator(last.lowered) ||
               last.lowered.ends_with("stel");
    }};
    if (!closes.last(text)) return std::nullopt;
    // The same for a last word with other than ASCII letters, lower-cased alone (as it is in the
    // lower-cased text).
    static const WordTest closesLowered{[](std::string_view typed) {
        const std::string w = platform::text::lowercased(typed);
        return parse_denominator(w).has_value() || w.ends_with("stel");
    }};
    if (!closesLowered.last(text)) return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    std::string_view rest = t;
    std::string sign;
    // The sign is taken off before either form and put back in front of its result.
    if (rest.size() >= 6 && rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        sign = "-";
    }
    if (const auto simple = parse_simple_fraction(rest)) return sign + *simple;
    const auto words = splitWords(rest);
    // A mixed number needs at least three words with a denominator word last: "zwei drei viertel"
    // gives 2 and "3/4", written "2 3/4". A spaced "stel" denominator is not read in this form.
    if (words.size() <= 2 || !parse_denominator(words.back())) return std::nullopt;
    const auto fraction = parse_simple_fraction(joinWords(words, words.size() - 2));
    // The whole part goes through words_to_number, so "null" in front of a fraction is refused.
    const auto whole = cardinal::words_to_number(joinWords(words, 0, words.size() - 2));
    if (!fraction || !whole) return std::nullopt;
    return sign + writeDigits(*whole) + " " + *fraction;
}

}  // namespace wordshaper::itn::de::fraction
