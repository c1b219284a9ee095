/*
 * Speaks French clock times: parse tries the "14h30" form first, then the colon form; format_time
 * names hour 12 "midi" and hour 0 "minuit", adds "heures" to any other hour, then the minute words
 * unless the minute is 0.
 */
#include "textnorm/tn/fr/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::time {

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    std::string out;
    if (hour == 12) {
        out = "midi";
    } else if (hour == 0) {
        out = "minuit";
    } else {
        out = number_to_words(hour) + " heures";
    }
    // For example 14:30 gives "quatorze heures trente" and 12:15 gives "midi quinze".
    if (minute != 0) out += " " + number_to_words(minute);
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // "14h30", "14H30", "14h 30", "14h": the hour touches the "h".
    auto time = parse_marker_time(t, "h", true);
    if (!time) time = parse_colon_time(t);
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::fr::time
