/*
 * Reads a text that is, as a whole, the spoken name of one punctuation sign and gives the sign,
 * passing the text with the table below to gatedWholeName.
 */
#include "textnorm/itn/fr/Punctuation.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::fr::punctuation {

namespace {

// Names with an apostrophe also appear without it. Two names each give "-" ("trait d'union",
// "tiret") and two give "/" ("barre oblique", "slash").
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
    return gatedWholeName<PUNCTUATION>(text);
}

}  // namespace wordshaper::itn::fr::punctuation
