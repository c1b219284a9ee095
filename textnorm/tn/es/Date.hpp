#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::es::date {

/// The Spanish written-to-spoken tagger of the class date: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// A year in Spanish words: "cero" for 0, otherwise the cardinal words.
std::string verbalize_year(std::uint32_t year);

}  // namespace wordshaper::tn::es::date
