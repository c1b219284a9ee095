/*
 * Reads a spoken phone number into digits grouped in pairs. Every word must be a digit, a number
 * 1..99, or "double"/"triple" before a digit. Two word checks refuse early, then the words are
 * turned into digits in order. At least six digits are needed, and nine gain a leading zero.
 */
#include "textnorm/itn/fr/Telephone.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::telephone {

std::optional<int> parse_single_digit(std::string_view word) {
    // "zero" and "zéro" both give 0, and "un" and "une" both give 1.
    static constexpr std::array<std::pair<std::string_view, int>, 12> DIGITS = {{
        {"zero", 0}, {"zéro", 0}, {"un", 1}, {"une", 1}, {"deux", 2}, {"trois", 3},
        {"quatre", 4}, {"cinq", 5}, {"six", 6}, {"sept", 7}, {"huit", 8}, {"neuf", 9}}};
    return rowValue(DIGITS, word);
}

std::optional<std::string> parse(std::string_view text) {
    // Every word is "double", "triple", a digit or a number from 1 to 99: read the words one at
    // a time and refuse at the first that is none.
    const auto isPhoneWord = [](std::string_view word) {
        if (word == "double" || word == "triple" || parse_single_digit(word)) return true;
        const auto value = cardinal::words_to_number(word);
        return value && *value >= 1 && *value <= 99;
    };
    // In a span search the test of each ASCII word is kept for the search.
    static const WordGate phoneWords{[](const FirstWord& w) {
        if (!w.known || w.lowered.empty()) return true;  // unknown, or too long to tell: read below
        if (w.lowered == "double" || w.lowered == "triple" || parse_single_digit(w.lowered)) return true;
        const auto value = cardinal::words_to_number(w.lowered);
        return value && *value >= 1 && *value <= 99;
    }};
    // The static gate runs first; then every lowered word is checked with the full test.
    if (!phoneWords.every(text)) return std::nullopt;
    if (!everyLoweredWord(text, isPhoneWord)) return std::nullopt;
    const std::string s = spaced::lowerTrim(text);
    const auto words = splitWords(s);
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        // A "double" or "triple" not followed by a digit is read on its own, like any other word.
        if ((w == "double" || w == "triple") && i + 1 < words.size()) {
            if (const auto d = parse_single_digit(words[i + 1])) {
                // "double cinq" gives "55" and "triple zéro" gives "000".
                digits.append(w == "double" ? 2 : 3, static_cast<char>('0' + *d));
                ++i;
                continue;
            }
        }
        if (const auto d = parse_single_digit(w)) {
            digits.push_back(static_cast<char>('0' + *d));
            continue;
        }
        const auto value = cardinal::words_to_number(w);
        if (!value || *value < 1 || *value > 99) return std::nullopt;
        // A number of 10..99 gives two digits, 42 giving "4" then "2"; below 10 it gives one.
        if (*value >= 10) digits.push_back(static_cast<char>('0' + static_cast<int>(*value / 10)));
        digits.push_back(static_cast<char>('0' + static_cast<int>(*value % 10)));
    }
    if (digits.size() < 6) return std::nullopt;
    // Nine digits get a leading 0: "six douze trente-quatre cinquante-six soixante-dix-huit" gives
    // "612345678", then "0612345678".
    if (digits.size() == 9) digits.insert(digits.begin(), '0');
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each even index, so "0612345678" becomes "06 12 34 56 78", and an
        // odd count ends in a single digit.
        if (i > 0 && i % 2 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace wordshaper::itn::fr::telephone
