/*
 * Reads spoken French fractions into "numerator/denominator" form. The last word must name a
 * denominator, and all the words before it are read as a whole number. A text holding " et " is
 * first tried as a whole number followed by a fraction, joined by a space. If either part fails,
 * the whole text is read as a plain fraction.
 */
#include "textnorm/itn/fr/Fraction.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::fraction {

namespace {

// Singular denominator words plus "tiers" and "quarts"; other plurals are derived in denominator.
constexpr std::array<std::pair<std::string_view, int>, 29> DENOMINATORS = {{
    {"demi", 2},          {"tiers", 3},         {"quart", 4},           {"quatrième", 4},
    {"cinquième", 5},     {"sixième", 6},       {"septième", 7},        {"huitième", 8},
    {"neuvième", 9},      {"dixième", 10},      {"onzième", 11},        {"douzième", 12},
    {"treizième", 13},    {"quatorzième", 14},  {"quinzième", 15},      {"seizième", 16},
    {"dix-septième", 17}, {"dix-huitième", 18}, {"dix-neuvième", 19},   {"vingtième", 20},
    {"trentième", 30},    {"quarantième", 40},  {"cinquantième", 50},   {"soixantième", 60},
    {"soixante-dixième", 70}, {"quatre-vingtième", 80}, {"quatre-vingt-dixième", 90},
    {"centième", 100},    {"quarts", 4}}};

// The denominator of a word: the table's words, and "demis" and every "ième" word with a final
// "s"; "tiers" is only plural.
std::optional<int> denominator(std::string_view word) {
    for (const auto& [w, value] : DENOMINATORS)
        if (word == w) return value;
    if (word == "demis") return 2;
    // A plural drops its last byte: "cinquièmes" becomes "cinquième", which gives 5.
    if (word.ends_with("ièmes")) {
        const std::string_view singular = word.substr(0, word.size() - 1);
        for (const auto& [w, value] : DENOMINATORS)
            if (singular == w) return value;
    }
    return std::nullopt;
}

std::optional<__int128> wholeNumber(std::string_view text) {
    // "un" and "une" give 1 here, before the cardinal reader is asked.
    if (text == "un" || text == "une") return 1;
    return cardinal::words_to_number(text);
}

}  // namespace

std::optional<std::string> parse_simple_fraction(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "demi") return std::string("1/2");
    const auto words = splitWords(t);
    // Apart from a lone "demi", a single word has no numerator and is refused.
    if (words.size() < 2) return std::nullopt;
    const auto bottom = denominator(words.back());
    if (!bottom) return std::nullopt;
    // For "trois quarts" the last word gives 4 and "trois" gives 3, written "3/4".
    const auto top = wholeNumber(trim(joinWords(words, 0, words.size() - 1)));
    if (!top) return std::nullopt;
    return writeDigits(*top) + "/" + std::to_string(*bottom);
}

std::optional<std::string> parse(std::string_view text) {
    // Every form ends with a denominator; the ASCII ones are these.
    FirstWord last;
    readLastWord(text, last);
    // Only a last word that was read, is non-empty and is none of these five refuses early;
    // anything else goes on to the full reading.
    if (last.known && !last.lowered.empty() && last.lowered != "demi" && last.lowered != "demis" &&
        last.lowered != "tiers" && last.lowered != "quart" && last.lowered != "quarts")
        return std::nullopt;
    const std::string s = spaced::lowerTrim(text);
    if (const std::size_t et = s.find(" et "); et != std::string::npos) {
        const auto whole = wholeNumber(trim(std::string_view(s).substr(0, et)));
        // et + 4 skips " et "; for "deux et trois quarts" the two sides give 2 and "3/4".
        const auto fraction = parse_simple_fraction(std::string_view(s).substr(et + 4));
        if (whole && fraction) return writeDigits(*whole) + " " + *fraction;
    }
    return parse_simple_fraction(s);
}

}  // namespace wordshaper::itn::fr::fraction
