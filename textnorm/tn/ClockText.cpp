/*
 * Implements the shared clock-time helpers: a digit field read against a bound, the
 * hour-colon-minutes shape, and appending the text kept after a reading.
 */
#include "textnorm/tn/ClockText.hpp"

#include <limits>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

std::optional<std::uint32_t> read_clock_field(std::string_view digits, std::uint32_t max) {
    std::uint32_t v = 0;
    // Read against the full 32-bit limit first, then the field's own bound: "24" with max 23 reads
    // but is rejected.
    if (!readUnsigned<std::uint32_t>(digits, v, std::numeric_limits<std::uint32_t>::max()) || v > max) {
        return std::nullopt;
    }
    return v;
}

std::optional<ClockTime> parse_colon_time(std::string_view t) {
    const auto colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = read_clock_field(trim(t.substr(0, colon)), 23);
    // All text after the first colon is the minute field, so "1:2:3" gives the field "2:3", which
    // is not digits, and no time.
    const auto minute = read_clock_field(trim(t.substr(colon + 1)), 59);
    if (!hour || !minute) return std::nullopt;
    return ClockTime{*hour, *minute};
}

std::optional<std::string> with_kept_text(std::string reading, std::string_view after) {
    if (containsWhiteSpace(after)) return std::nullopt;
    if (!after.empty()) {
        reading.push_back(' ');
        reading.append(after);
    }
    return reading;
}

}  // namespace wordshaper::tn
