#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::en::decimal {

/// The English spoken-to-written tagger of the class decimal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);


/// The point-decimal reading of a lower-cased, trimmed text ("two point five", "point five",
/// "minus one point oh five"), or none.
std::optional<std::string> parse_point_decimal(std::string_view text);

}  // namespace wordshaper::itn::en::decimal
