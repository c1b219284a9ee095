/*
 * Speaks Japanese clock times. A colon time from the shared parser, or an hour and minute written
 * with the 時 and 分 signs, becomes the hour in "ji" and the minutes in their fun or pun forms.
 * hour_reading and minute_reading hold the sound changes, and format_time joins them for both
 * paths. The colon form is tried first.
 */
#include "textnorm/tn/ja/Time.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::time {

namespace {

constexpr std::string_view HOUR_SIGN = "\u6642";    // 時
constexpr std::string_view MINUTE_SIGN = "\u5206";  // 分

// Indexed by the minute's last digit. The empty slot for 0 is never read, because minute_reading
// returns earlier whenever the last digit is 0.
constexpr std::array<std::string_view, 10> UNIT_MINUTES = {
    "", "ippun", "ni fun", "sanpun", "yonpun", "go fun", "roppun", "nana fun", "happun", "kyuu fun"};
// Indexed by the tens digit. Only six slots exist, so minute values must stay below 60.
constexpr std::array<std::string_view, 6> TEN_MINUTES = {"", "juppun", "ni juppun", "san juppun", "yon juppun",
                                                         "go juppun"};

std::string hour_reading(std::uint32_t hour) {
    switch (hour) {
        case 0: return "zero ji";
        // The hours 4, 7 and 9, and the teens built on them, use the readings yo, shichi and ku
        // rather than the plain digit words.
        case 4: return "yo ji";
        case 7: return "shichi ji";
        case 9: return "ku ji";
        case 14: return "juu yo ji";
        case 17: return "juu shichi ji";
        case 19: return "juu ku ji";
        default: return number_to_words(hour) + " ji";
    }
}

std::string minute_reading(std::uint32_t minute) {
    const std::uint32_t tens = minute / 10, units = minute % 10;
    if (units == 0) return std::string(TEN_MINUTES[tens]);
    if (tens == 0) return std::string(UNIT_MINUTES[units]);
    // For example, 35 has tens 3 and units 5, giving number_to_words(3) + " juu" + " go fun". 15
    // gives "juu go fun" because a single ten takes no digit word.
    const std::string lead = tens == 1 ? std::string("juu") : number_to_words(tens) + " juu";
    return lead + " " + std::string(UNIT_MINUTES[units]);
}

// "10時", "10時30分", "10時30"; text after "分" is kept beside the reading ("10時30分頃").
std::optional<std::string> parse_kanji(std::string_view t) {
    const auto at = t.find(HOUR_SIGN);
    if (at == std::string_view::npos) return std::nullopt;
    const auto hour = read_clock_field(t.substr(0, at), 23);
    if (!hour) return std::nullopt;
    const std::string_view rest = t.substr(at + HOUR_SIGN.size());
    // "10時" alone reads as the hour with no minutes.
    if (rest.empty()) return format_time(*hour, 0);
    const auto sign = rest.find(MINUTE_SIGN);
    std::string_view minuteText;
    std::string_view after;
    // For example, "10時分頃" has the minute sign right after the hour, so it reads as the hour alone
    // and keeps "頃" beside it.
    if (sign == 0) return with_kept_text(format_time(*hour, 0), rest.substr(MINUTE_SIGN.size()));
    if (sign != std::string_view::npos) {
        minuteText = rest.substr(0, sign);
        after = rest.substr(sign + MINUTE_SIGN.size());
    } else {
        // With no minute sign, the trimmed remainder must be the minutes. A blank remainder reads
        // as the hour alone.
        minuteText = trim(rest);
        if (minuteText.empty()) return format_time(*hour, 0);
    }
    const auto minute = read_clock_field(minuteText, 59);
    if (!minute) return std::nullopt;
    return with_kept_text(format_time(*hour, *minute), after);
}

}  // namespace

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    if (minute == 0) return hour_reading(hour);
    return hour_reading(hour) + " " + minute_reading(minute);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (const auto time = parse_colon_time(t)) return format_time(time->hour, time->minute);
    return parse_kanji(t);
}

}  // namespace wordshaper::tn::ja::time
