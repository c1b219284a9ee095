/*
 * Speaks French dates: parse hands the text to the shared parse_date with the description FRENCH
 * and parse_french_date, which reads a day, a month name and an optional four-digit year. The day
 * 1 is spoken "premier" and a year goes through verbalize_year.
 */
#include "textnorm/tn/fr/Date.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::date {

namespace {

// Index 0 is an empty placeholder so a month number indexes its name directly; the lookup loop
// starts at 1, so the placeholder never matches.
constexpr std::array<std::string_view, 13> MONTHS = {"",     "janvier", "fevrier", "mars",     "avril",
                                                     "mai",  "juin",    "juillet", "aout",     "septembre",
                                                     "octobre", "novembre", "decembre"};

std::string day_words(std::uint32_t day) { return day == 1 ? std::string("premier") : number_to_words(day); }
std::string month_words(std::uint32_t month) { return std::string(MONTHS[month]); }
std::string year_words(std::string_view, std::uint32_t year) { return verbalize_year(year); }
std::string decade_words(std::string_view, std::uint32_t value) { return number_to_words(value); }

const DateLanguage FRENCH = {"les annees {}", decade_words, day_words, month_words, year_words,
                             "{d} {m} {y}",   "{d} {m}",    false,     DateFieldOrder::DayMonthYear};

// "1er janvier", "14 juillet 1789": every word must be read ("14 juillet 89" is refused, so the
// span search reads "14 juillet" and "89" on their own).
std::optional<std::string> parse_french_date(std::string_view l) {
    const auto words = splitWhiteSpace(l);
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    std::string_view dayText = strip_repeated_suffix(words[0], "er");
    dayText = strip_repeated_suffix(strip_repeated_suffix(dayText, "eme"), "e");
    const auto day = read_day_field(dayText);
    if (!day) return std::nullopt;
    std::uint32_t month = 0;
    // Month names match only as written in MONTHS, lower case and without accents, so "fevrier" is
    // read and "Fevrier" is refused.
    for (std::uint32_t m = 1; m <= 12; ++m) {
        if (words[1] == MONTHS[m]) month = m;
    }
    if (month == 0) return std::nullopt;
    // Two words fill the "{d} {m}" template, so with day 1 the result starts "premier" before the
    // month name.
    if (words.size() == 2) return fill_date_template(FRENCH.withoutYear, day_words(*day), MONTHS[month], {});
    const auto year = read_four_digit_year(words[2]);
    if (!year) return std::nullopt;
    return fill_date_template(FRENCH.withYear, day_words(*day), MONTHS[month], verbalize_year(*year));
}

}  // namespace

// Year 0 is spoken "zero" here; every other year goes through number_to_words.
std::string verbalize_year(std::uint32_t year) { return year == 0 ? "zero" : number_to_words(year); }

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, FRENCH, nullptr, parse_french_date);
}

}  // namespace wordshaper::tn::fr::date
