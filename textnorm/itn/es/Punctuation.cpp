/*
 * The Spanish punctuation tagger: a fixed table pairing each spoken name with its mark, given at
 * compile time to the shared gatedWholeName helper, which does all of the matching.
 */
#include "textnorm/itn/es/Punctuation.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::es::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> PUNCTUATION = {{
    {"signo de interrogaci\u00F3n", "?"},
    {"signo de exclamaci\u00F3n", "!"},
    {"dos puntos", ":"},
    {"punto y coma", ";"},
    {"punto", "."},
    {"coma", ","},
    {"gui\u00F3n", "-"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return gatedWholeName<PUNCTUATION>(text);
}

}  // namespace wordshaper::itn::es::punctuation
