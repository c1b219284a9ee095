#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::date {

/// The English written-to-spoken tagger of the class date: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// A year as it is said ("nineteen oh five", "two thousand five", "twenty ten"); never fails.
std::string verbalize_year(std::uint32_t year);
/// A date written with a month word ("March 5, 2020", "5 Mar").
std::optional<std::string> parse_word_date(std::string_view text);
/// The full lower-case month name of a spelling ("Jan.", "sept", "March").
std::optional<std::string_view> parse_month(std::string_view text);
/// A day of the month, 1 to 31, with an optional "st", "nd", "rd" or "th".
std::optional<std::uint32_t> parse_day(std::string_view text);
/// The ordinal word of 1 to 31.
std::string ordinal_word(std::uint32_t n);

}  // namespace wordshaper::tn::en::date
