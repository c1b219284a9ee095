#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::measure {

/// The German spoken-to-written tagger of the class measure: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The written number before a unit: a fraction, a decimal, a number with a scale word, a whole
/// number or "null"; none otherwise.
std::optional<std::string> parse_number_value(std::string_view text);

}  // namespace wordshaper::itn::de::measure
