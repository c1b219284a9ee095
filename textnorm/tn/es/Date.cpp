/*
 * Reads Spanish dates. SPANISH bundles the templates, word functions and field order that the
 * shared parse_date applies. parse_spanish_date is handed to it as the reader of dates written
 * with month names. Both paths fill the templates with the day words, the month name and
 * verbalize_year.
 */
#include "textnorm/tn/es/Date.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::date {

namespace {

// Slot 0 is empty so that a month number indexes directly. The name search starts at 1, so the
// empty slot never matches.
constexpr std::array<std::string_view, 13> MONTHS = {"",      "enero",   "febrero",    "marzo",   "abril",
                                                     "mayo",  "junio",   "julio",      "agosto",  "septiembre",
                                                     "octubre", "noviembre", "diciembre"};

std::string day_words(std::uint32_t day) { return number_to_words(day); }
std::string month_words(std::uint32_t month) { return std::string(MONTHS[month]); }
std::string year_words(std::string_view, std::uint32_t year) { return verbalize_year(year); }
std::string decade_words(std::string_view, std::uint32_t value) { return number_to_words(value); }

const DateLanguage SPANISH = {"los anos {}",     decade_words, day_words, month_words, year_words,
                              "{d} de {m} de {y}", "{d} de {m}", false,     DateFieldOrder::DayMonthYear};

// "5 de enero", "5 de enero de 2024": every word must be read ("5 de marzo del 2024" is refused,
// so the span search reads "5 de marzo" and the rest on their own).
std::optional<std::string> parse_spanish_date(std::string_view l) {
    const auto words = splitWhiteSpace(l);
    // Only three or five words are accepted, as in "5 de enero" or "5 de enero de 2024". Four
    // words are refused.
    if (words.size() != 3 && words.size() != 5) return std::nullopt;
    const auto day = read_day_field(words[0]);
    if (!day || words[1] != "de") return std::nullopt;
    std::uint32_t month = 0;
    for (std::uint32_t m = 1; m <= 12; ++m) {
        // A month name must match the table exactly, lower case and without accents.
        if (words[2] == MONTHS[m]) month = m;
    }
    if (month == 0) return std::nullopt;
    if (words.size() == 3) return fill_date_template(SPANISH.withoutYear, day_words(*day), MONTHS[month], {});
    // The fourth word must be "de" and the fifth a four-digit year.
    const auto year = words[3] == "de" ? read_four_digit_year(words[4]) : std::nullopt;
    if (!year) return std::nullopt;
    return fill_date_template(SPANISH.withYear, day_words(*day), MONTHS[month], verbalize_year(*year));
}

}  // namespace

// 2024 gives "dos mil veinticuatro": the chunk 2, then "mil", then the chunk 24.
std::string verbalize_year(std::uint32_t year) { return year == 0 ? "cero" : number_to_words(year); }

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, SPANISH, nullptr, parse_spanish_date);
}

}  // namespace wordshaper::tn::es::date
