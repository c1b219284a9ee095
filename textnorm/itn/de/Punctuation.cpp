#include "textnorm/itn/de/Punctuation.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::de::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> PUNCTUATION = {{
    {"fragezeichen", "?"}, {"ausrufezeichen", "!"}, {"doppelpunkt", ":"},
    {"semikolon", ";"},    {"punkt", "."},          {"komma", ","},
    {"bindestrich", "-"},  {"gedankenstrich", "—"}, {"anführungszeichen", "\""}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // No name is longer than 18 bytes; lower-casing shrinks a character to no less than a third.
    if (trim(text).size() > 54) return std::nullopt;
    return gatedWholeName<PUNCTUATION>(text);
}

}  // namespace wordshaper::itn::de::punctuation
