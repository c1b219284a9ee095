/*
 * Reads a French spoken time of day that makes up the whole text and writes it as hours and
 * minutes with "h", such as "14 h 30". parse lower-cases and trims the text. It first tries the
 * "moins" forms, which count minutes back from the next hour, then texts that start with "midi" or
 * "minuit". Anything else goes to general, which strips the part-of-day phrases and reads "heures
 * et demie", "heures et trois quarts", "heures" plus minutes, or a bare hour. Each path answers
 * none when a number fails to read or falls out of range.
 */
#include "textnorm/itn/fr/Time.hpp"

#include <cstdint>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::time {

namespace {

using cardinal::words_to_number;
using spaced::pad2;

// Minutes taken from the next hour: 1..59.
std::optional<std::int64_t> minutesToSubtract(std::string_view text) {
    // Example: "dix" reads as 10, so 50 is returned, as in "trois heures moins dix" read as 2 h
    // 50.
    const auto m = words_to_number(text);
    if (!m || *m < 1 || *m > 59) return std::nullopt;
    return static_cast<std::int64_t>(60 - *m);
}

// The hour before a spoken hour 1..24.
std::optional<std::int64_t> hourBefore(std::string_view text) {
    // A spoken 1 gives 0 and a spoken 24 gives 23; 0 and anything above 24 are refused.
    const auto h = words_to_number(text);
    if (!h || *h < 1 || *h > 24) return std::nullopt;
    return static_cast<std::int64_t>(*h - 1);
}

std::string removeAll(std::string s, std::string_view phrase) {
    // Each search restarts at the erase point, since the text after it has moved left by the
    // phrase's length.
    for (std::size_t at = s.find(phrase); at != std::string::npos; at = s.find(phrase, at))
        s.erase(at, phrase.size());
    return s;
}

std::optional<std::string> general(std::string_view t) {
    // The flag is read before the phrases are removed; "du matin" sets nothing, so a morning hour
    // stays as spoken.
    const bool afternoon = t.find(" du soir") != std::string_view::npos ||
                           t.find(" de l'après-midi") != std::string_view::npos;
    std::string s(t);
    for (const std::string_view phrase : {" du matin", " du soir", " de l'après-midi"})
        s = removeAll(std::move(s), phrase);
    // The hour with the afternoon's 12 added; none above `limit`.
    const auto hour = [&](std::string_view text, int limit) -> std::optional<std::int64_t> {
        auto h = words_to_number(text);
        if (!h) return std::nullopt;
        // Example: "trois heures du soir" becomes "trois heures" with the flag set, and 3 becomes
        // 15; an hour already 12 or more is left as is.
        if (afternoon && *h < 12) *h += 12;
        if (*h > limit) return std::nullopt;
        return static_cast<std::int64_t>(*h);
    };
    const std::string_view v = s;
    constexpr std::string_view HALF = " heures et demie";
    constexpr std::string_view THREE_QUARTERS = " heures et trois quarts";
    // The half and three-quarter endings are tested before the " heures " search below, which
    // would otherwise find their " heures " and try to read "et demie" as minutes.
    if (v.size() > 15 && v.ends_with(HALF)) {
        const auto h = hour(v.substr(0, v.size() - HALF.size()), 23);
        if (!h) return std::nullopt;
        return std::to_string(*h) + " h 30";
    }
    if (v.size() > 22 && v.ends_with(THREE_QUARTERS)) {
        const auto h = hour(v.substr(0, v.size() - THREE_QUARTERS.size()), 23);
        if (!h) return std::nullopt;
        return std::to_string(*h) + " h 45";
    }
    if (const std::size_t at = v.find(" heures "); at != std::string_view::npos) {
        const auto h = hour(v.substr(0, at), 23);
        // 8 is the length of " heures ", so the minutes are read from what follows it; "dix heures
        // vingt" gives 10 h 20.
        const auto m = words_to_number(v.substr(at + 8));
        if (!h || !m || *m > 59) return std::nullopt;
        return std::to_string(*h) + " h " + pad2(static_cast<std::int64_t>(*m));
    }
    if (v.size() > 6 && v.ends_with(" heures")) {
        const auto h = hour(v.substr(0, v.size() - 7), 23);
        if (!h) return std::nullopt;
        return std::to_string(*h) + " h";
    }
    if (v.size() >= 6 && v.ends_with(" heure")) {
        const auto h = hour(v.substr(0, v.size() - 6), 23);
        if (!h) return std::nullopt;
        return std::to_string(*h) + " h";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet markers{"heure", "midi", "minuit"};
    // A quick test for the three marker words turns most texts away before any copy is made.
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    const std::string_view v = t;
    constexpr std::string_view QUARTER_TO = " heures moins le quart";
    bool quarterFailed = false;
    // Example: "trois heures moins le quart" takes the hour before 3 and gives "2 h 45".
    if (v.size() > 21 && v.ends_with(QUARTER_TO)) {
        if (const auto h = hourBefore(v.substr(0, v.size() - QUARTER_TO.size())))
            return std::to_string(*h) + " h 45";
        // When that hour is refused, the "moins" minutes form is skipped and the text goes on to
        // the midi, minuit and general readings.
        quarterFailed = true;
    }
    if (!quarterFailed) {
        if (const std::size_t at = v.find(" heures moins "); at != std::string_view::npos) {
            const auto h = hourBefore(v.substr(0, at));
            const auto m = minutesToSubtract(v.substr(at + 14));
            // If either part is refused, nothing is returned here and the reading falls through to
            // the checks below.
            if (h && m) return std::to_string(*h) + " h " + pad2(*m);
        }
    }
    if (v.size() >= 4) {
        // Every text starting with "midi" ends in this branch, so general never sees it; "midi
        // moins dix" gives "11 h 50".
        if (v.starts_with("midi")) {
            if (v == "midi moins le quart") return std::string("11 h 45");
            if (v == "midi") return std::string("12 h");
            if (v.size() >= 11 && v.starts_with("midi moins ")) {
                const auto m = minutesToSubtract(v.substr(11));
                if (m) return "11 h " + pad2(*m);
            }
            return std::nullopt;
        }
        if (v.size() >= 6 && v.starts_with("minuit")) {
            if (v == "minuit") return std::string("0 h");
            if (v.starts_with("minuit ")) {
                // 7 is the length of "minuit "; "minuit dix" gives "0 h 10".
                const auto m = words_to_number(v.substr(7));
                if (m && *m < 60) return "0 h " + pad2(static_cast<std::int64_t>(*m));
            }
            return std::nullopt;
        }
    }
    return general(v);
}

}  // namespace wordshaper::itn::fr::time
