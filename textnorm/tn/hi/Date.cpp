/*
 * Speaks Hindi dates written with English month names: parse hands the text to the shared
 * parse_date with HINDI and parse_hindi_date, which reads a day, a lower-case English month name
 * and an optional four-digit year. Months are spoken with their Hindi names from MONTHS, and every
 * number, the year included, goes through number_to_words.
 */
#include "textnorm/tn/hi/Date.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::date {

namespace {

struct Month {
    std::string_view english;
    std::string_view hindi;
};
// Each row pairs the English name to match with the Hindi name to speak; row 0 is an empty
// placeholder so month numbers index directly, and the lookup loop starting at 1 never matches it.
constexpr std::array<Month, 13> MONTHS = {{{"", ""},
                                           {"january", "janvari"},
                                           {"february", "farvari"},
                                           {"march", "march"},
                                           {"april", "aprail"},
                                           {"may", "mai"},
                                           {"june", "june"},
                                           {"july", "julai"},
                                           {"august", "agast"},
                                           {"september", "sitambar"},
                                           {"october", "aktubar"},
                                           {"november", "navambar"},
                                           {"december", "disambar"}}};

std::string day_words(std::uint32_t day) { return number_to_words(day); }
std::string month_words(std::uint32_t month) { return std::string(MONTHS[month].hindi); }
std::string year_words(std::string_view, std::uint32_t year) { return number_to_words(year); }
std::string decade_words(std::string_view, std::uint32_t value) { return number_to_words(value); }

// year_words and decade_words ignore their text argument and speak only the value.
const DateLanguage HINDI = {"{} ka dashak", decade_words, day_words, month_words, year_words,
                            "{d} {m} {y}",  "{d} {m}",    false,     DateFieldOrder::DayMonthYear};

// "5 january", "5th january, 2024": every word must be read ("5 january 24" is refused, so the
// span search reads "5 january" and "24" on their own).
std::optional<std::string> parse_hindi_date(std::string_view l) {
    const auto words = splitWhiteSpace(l);
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    const auto day = read_day_field(strip_english_day_suffixes(words[0]));
    if (!day) return std::nullopt;
    // Trailing commas come off the month word so "january," matches; only the exact lower-case
    // name matches, so "January" is refused.
    std::string_view name = words[1];
    while (!name.empty() && name.back() == ',') name.remove_suffix(1);
    std::uint32_t month = 0;
    for (std::uint32_t m = 1; m <= 12; ++m) {
        if (name == MONTHS[m].english) month = m;
    }
    if (month == 0) return std::nullopt;
    if (words.size() == 2) return fill_date_template(HINDI.withoutYear, day_words(*day), month_words(month), {});
    const auto year = read_four_digit_year(words[2]);
    if (!year) return std::nullopt;
    return fill_date_template(HINDI.withYear, day_words(*day), month_words(month), number_to_words(*year));
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, HINDI, nullptr, parse_hindi_date);
}

}  // namespace wordshaper::tn::hi::date
