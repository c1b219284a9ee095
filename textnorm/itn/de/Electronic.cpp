/*
 * Writes a spoken address, such as an e-mail or web address, by replacing each spoken symbol or
 * single digit word with its character and joining all the words without spaces.
 */
#include "textnorm/itn/de/Electronic.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::electronic {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> WORDS = {{
    {"at", "@"},          {"punkt", "."},         {"doppelpunkt", ":"},  {"slash", "/"},
    {"tilde", "~"},       {"bindestrich", "-"},   {"unterstrich", "_"},  {"fragezeichen", "?"},
    {"gleichheitszeichen", "="}, {"null", "0"},   {"ein", "1"},          {"eins", "1"},
    {"eine", "1"},        {"zwei", "2"},          {"drei", "3"},         {"vier", "4"},
    {"fünf", "5"},        {"sechs", "6"},         {"sieben", "7"},       {"acht", "8"},
    {"neun", "9"}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // The marker check only rules text out; the exact search on the lowered text below decides.
    static const MarkerSet markers{" at ", "doppelpunkt", " punkt "};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    if (t.find(" at ") == std::string::npos && t.find("doppelpunkt") == std::string::npos &&
        t.find(" punkt ") == std::string::npos)
        return std::nullopt;
    const auto words = splitWords(t);
    // Texts of fewer than three words are refused.
    if (words.size() < 3) return std::nullopt;
    std::string out;
    for (const std::string_view w : words) {
        std::string_view written = w;
        for (const auto& [spoken, symbol] : WORDS)
            if (w == spoken) written = symbol;
        out.append(written);
    }
    return out;
}

}  // namespace wordshaper::itn::de::electronic
