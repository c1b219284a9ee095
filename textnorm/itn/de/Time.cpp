/*
 * Reads German spoken clock times and writes them as "HH:MM Uhr", adding seconds, a day-part word
 * or a time zone when these are spoken. parse rejects text without one of its markers, lower-cases
 * and trims it, and tries six readers in a fixed order, keeping the first result. Several readers
 * first peel a trailing zone spelled in letters and a trailing day-part word off the text, read
 * the numbers that remain, and then append the day-part word and the zone after the clock. Hours
 * above 24 and minutes or seconds above 59 give no result.
 */
#include "textnorm/itn/de/Time.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::time {

namespace {

using cardinal::words_to_number;
using spaced::pad2;

// These zone suffixes are glued to the minutes and only joinedUhr checks them; a spaced zone such
// as "u t c" goes through extract_timezone instead.
constexpr std::array<std::string_view, 7> ZONES = {"est", "pst", "cst", "mst", "cet", "gmt", "utc"};

// Clock fields: hours 0..24, minutes and seconds 0..59. Out of range gives no value.
std::optional<std::int64_t> hourOf(std::optional<__int128> v) {
    if (!v || *v < 0 || *v > 24) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}
std::optional<std::int64_t> minuteOf(std::optional<__int128> v) {
    if (!v || *v < 0 || *v > 59) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}
// The hour before a spoken hour ("viertel vor drei" is 02:45): spoken hours 1..24.
std::optional<std::int64_t> hourBefore(std::optional<__int128> v) {
    if (!v || *v < 1 || *v > 24) return std::nullopt;
    // (v + 23) % 24 steps back one hour and wraps, so 3 gives 2, 1 gives 0 and 24 gives 23.
    return static_cast<std::int64_t>((*v + 23) % 24);
}

// Both fields are padded, so hour 8 and minute 5 give "08:05 Uhr"; the bare-hour outputs use
// std::to_string and stay unpadded, as in "8 Uhr".
std::string clock(std::int64_t hour, std::int64_t minute) {
    return pad2(hour) + ":" + pad2(minute) + " Uhr";
}

void append(std::string& out, const std::optional<std::string>& word) {
    if (word) out += " " + *word;
}

// A: "acht uhr fünf minuten zehn sekunden".
std::optional<std::string> withSeconds(std::string_view t) {
    if (t.find("minute") == std::string_view::npos || t.find("sekunde") == std::string_view::npos)
        return std::nullopt;
    const auto [r, zone] = extract_timezone(t);
    const std::size_t uhr = r.find(" uhr ");
    if (uhr == std::string_view::npos) return std::nullopt;
    const std::string_view hoursText = r.substr(0, uhr);
    std::string_view tail = r.substr(uhr + 5);
    // Trace: "acht uhr fünf minuten zehn sekunden" leaves tail "fünf minuten zehn sekunden", so
    // minutesText is "fünf".
    std::size_t unit = tail.find(" minuten");
    if (unit == std::string_view::npos) unit = tail.find(" minute");
    if (unit == std::string_view::npos) return std::nullopt;
    const std::string_view minutesText = trim(tail.substr(0, unit));
    tail = tail.substr(unit);
    // The unit word must be followed by a space and more words; 9 and 8 are the lengths of "
    // minuten " and " minute ". In the trace, tail becomes "zehn sekunden".
    if (tail.starts_with(" minuten ")) {
        tail.remove_prefix(9);
    } else if (tail.starts_with(" minute ")) {
        tail.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    std::size_t sec = tail.find(" sekunden");
    if (sec == std::string_view::npos) sec = tail.find(" sekunde");
    // Without a seconds word, the whole remaining tail is read as seconds; in the trace,
    // secondsText is "zehn" and the result is "08:05:10 Uhr".
    const std::string_view secondsText = trim(sec == std::string_view::npos ? tail : tail.substr(0, sec));
    const auto hours = parse_time_number(hoursText);
    const auto minutes = parse_time_number(minutesText);
    const auto seconds = parse_time_number(secondsText);
    if (!hours || !minutes || !seconds || *hours > 24 || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    std::string out = pad2(*hours) + ":" + pad2(*minutes) + ":" + pad2(*seconds) + " Uhr";
    append(out, zone);
    return out;
}

// B: "halb acht".
std::optional<std::string> half(std::string_view t) {
    if (!t.starts_with("halb ")) return std::nullopt;
    // Half an hour before the spoken hour: "halb acht" gives "07:30 Uhr", and "halb eins" gives
    // "00:30 Uhr".
    const auto hour = hourBefore(words_to_number(t.substr(5)));
    if (!hour) return std::nullopt;
    return clock(*hour, 30);
}

// C: "viertel vor drei", "viertel nach acht abends".
std::optional<std::string> quarter(std::string_view t) {
    if (t.size() > 11 && t.starts_with("viertel vor ")) {
        // The "vor" branch peels only a day-part word and no zone, so "viertel vor drei morgens"
        // gives "02:45 Uhr morgens".
        const auto [rest, modifier] = extract_time_modifier(t.substr(12));
        const auto hour = hourBefore(words_to_number(trim(rest)));
        if (!hour) return std::nullopt;
        std::string out = clock(*hour, 45);
        append(out, modifier);
        return out;
    }
    if (t.size() > 12 && t.starts_with("viertel nach ")) {
        // The day-part word is peeled first and then the zone from what remains, so "viertel nach
        // acht abends" gives "08:15 Uhr abends".
        const auto [rest, modifier] = extract_time_modifier(t.substr(13));
        const auto [hourText, zone] = extract_timezone(trim(rest));
        const auto hour = hourOf(words_to_number(trim(hourText)));
        if (!hour) return std::nullopt;
        std::string out = clock(*hour, 15);
        append(out, modifier);
        append(out, zone);
        return out;
    }
    return std::nullopt;
}

// D: "zehn vor acht", "zehn nach acht".
std::optional<std::string> beforeOrAfter(std::string_view t) {
    const std::size_t vor = t.find(" vor ");
    // Once " vor " is found, the form never falls back to " nach ".
    if (vor != std::string_view::npos) {
        const auto minutes = words_to_number(t.substr(0, vor));
        const auto hour = hourBefore(words_to_number(t.substr(vor + 5)));
        if (!minutes || *minutes < 1 || *minutes > 59 || !hour) return std::nullopt;
        // The minutes are counted back from the spoken hour: "zehn vor acht" gives hour 7 and 60 -
        // 10 = 50, so "07:50 Uhr".
        return clock(*hour, 60 - static_cast<std::int64_t>(*minutes));
    }
    const std::size_t nach = t.find(" nach ");
    if (nach == std::string_view::npos) return std::nullopt;
    const auto [hourText, zone] = extract_timezone(t.substr(nach + 6));
    const auto minutes = minuteOf(words_to_number(t.substr(0, nach)));
    const auto hour = hourOf(words_to_number(trim(hourText)));
    if (!minutes || !hour) return std::nullopt;
    std::string out = clock(*hour, *minutes);
    append(out, zone);
    return out;
}

// E: "achtuhr", "achtuhrdreißig", "achtuhrdreißigutc".
std::optional<std::string> joinedUhr(std::string_view t) {
    const auto [r, zone] = extract_timezone(t);
    const std::size_t uhr = r.find("uhr");
    // A " uhr" with a space before it belongs to the spaced readers, so this reader refuses it.
    if (uhr == std::string_view::npos || r.find(" uhr") != std::string_view::npos) return std::nullopt;
    const auto hours = hourOf(words_to_number(r.substr(0, uhr)));
    if (!hours) return std::nullopt;
    const std::string_view after = r.substr(uhr + 3);
    std::string out;
    if (after.empty()) {
        out = std::to_string(*hours) + " Uhr";
    } else if (const auto minutes = minuteOf(words_to_number(after))) {
        out = clock(*hours, *minutes);
    } else {
        // Otherwise the tail may be minutes with a zone glued on: "achtuhrdreißigutc" leaves
        // "dreißigutc", strips "utc" and gives "08:30 Uhr utc". This branch returns at once, so a
        // zone peeled earlier is not appended.
        if (after.size() < 3) return std::nullopt;
        for (const std::string_view z : ZONES) {
            if (!after.ends_with(z)) continue;
            if (const auto m = minuteOf(words_to_number(after.substr(0, after.size() - z.size()))))
                return clock(*hours, *m) + " " + std::string(z);
        }
        return std::nullopt;
    }
    append(out, zone);
    return out;
}

// F: "acht uhr", "acht uhr dreißig abends".
std::optional<std::string> hoursWithUhr(std::string_view t) {
    // The zone is peeled before the day-part word, so a spoken zone must come last, after any
    // day-part word.
    const auto [withoutZone, zone] = extract_timezone(t);
    const auto [rest, modifier] = extract_time_modifier(withoutZone);
    const std::string_view r = trim(rest);
    const std::size_t uhr = r.find(" uhr");
    if (uhr == std::string_view::npos) return std::nullopt;
    const std::string_view hoursText = trim(r.substr(0, uhr));
    const std::string_view minutesText = trim(r.substr(uhr + 4));
    const auto hours = parse_time_number(hoursText);
    if (!hours || *hours > 24) return std::nullopt;
    std::string out;
    if (!minutesText.empty()) {
        const auto minutes = parse_time_number(minutesText);
        if (!minutes || *minutes > 59) return std::nullopt;
        out = clock(*hours, *minutes);
    } else {
        // A bare hour stays unpadded, and the "ein" spellings read as 1, so "ein uhr" gives "1
        // Uhr".
        out = std::to_string(*hours) + " Uhr";
    }
    append(out, modifier);
    append(out, zone);
    return out;
}

}  // namespace

std::optional<std::int64_t> parse_time_number(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "null") return 0;
    if (t == "ein" || t == "eins" || t == "eine" || t == "einer") return 1;
    const auto value = words_to_number(t);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

std::pair<std::string_view, std::optional<std::string>> extract_time_modifier(std::string_view text) {
    // Six letters is the length of the shortest day-part word, so shorter text cannot end with
    // one.
    if (text.size() >= 6) {
        for (const std::string_view m : {"nachts", "mittags", "morgens", "abends"}) {
            if (text.ends_with(m))
                return {trim(text.substr(0, text.size() - m.size())), std::string(m)};
        }
    }
    return {text, std::nullopt};
}

std::pair<std::string_view, std::optional<std::string>> extract_timezone(std::string_view text) {
    const auto words = splitWords(text);
    if (words.size() < 3) return {text, std::nullopt};
    std::size_t first = words.size();
    // Walk back from the end over single ASCII letters: "acht uhr u t c" stops at "uhr", so first
    // is 2.
    while (first > 0) {
        const std::string_view w = words[first - 1];
        const bool letter = w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
        if (!letter) break;
        --first;
    }
    if (words.size() - first < 2) return {text, std::nullopt};
    std::string zone;
    // The letters are joined without spaces and keep their case, which gives "utc" in the trace.
    for (std::size_t i = first; i < words.size(); ++i) zone.append(words[i]);
    // This offset needs the words to be views into text; in the trace, the rest is "acht uhr".
    const auto at = static_cast<std::size_t>(words[first].data() - text.data());
    return {trim(text.substr(0, at)), zone};
}

std::optional<std::string> parse(std::string_view text) {
    // Every form holds "uhr", opens with "halb " or holds " vor " or " nach ".
    static const MarkerSet markers{"uhr", "halb ", " vor ", " nach "};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    // The order decides between readers that overlap: quarter runs before beforeOrAfter, so
    // "viertel vor drei" is read as a quarter.
    for (const auto form : {withSeconds, half, quarter, beforeOrAfter, joinedUhr, hoursWithUhr})
        if (auto out = form(t)) return out;
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::time
