#include "textnorm/itn/fr/Punctuation.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::fr::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> PUNCTUATION = {{
    {"point d'interrogation", "?"}, {"point dinterrogation", "?"}, {"point d'exclamation", "!"},
    {"point dexclamation", "!"},    {"guillemet ouvrant", "«"},    {"guillemet fermant", "»"},
    {"parenthèse ouvrante", "("},   {"parenthèse fermante", ")"},  {"crochet ouvrant", "["},
    {"crochet fermant", "]"},       {"accolade ouvrante", "{"},    {"accolade fermante", "}"},
    {"deux points", ":"},           {"point virgule", ";"},        {"trait d'union", "-"},
    {"barre oblique", "/"},         {"point", "."},                {"virgule", ","},
    {"tiret", "-"},                 {"arobase", "@"},              {"dièse", "#"},
    {"pourcent", "%"},              {"plus", "+"},                 {"égal", "="},
    {"astérisque", "*"},            {"slash", "/"}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // No entry is longer than 25 bytes; lower-casing shrinks a character to no less than a third.
    if (trim(text).size() > 75) return std::nullopt;
    // A name is the whole text: its first word is the first word of a name.
    static const WordGate opens{[](const FirstWord& first) { return mayOpenName(first, PUNCTUATION); }};
    if (!opens.first(text)) return std::nullopt;
    const std::string s = spaced::lowerTrim(text);
    for (const auto& [spoken, symbol] : PUNCTUATION)
        if (s == spoken) return std::string(symbol);
    return std::nullopt;
}

}  // namespace wordshaper::itn::fr::punctuation
