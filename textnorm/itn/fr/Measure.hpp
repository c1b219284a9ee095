#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::measure {

/// The French spoken-to-written tagger of the class measure: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The number before a unit in its written form ("deux mille cinq cents" -> "2 500").
std::optional<std::string> parse_number_value(std::string_view text);

}  // namespace wordshaper::itn::fr::measure
