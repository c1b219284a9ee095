#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::date {

/// The Spanish spoken-to-written tagger of the class date: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The day of a spoken date ("primero", "un"... are 1, else number words); no range check.
std::optional<__int128> parse_day(std::string_view text);

}  // namespace wordshaper::itn::es::date
