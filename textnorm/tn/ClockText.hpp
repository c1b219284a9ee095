#pragma once

// Clock-time reading the time taggers of German, Spanish, French, Hindi, Japanese and Chinese
// share: digit fields with a bound, the hour-colon-minutes shape and the text kept after a marker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Digits.hpp"

namespace wordshaper::tn {

struct ClockTime {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
};

/// A non-empty text of ASCII digits whose value fits 32 bits and is at most `max`.
std::optional<std::uint32_t> read_clock_field(std::string_view digits, std::uint32_t max);

/// "14:30", "7:5", " 7 : 05 " (trimmed, split at the first ':', each side trimmed); hour 0 to 23,
/// minute 0 to 59.
std::optional<ClockTime> parse_colon_time(std::string_view trimmed);

/// "<hour><marker>" or "<hour><marker><minutes>" ("14 Uhr 30", "14h30"), the marker found first in
/// the ASCII-lower-cased text: the hour before it 0 to 23 (trimmed, unless it must touch the
/// marker), and after it nothing (minute 0) or, trimmed, a minute 0 to 59.
/// Inlined into each caller, so that the language's marker is a constant where it is looked for.
[[gnu::always_inline]] inline std::optional<ClockTime> parse_marker_time(std::string_view text,
                                                                         std::string_view marker,
                                                                         bool hour_touches_marker) {
    const std::string l = ascii_lowercased(text);
    const auto at = l.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::string_view lv = l;
    const std::string_view hourText = lv.substr(0, at);
    const auto hour = read_clock_field(hour_touches_marker ? hourText : trim(hourText), 23);
    if (!hour) return std::nullopt;
    const std::string_view rest = trim(lv.substr(at + marker.size()));
    if (rest.empty()) return ClockTime{*hour, 0};
    const auto minute = read_clock_field(rest, 59);
    if (!minute) return std::nullopt;
    return ClockTime{*hour, *minute};
}

/// The reading followed by the text that came right after it in the span (kept unread), with a
/// single space between when there is any. None when that text holds white space: it would carry
/// further words of the sentence past their own readings, so the shorter span is to be read.
std::optional<std::string> with_kept_text(std::string reading, std::string_view after);

}  // namespace wordshaper::tn
