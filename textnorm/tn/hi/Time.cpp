#include "textnorm/tn/hi/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::time {

namespace {

// "5 baje", "5 baj", "5 baj kar", "5 baj kar 30 minat". Every word after the hour must be read:
// a tail that is none of these shapes, or minutes out of range, is no time (the words would be
// lost otherwise).
std::optional<ClockTime> parse_baj(std::string_view t) {
    const std::string l = ascii_lowercased(t);
    const auto at = l.find("baj");
    if (at == std::string::npos) return std::nullopt;
    const std::string_view lv = l;
    const auto hour = read_clock_field(trim(lv.substr(0, at)), 23);
    if (!hour) return std::nullopt;
    const std::string_view tail = lv.substr(at);
    if (tail == "baj" || tail == "baje" || tail == "baj kar") return ClockTime{*hour, 0};
    if (tail.substr(0, 7) != "baj kar") return std::nullopt;
    std::string_view minutes = trim(tail.substr(7));
    minutes = strip_repeated_suffix(minutes, "minat");
    minutes = strip_repeated_suffix(minutes, "minute");
    minutes = trim(minutes);
    const auto minute = read_clock_field(minutes, 59);
    if (!minute) return std::nullopt;
    return ClockTime{*hour, *minute};
}

}  // namespace

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    if (minute == 0) return number_to_words(hour) + " baje";
    return number_to_words(hour) + " baj kar " + number_to_words(minute) + " minat";
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    auto time = parse_colon_time(t);
    if (!time) time = parse_baj(t);
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::hi::time
