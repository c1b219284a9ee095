/*
 * Speaks a colon-written clock time in Spanish: parse trims the text, reads hour and minute with
 * parse_colon_time and passes them to format_time, which names midnight and noon.
 */
#include "textnorm/tn/es/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::time {

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    // Only whole hours get these names; 0:30 or 12:15 fall through to the plain hour and minute
    // words.
    if (minute == 0 && hour == 0) return "medianoche";
    if (minute == 0 && hour == 12) return "mediodia";
    if (minute == 0) return number_to_words(hour) + " en punto";
    return number_to_words(hour) + " " + number_to_words(minute);
}

std::optional<std::string> parse(std::string_view text) {
    const auto time = parse_colon_time(trim(text));
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::es::time
