#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordshaper::itn::es::telephone {

/// The Spanish spoken-to-written tagger of the class telephone: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The digit of a spoken digit word ("cero" to "nueve", "un"/"uno"/"una").
std::optional<std::uint8_t> single_digit(std::string_view word);

/// The digits grouped by their count: 7 as 3-4, 8 as 4-4, 9 as 3-3-3, 10 as 3-3-4, else ungrouped.
std::string format_phone_number(const std::vector<std::uint8_t>& digits);

}  // namespace wordshaper::itn::es::telephone
