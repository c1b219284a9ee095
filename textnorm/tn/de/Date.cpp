/*
 * Reads German dates into spoken words. A shared date parser is driven by a German record of
 * templates and field speakers, and a local reader handles the "5. januar 2024" form. Days are
 * spoken as masculine ordinals, months by name, and years by the cardinal reader.
 */
#include "textnorm/tn/de/Date.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/de/Numbers.hpp"
#include "textnorm/tn/de/Ordinal.hpp"

namespace wordshaper::tn::de::date {

namespace {

// Index 0 is empty, so a month number from 1 to 12 indexes its name directly.
constexpr std::array<std::string_view, 13> MONTHS = {"",     "januar", "februar", "maerz",     "april",
                                                     "mai",  "juni",   "juli",    "august",    "september",
                                                     "oktober", "november", "dezember"};

std::string day_words(std::uint32_t day) { return ordinal::ordinal_word_ter(day); }
std::string month_words(std::uint32_t month) { return std::string(MONTHS[month]); }
std::string year_words(std::string_view, std::uint32_t year) { return verbalize_year(year); }
std::string decade_words(std::string_view, std::uint32_t value) { return number_to_words(value); }

const DateLanguage GERMAN = {"die {}er jahre", decade_words, day_words, month_words, year_words,
                             "{d} {m} {y}",  "{d} {m}",    true,      DateFieldOrder::DayMonthYear};

// "5. januar", "5. januar 2024": every word must be read, so a third word that is no four-digit
// year, or a fourth word, leaves the span to the shorter one.
std::optional<std::string> parse_german_date(std::string_view l) {
    const auto words = splitWhiteSpace(l);
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    const std::string_view first = words[0];
    if (first.size() < 2 || first.back() != '.') return std::nullopt;
    const auto day = read_day_field(first.substr(0, first.size() - 1));
    if (!day) return std::nullopt;
    std::uint32_t month = 0;
    for (std::uint32_t m = 1; m <= 12; ++m) {
        // The comparison is exact against the lower-case names; there is no break, but the names
        // differ, so at most one matches.
        if (words[1] == MONTHS[m]) month = m;
    }
    if (month == 0) return std::nullopt;
    // For "5. januar 2024" this builds "fuenfter januar", and the year is appended below.
    std::string out = day_words(*day) + " " + month_words(month);
    if (words.size() == 2) return out;
    const auto year = read_four_digit_year(words[2]);
    if (!year) return std::nullopt;
    return out + " " + verbalize_year(*year);
}

}  // namespace

// Zero is "null"; any other year is a plain cardinal, so 2024 gives "zweitausendvierundzwanzig".
std::string verbalize_year(std::uint32_t year) { return year == 0 ? "null" : number_to_words(year); }

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, GERMAN, nullptr, parse_german_date);
}

}  // namespace wordshaper::tn::de::date
