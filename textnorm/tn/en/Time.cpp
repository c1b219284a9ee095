/*
 * Reads a time of day aloud, as in "5:05", "17:30:15", "5 pm" or "5.30 p.m. EST". parse filters
 * cheaply, then lowercases. It strips a trailing zone and then a trailing period of the day. It
 * reads the rest as colon fields or, only when a period was found, as an hour with an optional dot
 * and minute. The spoken period and zone come from the tables in capitals and are appended after
 * the number words.
 */
#include "textnorm/tn/en/Time.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/SentenceIndex.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::time {

namespace {

// Dotted and plain spellings map to the same capitals. Only the first suffix that matches is
// removed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> ZONES = {{
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
    {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"}}};
// Only one period suffix is removed. It is looked for after the zone is gone, so "5 pm est" loses
// "est" first and then "pm".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> PERIODS = {{
    {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};

// Widens the value to the signed 64-bit input of the shared English speller.
std::string words(std::uint32_t n) { return number_to_words(static_cast<std::int64_t>(n)); }

std::string unit(std::uint32_t value, std::string_view word) {
    // The plural is a plain "s" for every value except 1: unit(1, "hour") ends in "hour" and
    // unit(2, "hour") ends in "hours".
    return words(value) + " " + std::string(word) + (value == 1 ? "" : "s");
}

// Every field goes through parse_u32, which trims, so an empty or non-digit field fails the whole
// text. When a period is present, oclock is false, so "5:00 pm" reads as the hour followed by "PM"
// and not "o'clock PM".
std::optional<std::string> spell_colon_time(std::string_view t, bool period) {
    std::vector<std::uint32_t> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = t.find(':', start);
        const auto v = parse_u32(t.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                                  : colon - start));
        if (!v) return std::nullopt;
        fields.push_back(*v);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() == 2) {
        // Hours are 0 to 23 and minutes 0 to 59, so "24:00" is refused.
        if (fields[0] > 23 || fields[1] > 59) return std::nullopt;
        return spell_hour_minute(fields[0], fields[1], !period);
    }
    if (fields.size() == 3) {
        if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
        // Every unit is spelled, even a zero one, and "and" joins only the seconds. "1:02:03"
        // gives the words of 1 followed by "hour", then of 2 followed by "minutes", then "and" and
        // the words of 3 followed by "seconds".
        return unit(fields[0], "hour") + " " + unit(fields[1], "minute") + " and " + unit(fields[2], "second");
    }
    // One field cannot reach here, because this is only called when a colon is present. Four or
    // more fields are refused.
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t v = 0;
    // The bound is the type's own maximum, so range limits such as 23 and 59 are left to the
    // callers.
    if (!readUnsigned<std::uint32_t>(trim(text), v, std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return v;
}

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock) {
    const std::string h = words(hour);
    // The test is minute >= 10, so minutes 1 to 9 take "oh". Here the minute is not range-checked.
    if (minute != 0) return h + (minute >= 10 ? " " : " oh ") + words(minute);
    return oclock ? h + " o'clock" : h;
}

std::optional<std::string> parse(std::string_view text) {
    // Every reading is at most seven words: three fields and two colons, a period and a zone.
    if (SentenceIndex::spanHasMoreWordsThan(text, 7)) return std::nullopt;
    // Every reading needs an hour in digits.
    if (std::none_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;
    // And a colon or a period of the day (looked for in a span; a long text is read below anyway).
    static const MarkerSet periods{"am", "pm", "a.m", "p.m"};
    if (text.size() <= 256 && text.find(':') == std::string_view::npos && !periods.mayAppearIn(text))
        return std::nullopt;
    // Lowercasing lets "PM" and "EST" match the lower-case tables. The output case therefore comes
    // from the tables, not from the input.
    const std::string lowered = platform::text::lowercased(trim(text));
    std::string_view l = lowered;
    std::string_view zone, period;
    for (const auto& [suffix, spoken] : ZONES) {
        const bool fits = suffix.size() == 5 ? l.size() > 4 : l.size() >= 3;
        if (fits && l.ends_with(suffix)) {
            zone = spoken;
            l.remove_suffix(suffix.size());
            break;
        }
    }
    // Trimming between the two strips lets "5 pm est" and "5pm est" both lose their period.
    l = trim(l);
    for (const auto& [suffix, spoken] : PERIODS) {
        if (l.ends_with(suffix)) {
            period = spoken;
            l.remove_suffix(suffix.size());
            break;
        }
    }
    const std::string_view t = trim(l);
    std::optional<std::string> out;
    // A colon selects the field form. Without a colon a period is required, so "5" or "5.30" alone
    // gives no result.
    if (t.find(':') != std::string_view::npos) {
        out = spell_colon_time(t, !period.empty());
    } else if (!period.empty()) {
        if (const std::size_t dot = t.find('.'); dot != std::string_view::npos) {
            const auto hour = parse_u32(t.substr(0, dot));
            const auto minute = parse_u32(t.substr(dot + 1));
            // "5.30 pm" gives hour 5 and minute 30. With oclock false, "5.00 pm" reads as the bare
            // hour.
            if (hour && minute && *hour <= 23 && *minute <= 59) out = spell_hour_minute(*hour, *minute, false);
        } else if (const auto hour = parse_u32(t); hour && *hour <= 23) {
            out = words(*hour);
        }
    }
    if (!out) return std::nullopt;
    // The period comes before the zone, which is the reverse of the stripping order: "5 pm est"
    // ends in "PM EST".
    if (!period.empty()) appendWord(*out, period);
    if (!zone.empty()) appendWord(*out, zone);
    return out;
}

}  // namespace wordshaper::tn::en::time
