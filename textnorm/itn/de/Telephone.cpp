#include "textnorm/itn/de/Telephone.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::telephone {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 12> DIGITS = {{
    {"null", '0'}, {"ein", '1'}, {"eins", '1'}, {"eine", '1'}, {"zwei", '2'}, {"drei", '3'},
    {"vier", '4'}, {"fünf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const WordGate opens{[](const FirstWord& first) {
        return !first.known || rowValue(DIGITS, first.lowered).has_value();
    }};
    if (!opens.first(text)) return std::nullopt;
    // Every word is a digit's name (a word lowers alone as it does in the text): refuse a span
    // with any other word before reading it.
    static const WordTest digitWords{[](std::string_view typed) {
        return rowValue(DIGITS, platform::text::lowercased(typed)).has_value();
    }};
    if (!digitWords.every(text)) return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    const auto words = splitWords(t);
    if (words.size() < 7) return std::nullopt;
    const auto digits = digitsOfWords(DIGITS, words);
    if (!digits) return std::nullopt;
    const std::string& d = *digits;
    const std::size_t n = d.size();
    if (n <= 9) return d.substr(0, n / 2) + "-" + d.substr(n / 2);
    const std::size_t half = (n - 4) / 2;
    return "(" + d.substr(0, 4) + ") " + d.substr(4, half) + "-" + d.substr(4 + half);
}

}  // namespace wordshaper::itn::de::telephone
