/*
 * Reads German clock times in colon form or with an "uhr" marker and speaks the hour, then "uhr",
 * then the minutes.
 */
#include "textnorm/tn/de/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::time {

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    // Exactly 0:00 is "mitternacht" and 12:00 is "mittag".
    if (minute == 0 && hour == 0) return "mitternacht";
    if (minute == 0 && hour == 12) return "mittag";
    if (minute == 0) return number_to_words(hour) + " uhr";
    // "14:30" gives "vierzehn uhr dreissig", and "14:00" gives "vierzehn uhr".
    return number_to_words(hour) + " uhr " + number_to_words(minute);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    auto time = parse_colon_time(t);
    if (!time) time = parse_marker_time(t, " uhr", false);  // "14 Uhr", "14 Uhr 30"
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::de::time
