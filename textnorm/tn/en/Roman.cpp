/*
 * Reads a "<word> <Roman numeral>" pair. After a heading word such as "chapter" the numeral is
 * spoken as a cardinal; after another capitalized word it is spoken as an ordinal. value converts
 * the numeral, and parse keeps the word as written.
 */
#include "textnorm/tn/en/Roman.hpp"

#include <array>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::roman {

namespace {

constexpr std::array<std::string_view, 6> HEADINGS = {"part", "class", "chapter", "article", "section", "paragraph"};

// Letters of either case; 0 marks any other character.
std::int64_t digitValue(char c) {
    switch (c) {
        case 'I': case 'i': return 1;
        case 'V': case 'v': return 5;
        case 'X': case 'x': return 10;
        case 'L': case 'l': return 50;
        case 'C': case 'c': return 100;
        case 'D': case 'd': return 500;
        case 'M': case 'm': return 1000;
        default: return 0;
    }
}

// The value of a numeral read from its end: a digit below the largest seen so far is
// subtracted. None for another character, or a value below one (IIIIIIV, IIIIIV).
std::optional<std::int64_t> value(std::string_view numeral) {
    std::int64_t sum = 0, largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const std::int64_t v = digitValue(*it);
        if (v == 0) return std::nullopt;
        if (v < largest) {
            sum -= v;
        } else {
            sum += v;
            largest = v;
        }
    }
    if (sum < 1) return std::nullopt;
    return sum;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    const std::size_t space = t.find(' ');
    // The first space splits word from numeral. A space inside the numeral reaches digitValue and
    // refuses.
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = t.substr(0, space);
    const std::string_view numeral = trim(t.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    const auto v = value(numeral);
    if (!v) return std::nullopt;
    const std::string lower = ascii_lowercased(word);
    // Headings match in any case: "Chapter IV" gives "Chapter four".
    for (std::string_view heading : HEADINGS) {
        if (lower == heading) return std::string(word) + " " + number_to_words(*v);
    }
    // Otherwise the word must be one capital followed only by lower-case letters, and the numeral
    // at least two letters long. "Volume XII" gives "Volume twelfth", while a one-letter numeral
    // after a non-heading word gives no result.
    if (numeral.size() > 1 && word.size() > 1 && isAsciiUpper(word[0])) {
        for (char c : word.substr(1)) {
            if (!isAsciiLower(c)) return std::nullopt;
        }
        return std::string(word) + " " + number_to_ordinal_words(*v);
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn::en::roman
