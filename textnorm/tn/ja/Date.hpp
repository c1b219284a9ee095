#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::ja::date {

/// The Japanese written-to-spoken tagger of the class date: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The traditional reading of a day of the month ("tsuitachi", "hatsuka", "juu go nichi").
std::string day_to_romaji(std::uint32_t day);
/// The reading of a month number ("yon gatsu").
std::string month_to_romaji(std::uint32_t month);

}  // namespace wordshaper::tn::ja::date
