/*
 * Turns a spoken Spanish fraction into "numerator/denominator", with an optional sign and an
 * optional whole number before it. parse refuses a span whose last word cannot be a denominator or
 * whose words fall outside the fraction vocabulary. It then lowers the span and keeps a few common
 * halves, thirds and quarters as spoken. Next it strips "menos" and tries a "<whole> y <fraction>"
 * reading before a plain fraction. The denominator comes from a table of ordinal-like words, or
 * from a word ending in "avo", "avos", "ava" or "avas" whose stem names 31, 41 or 101 to 109.
 */
#include "textnorm/itn/es/Fraction.hpp"

#include <array>
#include <unordered_map>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::fraction {

namespace {

const std::unordered_map<std::string_view, int>& DENOMINATORS() {
    // Both "veinteavo" and "vigésimo" give 20, and the masculine, feminine and plural forms share
    // a value.
    static const std::unordered_map<std::string_view, int> table = {
        {"medio", 2},          {"media", 2},           {"medios", 2},          {"medias", 2},
        {"tercio", 3},         {"tercios", 3},         {"cuarto", 4},          {"cuarta", 4},
        {"cuartos", 4},        {"cuartas", 4},         {"quinto", 5},          {"quinta", 5},
        {"quintos", 5},        {"quintas", 5},         {"sexto", 6},           {"sextos", 6},
        {"séptimo", 7},        {"séptimos", 7},        {"octavo", 8},          {"octavos", 8},
        {"noveno", 9},         {"novenos", 9},         {"décimo", 10},         {"décimos", 10},
        {"onceavo", 11},       {"onceavos", 11},       {"doceavo", 12},        {"doceavos", 12},
        {"treceavo", 13},      {"treceavos", 13},      {"catorceavo", 14},     {"catorceavos", 14},
        {"quinceavo", 15},     {"quinceavos", 15},     {"dieciseisavo", 16},   {"dieciseisavos", 16},
        {"diecisieteavo", 17}, {"diecisieteavos", 17}, {"dieciochoavo", 18},   {"dieciochoavos", 18},
        {"diecinueveavo", 19}, {"diecinueveavos", 19}, {"veinteavo", 20},      {"veinteavos", 20},
        {"vigésimo", 20},      {"vigésimos", 20},      {"treintavo", 30},      {"treintavos", 30},
        {"cuarentavo", 40},    {"cuarentavos", 40},    {"cincuentavo", 50},    {"cincuentavos", 50}};
    return table;
}

constexpr std::array<std::string_view, 4> kComposedEndings = {"avos", "avo", "avas", "ava"};

// A span equal to one of these is returned lowered rather than as a fraction: "un medio" stays "un
// medio".
constexpr std::array<std::string_view, 7> kStayWords = {
    "medio", "media", "un medio", "una media", "un tercio", "un cuarto", "una cuarta"};

// The denominator of the last word: a table word or a composed "...avo" word.
std::optional<__int128> denominator(std::string_view word) {
    if (const auto it = DENOMINATORS().find(word); it != DENOMINATORS().end()) return it->second;
    std::string_view stem;
    bool found = false;
    for (const auto ending : kComposedEndings) {
        if (word.ends_with(ending)) {
            stem = word.substr(0, word.size() - ending.size());
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    // Only these fixed stems, and "ciento" or "cien" followed by a unit word, are read:
    // "cientodosavos" has the stem "cientodos" and gives 102.
    if (stem == "treintaun" || stem == "treintaiun") return 31;
    if (stem == "cuarentiun") return 41;
    if (stem == "cientoun") return 101;
    std::optional<__int128> unit;
    if (stem.starts_with("ciento")) unit = parse_denom_unit(stem.substr(6));
    else if (stem.size() >= 5 && stem.starts_with("cien")) unit = parse_denom_unit(stem.substr(4));
    if (!unit) return std::nullopt;
    return 100 + *unit;
}

// Whether the span's last word may be a denominator word, checked without allocating.
bool mayEndWithDenominator(std::string_view span) {
    static const WordGate closes{[](const FirstWord& last) {
        // A word whose known flag is unset passes. A word with a composed ending passes on its
        // ending alone, and denominator does the full check later.
        if (!last.known) return true;
        if (DENOMINATORS().contains(last.lowered)) return true;
        for (const auto ending : kComposedEndings)
            if (last.lowered.ends_with(ending)) return true;
        return false;
    }};
    return closes.last(span);
}

}  // namespace

std::optional<__int128> parse_denom_unit(std::string_view word) {
    if (word == "un" || word == "uno" || word == "una") return 1;
    static constexpr std::array<std::string_view, 8> kUnits = {"dos",  "tres",  "cuatro", "cinco",
                                                               "seis", "siete", "ocho",   "nueve"};
    for (std::size_t i = 0; i < kUnits.size(); ++i)
        if (word == kUnits[i]) return static_cast<__int128>(i + 2);
    return std::nullopt;
}

std::optional<std::string> parse_simple_fraction(std::string_view text) {
    const auto words = splitWords(text);
    if (words.size() < 2) return std::nullopt;
    const auto denom = denominator(words.back());
    if (!denom) return std::nullopt;
    const std::string numeratorText = joinWords(words, 0, words.size() - 1);
    std::optional<__int128> numerator;
    // The indefinite forms are read as 1 before the cardinal reader is called: "un octavo" gives
    // "1/8" and "tres cuartos" gives "3/4".
    if (numeratorText == "un" || numeratorText == "una" || numeratorText == "uno") numerator = 1;
    else numerator = cardinal::words_to_number(numeratorText);
    if (!numerator) return std::nullopt;
    return writeDigits(*numerator) + "/" + writeDigits(*denom);
}

std::optional<std::string> parse(std::string_view span) {
    if (!mayEndWithDenominator(span)) return std::nullopt;
    // Every form is made of number words, "menos" and a denominator word: refuse a span with any
    // other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        const std::string_view w = word.lowered;
        // A word passes if its known flag is unset, it is empty, it is a number word or "menos",
        // or it is any denominator word, composed ones included.
        return !word.known || w.empty() || cardinal::is_number_word(w) || w == "menos" || denominator(w).has_value();
    }};
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    std::string_view t = trim(lowered);
    for (const auto stay : kStayWords)
        if (t == stay) return std::string(t);
    std::string sign;
    if (t.size() >= 6 && t.starts_with("menos ")) {
        sign = "-";
        t.remove_prefix(6);
    }
    // The first " y " splits the whole part from the fraction: "dos y tres cuartos" gives "2 3/4",
    // and "treinta y dos tercios" reads as 30 and 2/3, so "30 2/3".
    if (const std::size_t y = t.find(" y "); y != std::string_view::npos) {
        const auto f = parse_simple_fraction(t.substr(y + 3));
        // The whole part is read only when the fraction part succeeds. If either fails, the span
        // is read again as one plain fraction.
        const auto w = f ? cardinal::words_to_number(t.substr(0, y)) : std::nullopt;
        if (f && w) return sign + writeDigits(*w) + " " + *f;
    }
    const auto f = parse_simple_fraction(t);
    if (!f) return std::nullopt;
    return sign + *f;
}

}  // namespace wordshaper::itn::es::fraction
