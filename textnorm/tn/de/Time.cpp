#include "textnorm/tn/de/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::time {

namespace {

// "14 Uhr", "14 Uhr 30".
std::optional<ClockTime> parse_uhr(std::string_view t) {
    const std::string l = ascii_lowercased(t);
    const auto at = l.find(" uhr");
    if (at == std::string::npos) return std::nullopt;
    const std::string_view lv = l;
    const auto hour = read_clock_field(trim(lv.substr(0, at)), 23);
    if (!hour) return std::nullopt;
    const std::string_view rest = trim(lv.substr(at + 4));
    if (rest.empty()) return ClockTime{*hour, 0};
    const auto minute = read_clock_field(rest, 59);
    if (!minute) return std::nullopt;
    return ClockTime{*hour, *minute};
}

}  // namespace

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    if (minute == 0 && hour == 0) return "mitternacht";
    if (minute == 0 && hour == 12) return "mittag";
    if (minute == 0) return number_to_words(hour) + " uhr";
    return number_to_words(hour) + " uhr " + number_to_words(minute);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    auto time = parse_colon_time(t);
    if (!time) time = parse_uhr(t);
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::de::time
