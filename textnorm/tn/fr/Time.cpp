#include "textnorm/tn/fr/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::time {

namespace {

// "14h30", "14H30", "14h 30", "14h"; the hour touches the "h".
std::optional<ClockTime> parse_h(std::string_view t) {
    const std::string l = ascii_lowercased(t);
    const auto at = l.find('h');
    if (at == std::string::npos) return std::nullopt;
    const std::string_view lv = l;
    const auto hour = read_clock_field(lv.substr(0, at), 23);
    if (!hour) return std::nullopt;
    const std::string_view rest = trim(lv.substr(at + 1));
    if (rest.empty()) return ClockTime{*hour, 0};
    const auto minute = read_clock_field(rest, 59);
    if (!minute) return std::nullopt;
    return ClockTime{*hour, *minute};
}

}  // namespace

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    std::string out;
    if (hour == 12) {
        out = "midi";
    } else if (hour == 0) {
        out = "minuit";
    } else {
        out = number_to_words(hour) + " heures";
    }
    if (minute != 0) out += " " + number_to_words(minute);
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    auto time = parse_h(t);
    if (!time) time = parse_colon_time(t);
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::fr::time
