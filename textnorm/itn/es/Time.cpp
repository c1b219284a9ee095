/*
 * Reads a spoken Spanish clock time into its written form. parse refuses a span without "la" or
 * with a word outside the time vocabulary, lowercases it, and tries three readings in order, the
 * first result winning: minutes "para las" an hour, an hour "y media de la tarde", and forms
 * opening with the article "la" or "las". The article forms first strip a trailing UTC offset and
 * day part, then try "menos", "y cuarto"/"y media", "y"/"con" and bare hour-minute phrases.
 * Minutes before an hour go through minutesBefore, which wraps onto the 24-hour clock, and
 * format_time writes the article forms.
 */
#include "textnorm/itn/es/Time.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::time {

namespace {

using Clock = std::pair<std::int64_t, std::int64_t>;  // hour, minute

std::optional<std::int64_t> read64(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    return value ? narrow64(*value) : std::nullopt;
}

// Rounds toward negative infinity, unlike "/": floorDiv(-5, 60) is -1 where -5 / 60 is 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// With a positive divisor the result lies in [0, b): floorMod(-5, 60) is 55.
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// M minutes before hour H, on the 24-hour clock; none when H × 60 − M leaves 64 bits.
std::optional<Clock> minutesBefore(std::int64_t hour, std::int64_t minutes) {
    std::int64_t total = 0;
    if (__builtin_mul_overflow(hour, std::int64_t{60}, &total) ||
        __builtin_sub_overflow(total, minutes, &total))
        return std::nullopt;
    // "cinco para las tres": 3 × 60 − 5 = 175 gives 2:55. "diez para la cero": −10 gives hour
    // floorMod(−1, 24) = 23 and minute 50.
    return Clock{floorMod(floorDiv(total, 60), 24), floorMod(total, 60)};
}

std::string twoDigits(std::int64_t minute) {
    std::string digits = writeDigits(minute);
    // Only 0 to 9 are padded: 5 gives "05", while 15 stays "15".
    return minute >= 0 && minute < 10 ? "0" + digits : digits;
}

std::string_view articleFor(std::int64_t hour, std::string_view spoken) {
    // Hour 1 always takes "la"; any other hour keeps the article passed in.
    return hour == 1 ? std::string_view("la") : spoken;
}

// "cinco para las tres".
std::optional<std::string> paraLas(std::string_view s) {
    constexpr std::string_view kMarker = " para las ";
    const std::size_t at = s.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    // The hour follows the marker and the minutes come before it: "cinco para las tres" gives "las
    // 2:55".
    const auto hour = parse_hour_word(s.substr(at + kMarker.size()));
    const auto minutes = parse_minutes_before(s.substr(0, at));
    if (!hour || !minutes) return std::nullopt;
    const auto clock = minutesBefore(*hour, *minutes);
    if (!clock) return std::nullopt;
    return std::string(articleFor(clock->first, "las")) + " " + writeDigits(clock->first) + ":" +
           twoDigits(clock->second);
}

// "tres y media de la tarde".
std::optional<std::string> afternoonHalf(std::string_view s) {
    constexpr std::string_view kTarde = " de la tarde";
    constexpr std::string_view kMedia = " y media";
    // Only the half hour in the afternoon is read here, and no article is written: "tres y media
    // de la tarde" gives "3:30 p.m.".
    if (!s.ends_with(kTarde)) return std::nullopt;
    const std::string_view left = trim(s.substr(0, s.size() - kTarde.size()));
    if (!left.ends_with(kMedia)) return std::nullopt;
    const auto hour = parse_hour_word(trim(left.substr(0, left.size() - kMedia.size())));
    if (!hour) return std::nullopt;
    return writeDigits(*hour) + ":30 p.m.";
}

// Removes a trailing marker (and trims); whether it was there.
bool takeSuffix(std::string_view& text, std::string_view marker) {
    if (!text.ends_with(marker)) return false;
    text = trim(text.substr(0, text.size() - marker.size()));
    return true;
}

std::optional<std::string> withArticle(std::string_view s) {
    if (s.size() < 3) return std::nullopt;
    std::string_view spoken;
    if (s.starts_with("la ")) spoken = "la";
    else if (s.starts_with("las ")) spoken = "las";
    else return std::nullopt;
    const std::string_view r = trim(s.substr(spoken.size() + 1));

    std::optional<std::string> offset;
    std::string_view t = r;
    // The first marker whose following words read as a number gives the offset, e.g. "... u t c
    // más cinco" gives "UTC+5". The time is then cut off before the marker.
    for (const auto& [marker, sign] : {std::pair<std::string_view, std::string_view>{" u t c más ", "UTC+"},
                                       {" u t c menos ", "UTC-"}}) {
        const std::size_t at = r.find(marker);
        if (at == std::string_view::npos) continue;
        const auto n = cardinal::words_to_number(r.substr(at + marker.size()));
        if (!n) continue;
        offset = std::string(sign) + writeDigits(*n);
        t = r.substr(0, at);
        break;
    }

    t = trim(t);
    std::optional<std::string> dayPart;
    // The spoken letters are looked for at the very end first and "de la tarde"/"de la mañana"
    // before them. The phrase sets the day part only when no letters were found.
    if (takeSuffix(t, " a eme")) dayPart = "a.m.";
    else if (takeSuffix(t, " pe eme")) dayPart = "p.m.";
    std::optional<std::string> secondDayPart;
    if (takeSuffix(t, " de la tarde")) secondDayPart = "p.m.";
    else if (takeSuffix(t, " de la mañana")) secondDayPart = "a.m.";
    if (!dayPart) dayPart = secondDayPart;

    const auto write = [&](std::int64_t hour, std::int64_t minute) {
        return format_time(articleFor(hour, spoken), hour, minute, dayPart, offset);
    };

    // a. "las diez menos cinco".
    if (const std::size_t at = t.find(" menos "); at != std::string_view::npos) {
        const auto hour = parse_hour_word(t.substr(0, at));
        // 7 is the length of " menos ". "las diez menos cinco" is 595 minutes, so it gives "las
        // 9:55". When the hour or minutes do not read, the later forms are tried; when the count
        // overflows, the span is refused.
        const auto minutes = parse_minutes_before(t.substr(at + 7));
        if (hour && minutes) {
            const auto clock = minutesBefore(*hour, *minutes);
            if (!clock) return std::nullopt;
            return format_time(articleFor(clock->first, "las"), clock->first, clock->second,
                               dayPart, offset);
        }
    }
    // b, c. "y cuarto", "y media".
    for (const auto& [marker, minute] : {std::pair<std::string_view, std::int64_t>{" y cuarto", 15},
                                         {" y media", 30}}) {
        if (!t.ends_with(marker)) continue;
        const auto hour = parse_hour_word(t.substr(0, t.size() - marker.size()));
        // Once "y cuarto" or "y media" ends the text, an unreadable hour refuses the span instead
        // of trying the later forms.
        if (!hour) return std::nullopt;
        return write(*hour, minute);
    }
    // d, e. "las tres y diez", "las tres con diez".
    for (const std::string_view joiner : {" y ", " con "}) {
        const std::size_t at = t.find(joiner);
        if (at == std::string_view::npos) continue;
        const auto hour = parse_hour_word(t.substr(0, at));
        const auto minute = read64(t.substr(at + joiner.size()));
        // The minutes must be under 60. A failed reading moves on to the next joiner and then to
        // the bare form.
        if (hour && minute && *minute < 60) return write(*hour, *minute);
    }
    // f, g. "las tres quince"; "las tres de la tarde".
    const auto words = splitWords(t);
    // With two or more words, the first is the hour and the rest must read 1 to 59: "las tres
    // quince" gives "las 3:15". Anything else is refused.
    if (words.size() >= 2) {
        const auto hour = parse_hour_word(words[0]);
        const auto minute = read64(joinWords(words, 1));
        if (hour && minute && *minute >= 1 && *minute <= 59) return write(*hour, *minute);
        return std::nullopt;
    }
    // A lone hour needs a day part: "las tres de la tarde" gives "las 3:00 p.m.", while "las tres"
    // alone gives nothing.
    if (words.size() == 1 && dayPart) {
        if (const auto hour = parse_hour_word(words[0])) return write(*hour, 0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_hour_word(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "un" || t == "una" || t == "uno") return 1;
    if (t == "cero") return 0;
    return read64(t);
}

std::optional<std::int64_t> parse_minutes_before(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "media") return 30;
    if (t == "un cuarto" || t == "cuarto") return 15;
    return read64(t);
}

std::string format_time(std::string_view article, std::int64_t hour, std::int64_t minute,
                        const std::optional<std::string>& day_part,
                        const std::optional<std::string>& offset) {
    std::string out(article);
    out += " " + writeDigits(hour);
    // Minute 0 shows as ":00" only when there is a day part; negative minutes are never written.
    if (minute > 0 || (minute == 0 && day_part)) out += ":" + twoDigits(minute);
    if (day_part) out += " " + *day_part;
    if (offset) out += " " + *offset;
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    // Every form holds "la" (the article, "para las", "de la tarde").
    static const MarkerSet la{"la"};
    if (!la.mayAppearIn(span)) return std::nullopt;
    // Every form is made of number words, the articles, the joining words, the parts of the day
    // and the zone's letters: refuse a span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        static constexpr std::array<std::string_view, 15> kWords = {
            "para", "las", "la", "de", "tarde", "media", "cuarto", "con", "menos", "a", "eme", "pe", "u", "t", "c"};
        const std::string_view w = word.lowered;
        return !word.known || w.empty() || cardinal::is_number_word(w) ||
               std::find(kWords.begin(), kWords.end(), w) != kWords.end();
    }};
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    // Each reading is tried on the whole lowered span, and the first that gives a result is
    // returned.
    if (auto r = paraLas(s)) return r;
    if (auto r = afternoonHalf(s)) return r;
    return withArticle(s);
}

}  // namespace wordshaper::itn::es::time
