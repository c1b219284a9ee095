#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::fraction {

/// The Spanish spoken-to-written tagger of the class fraction: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// "numerator/denominator" for number words followed by a denominator word ("tres cuartos" is
/// "3/4"); none otherwise. Lower-case text.
std::optional<std::string> parse_simple_fraction(std::string_view text);

/// The value of a unit word ("un"/"uno"/"una" to "nueve").
std::optional<__int128> parse_denom_unit(std::string_view word);

}  // namespace wordshaper::itn::es::fraction
