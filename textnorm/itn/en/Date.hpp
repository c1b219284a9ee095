#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace wordshaper::itn::en::date {

/// The English spoken-to-written tagger of the class date: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);


/// The month name when the lower-case word is one of the twelve, else none.
std::optional<std::string> find_month(std::string_view word);

/// A spoken year in lower case ("nineteen eighty four", "two thousand and five"); none when it
/// does not read or does not fit 64 bits.
std::optional<std::int64_t> parse_year_number(std::string_view text);

}  // namespace wordshaper::itn::en::date
