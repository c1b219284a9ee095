#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::time {

/// The Spanish spoken-to-written tagger of the class time: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The hour of a spoken hour ("una" is 1, "cero" 0, else number words); none when it does not
/// read or does not fit 64 bits.
std::optional<std::int64_t> parse_hour_word(std::string_view text);

/// The minutes of a spoken count before the hour ("media" 30, "cuarto" 15, else number words).
std::optional<std::int64_t> parse_minutes_before(std::string_view text);

/// "article H:MM [day part] [offset]"; the minutes are left out when they are 0 (or below) and no
/// day part is given.
std::string format_time(std::string_view article, std::int64_t hour, std::int64_t minute,
                        const std::optional<std::string>& day_part,
                        const std::optional<std::string>& offset);

}  // namespace wordshaper::itn::es::time
