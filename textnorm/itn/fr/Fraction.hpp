#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::fraction {

/// The French spoken-to-written tagger of the class fraction: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// A fraction without a whole part ("trois quarts" -> "3/4", "demi" -> "1/2"), lower-case text.
std::optional<std::string> parse_simple_fraction(std::string_view text);

}  // namespace wordshaper::itn::fr::fraction
