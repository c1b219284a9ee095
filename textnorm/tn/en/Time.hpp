#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::time {

/// The English written-to-spoken tagger of the class time: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// "five oh five", "five thirty", "five o'clock" (minute 0 with `oclock`) or "five".
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);
/// Trimmed ASCII digits fitting 32 bits (no sign).
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace wordshaper::tn::en::time
