/*
 * Speaks clock times in Chinese. parse tries the hour-marker forms first and then the colon form.
 * Both end in format_time, which reads the hour and "dian", then either "zheng" for a whole hour
 * or the minutes with "fen".
 */
#include "textnorm/tn/zh/Time.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::time {

namespace {

constexpr std::string_view SHI = "\u65f6";          // 时
constexpr std::string_view DIAN = "\u70b9";         // 点
constexpr std::string_view MINUTE_SIGN = "\u5206";  // 分

// "10点", "10时", "10点30分", "10点 30 分"; text after the "分" is kept beside the reading.
std::optional<std::string> parse_marker(std::string_view t) {
    // SHI is searched first, so when both markers occur, SHI decides where the hour ends.
    auto at = t.find(SHI);
    std::string_view marker = SHI;
    if (at == std::string_view::npos) {
        at = t.find(DIAN);
        marker = DIAN;
    }
    if (at == std::string_view::npos) return std::nullopt;
    const auto hour = read_clock_field(t.substr(0, at), 23);
    if (!hour) return std::nullopt;
    std::string_view minuteText = t.substr(at + marker.size());
    std::string_view after;
    // Everything after the run of MINUTE_SIGN copies is passed on as kept text beside the reading.
    if (const auto sign = minuteText.find(MINUTE_SIGN); sign != std::string_view::npos) {
        after = minuteText.substr(sign);
        minuteText = minuteText.substr(0, sign);
        while (after.substr(0, MINUTE_SIGN.size()) == MINUTE_SIGN) after.remove_prefix(MINUTE_SIGN.size());
    }
    minuteText = trim(minuteText);
    // "10点" with nothing after the marker reads as minute 0, that is "zheng".
    if (minuteText.empty()) return with_kept_text(format_time(*hour, 0), after);
    const auto minute = read_clock_field(minuteText, 59);
    if (!minute) return std::nullopt;
    return with_kept_text(format_time(*hour, *minute), after);
}

}  // namespace

std::string format_time(std::uint32_t hour, std::uint32_t minute) {
    if (minute == 0) return number_to_words(hour) + " dian zheng";
    // Minutes 1 to 9 take "ling": 9:05 reads the words of 9, "dian ling", the words of 5, then
    // "fen".
    if (minute < 10) return number_to_words(hour) + " dian ling " + number_to_words(minute) + " fen";
    return number_to_words(hour) + " dian " + number_to_words(minute) + " fen";
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (auto r = parse_marker(t)) return r;
    const auto time = parse_colon_time(t);
    if (!time) return std::nullopt;
    return format_time(time->hour, time->minute);
}

}  // namespace wordshaper::tn::zh::time
