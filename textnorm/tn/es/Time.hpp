#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::es::time {

/// The Spanish written-to-spoken tagger of the class time: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The spoken form of a valid time (hour 0 to 23, minute 0 to 59).
std::string format_time(std::uint32_t hour, std::uint32_t minute);

}  // namespace wordshaper::tn::es::time
