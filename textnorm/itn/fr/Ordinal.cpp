/*
 * Reads spoken French ordinals as digits followed by superscript letters, and "Nième siècle" as
 * Roman numerals. A suffix is cut off, reconstruct_cardinal turns the stem left before "ième" back
 * into cardinal words through STEMS, and the cardinal reader gives the value, kept within 64 bits.
 * Centuries are written only for 1..3999.
 */
#include "textnorm/itn/fr/Ordinal.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::ordinal {

namespace {

// Each stem an ordinal leaves before "ième", paired with its cardinal word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> STEMS = {{
    {"quatr", "quatre"},     {"cinqu", "cinq"},         {"neuv", "neuf"},
    {"dix", "dix"},          {"onz", "onze"},           {"douz", "douze"},
    {"treiz", "treize"},     {"quatorz", "quatorze"},   {"quinz", "quinze"},
    {"seiz", "seize"},       {"vingt", "vingt"},        {"trent", "trente"},
    {"quarant", "quarante"}, {"cinquant", "cinquante"}, {"soixant", "soixante"},
    {"sept", "sept"},        {"huit", "huit"},          {"cent", "cent"},
    {"mill", "mille"},       {"million", "million"},    {"milliard", "milliard"}}};

struct Suffix {
    std::string_view spoken;
    std::string_view letters;  // written after the digits
    int alone;                 // the value of the suffix word said alone; 0 when it needs a number
};

// The letters of each suffix are written after the digits: "première" gives "1ʳᵉ" and "deuxièmes"
// gives "2ᵉˢ".
constexpr std::array<Suffix, 10> SUFFIXES = {{
    {"premiers", "ᵉʳˢ", 1},
    {"premier", "ᵉʳ", 1},
    {"premières", "ʳᵉˢ", 1},
    {"première", "ʳᵉ", 1},
    {"seconds", "ᵈˢ", 2},
    {"second", "ᵈ", 2},
    {"secondes", "ᵈᵉˢ", 2},
    {"seconde", "ᵈᵉ", 2},
    {"ièmes", "ᵉˢ", 0},
    {"ième", "ᵉ", 0},
}};

constexpr std::string_view CENTURY = "ième siècle";

// Roman numerals of 1..3999; none outside.
std::optional<std::string> roman(std::int64_t value) {
    // Greedy from the largest value: 1994 takes M, CM, XC and IV, giving "MCMXCIV".
    if (value < 1 || value > 3999) return std::nullopt;
    static constexpr std::array<std::pair<int, std::string_view>, 13> NUMERALS = {{
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
    std::string out;
    for (const auto& [n, letters] : NUMERALS) {
        while (value >= n) {
            out.append(letters);
            value -= n;
        }
    }
    return out;
}

// The text in front of a suffix: trailing hyphens dropped, then trimmed.
std::string_view numberText(std::string_view text) {
    while (!text.empty() && text.back() == '-') text.remove_suffix(1);
    return trim(text);
}

// A number said before an ordinal suffix, within 64 bits.
std::optional<std::int64_t> readNumber(std::string_view words) {
    // The "premier" and "second" forms give 1 and 2 directly; a value past 64 bits gives none.
    if (words == "premier" || words == "première") return 1;
    if (words == "second" || words == "seconde") return 2;
    const auto value = cardinal::words_to_number(words);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

}  // namespace

std::optional<std::string> reconstruct_cardinal(std::string_view stem) {
    // A stem of several parts is split on hyphens when it has any, else on spaces. Each part takes
    // the cardinal word of the longest stem it starts with: "dix-neuv" gives "dix neuf", and
    // "cinquant" picks "cinquante" over "cinqu".
    if (stem.find('-') != std::string_view::npos || stem.find(' ') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        if (stem.find('-') != std::string_view::npos) {
            std::size_t start = 0;
            while (true) {
                const std::size_t dash = stem.find('-', start);
                pieces.push_back(stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
                if (dash == std::string_view::npos) break;
                start = dash + 1;
            }
        } else {
            pieces = splitWords(stem);
        }
        std::string out;
        for (const std::string_view piece : pieces) {
            // Parts left empty by doubled hyphens are skipped, and a part matching no stem is kept
            // as it is.
            if (piece.empty()) continue;
            std::string_view word = piece;
            std::size_t longest = 0;
            for (const auto& [ordinalStem, cardinalWord] : STEMS) {
                if (piece.starts_with(ordinalStem) && ordinalStem.size() > longest) {
                    longest = ordinalStem.size();
                    word = cardinalWord;
                }
            }
            if (!out.empty()) out.push_back(' ');
            out.append(word);
        }
        if (!out.empty()) return out;
    }
    // A single word must equal a stem exactly; any other word, such as "deux" from "deuxième", is
    // returned unchanged.
    for (const auto& [ordinalStem, cardinalWord] : STEMS)
        if (stem == ordinalStem) return std::string(cardinalWord);
    if (stem.empty()) return std::nullopt;
    return std::string(stem);
}

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet markers{"premi", "second", "me"};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view t = span.lowered;
    // Text ending in " siècle" is read only as a century. 8 and 13 are the UTF-8 byte lengths of "
    // siècle" and CENTURY.
    if (t.size() >= 8 && t.ends_with(" siècle")) {
        if (t.size() < 13 || !t.ends_with(CENTURY)) return std::nullopt;
        const std::string_view stem = numberText(t.substr(0, t.size() - CENTURY.size()));
        if (stem.empty()) return std::nullopt;
        // "dix-neuvième siècle" gives the stem "dix-neuv", the words "dix neuf" and so "XIXᵉ
        // siècle". A value outside 1..3999 has no numerals.
        const auto words = reconstruct_cardinal(stem);
        const auto value = words ? cardinal::words_to_number(*words) : std::nullopt;
        const auto narrowed = value ? narrow64(*value) : std::nullopt;
        const auto numerals = narrowed ? roman(*narrowed) : std::nullopt;
        if (!numerals) return std::nullopt;
        return *numerals + "ᵉ siècle";
    }
    // The shortest suffix, "ième", is 5 bytes, so shorter text can hold no suffix.
    if (t.size() <= 4) return std::nullopt;
    for (const Suffix& suffix : SUFFIXES) {
        if (!t.ends_with(suffix.spoken)) continue;
        const std::string_view number = numberText(t.substr(0, t.size() - suffix.spoken.size()));
        std::optional<std::int64_t> value;
        // The "premier" and "second" forms said alone give their own value. With words in front,
        // those words alone are the value.
        if (suffix.alone != 0) {
            value = number.empty() ? std::optional<std::int64_t>(suffix.alone) : readNumber(number);
        } else {
            // An "ième" word is cut to its stem and rebuilt: "cinquième" gives "cinqu", then
            // "cinq", then "5ᵉ".
            const auto words = reconstruct_cardinal(number);
            if (!words) return std::nullopt;
            value = readNumber(*words);
        }
        if (!value) return std::nullopt;
        return std::to_string(*value) + std::string(suffix.letters);
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::fr::ordinal
