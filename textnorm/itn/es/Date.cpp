/*
 * Turns a spoken Spanish date into its written form. It tries four readings of the lowered span in
 * turn: a century ("siglo" and a number, written in Roman numerals), a year before Christ, a full
 * day-month-year date, and a day with its month. Each reading returns none when its shape does not
 * match, and parse returns the first one that succeeds. Numbers are read by the cardinal reader,
 * and parse_day also reads the first day's special forms.
 */
#include "textnorm/itn/es/Date.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::date {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

constexpr std::array<std::string_view, 7> kWeekdays = {"lunes",  "martes", "miércoles", "jueves",
                                                       "viernes", "sábado", "domingo"};

// Lower-case Roman numerals of 1 to 3999.
std::string roman(int value) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kPairs = {{
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
    std::string out;
    for (const auto& [v, letters] : kPairs) {
        while (value >= v) {
            out += letters;
            value -= v;
        }
    }
    return out;
}

std::optional<std::string> century(std::string_view s) {
    if (!s.starts_with("siglo ")) return std::nullopt;
    const auto n = cardinal::words_to_number(s.substr(6));
    // The range keeps the cast to int lossless: "siglo veintiuno" gives 21 and "siglo xxi".
    if (!n || *n < 1 || *n > 3999) return std::nullopt;
    return "siglo " + roman(static_cast<int>(*n));
}

std::optional<std::string> beforeChrist(std::string_view s) {
    constexpr std::string_view kMarker = " antes de cristo";
    if (!s.ends_with(kMarker)) return std::nullopt;
    const auto n = cardinal::words_to_number(trim(s.substr(0, s.size() - kMarker.size())));
    if (!n) return std::nullopt;
    // No range check here: "quinientos antes de cristo" gives "500 a. c.".
    return writeDigits(*n) + " a. c.";
}

std::optional<std::string> fullDate(std::string_view s) {
    for (const auto month : kMonths) {
        // A cheap test before the pattern is built. The first month whose " de <month> de "
        // pattern appears decides, and a bad day or year then refuses the span without trying
        // later months.
        if (s.find(month) == std::string_view::npos) continue;
        const std::string pattern = " de " + std::string(month) + " de ";
        const std::size_t at = s.find(pattern);
        if (at == std::string_view::npos) continue;
        const auto day = parse_day(s.substr(0, at));
        const auto year = cardinal::words_to_number(s.substr(at + pattern.size()));
        if (!day || !year) return std::nullopt;
        // The pattern stays in the output: "primero de enero de dos mil veinte" gives "1 de enero
        // de 2020".
        return writeDigits(*day) + pattern + writeDigits(*year);
    }
    return std::nullopt;
}

std::optional<std::string> dayAndMonth(std::string_view s) {
    for (const auto month : kMonths) {
        if (!s.ends_with(month)) continue;
        const std::string ending = " de " + std::string(month);
        if (!s.ends_with(ending)) continue;
        std::string_view p = trim(s.substr(0, s.size() - ending.size()));
        std::string_view prefix;
        // A leading "el" or weekday is kept as spoken: "lunes cinco de mayo" gives "lunes 5 de
        // mayo".
        if (p.starts_with("el ")) {
            prefix = "el";
            p = trim(p.substr(3));
        } else {
            for (const auto day : kWeekdays) {
                if (p.starts_with(day)) {
                    prefix = day;
                    p = trim(p.substr(day.size()));
                    break;
                }
            }
        }
        const auto day = parse_day(p);
        if (!day) return std::nullopt;
        std::string out(prefix);
        if (!out.empty()) out.push_back(' ');
        return out + writeDigits(*day) + ending;
    }
    return std::nullopt;
}

}  // namespace

std::optional<__int128> parse_day(std::string_view text) {
    const std::string_view t = trim(text);
    // "primer" and "primero" also mean 1. There is no range check, so "cuarenta" is day 40.
    if (t == "un" || t == "uno" || t == "una" || t == "primer" || t == "primero") return 1;
    return cardinal::words_to_number(t);
}

std::optional<std::string> parse(std::string_view span) {
    // Every form holds "siglo" or " de ".
    static const MarkerSet markers{" de ", "siglo"};
    if (!markers.mayAppearIn(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    if (auto r = century(s)) return r;
    if (auto r = beforeChrist(s)) return r;
    if (auto r = fullDate(s)) return r;
    return dayAndMonth(s);
}

}  // namespace wordshaper::itn::es::date
