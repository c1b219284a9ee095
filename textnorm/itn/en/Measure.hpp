#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wordshaper::itn::en::measure {

/// The English spoken-to-written tagger of the class measure: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The unit list: unit words (each with one leading space) and symbol, in matching order.
std::vector<std::pair<std::string, std::string>> get_unit_mappings();

/// The symbol of one unit phrase ("kilometers", "kilobyte", "hour", "litres"), or none.
std::optional<std::string> get_unit_symbol(std::string_view unitWords);

/// A lower-cased, trimmed measure split into its written number ("-" when negative) and its unit
/// symbol, or none.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);

}  // namespace wordshaper::itn::en::measure
