#pragma once

// The date steps the German, Spanish, French, Hindi, Japanese and Chinese date taggers share: a
// decade (*1980s*), an English month name with a day and an optional year (*March 5th, 2024*) and
// an all-digit date (*15.03.2024*, *15/3/24*). Each language hands in its words and templates as a
// `DateLanguage`; each step yields the finished reading or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn {

/// Which numeric field is which.
enum class DateFieldOrder {
    DayMonthYear,
    /// Year, month, day; the first field must be at least 32.
    YearMonthDay,
    /// Year, month, day when the first field has four characters, else day, month, year.
    YearFirstWhenFourCharacters,
};

struct DateLanguage {
    /// "{}" takes the decade number: "die {}er jahre".
    std::string_view decadeTemplate;
    /// The words of a decade value (four digits, at least 1000, a multiple of ten).
    std::string (*decadeWords)(std::string_view digits, std::uint32_t value);
    std::string (*dayWords)(std::uint32_t day);
    std::string (*monthWords)(std::uint32_t month);
    /// The words of a year field: its ASCII digits and, when they fit 32 bits, their value.
    std::string (*yearWords)(std::string_view digits, std::uint32_t value);
    /// Templates with the fields {d}, {m} and {y}: "{d} de {m} de {y}".
    std::string_view withYear;
    std::string_view withoutYear;
    /// German alone also writes "." between the numeric fields.
    bool dotSeparator = false;
    DateFieldOrder order = DateFieldOrder::DayMonthYear;
    /// Year fields kept as digit text of any length (not read as a 32-bit value).
    bool yearAsDigitText = false;
};

/// Fills a date template's {d}, {m} and {y}.
std::string fill_date_template(std::string_view pattern, std::string_view day, std::string_view month,
                               std::string_view year);

/// *1980s* (trimmed text).
std::optional<std::string> parse_decade(std::string_view trimmed, const DateLanguage& language);
/// *march 5th, 2024*, *may 1* (lower-cased trimmed text). A year field after a comma that is not
/// digits makes the step yield nothing rather than drop it.
std::optional<std::string> parse_english_month_date(std::string_view lowered, const DateLanguage& language);
/// *15.03.2024*, *15/3/24*, *2024-03-15* (trimmed text).
std::optional<std::string> parse_numeric_date(std::string_view trimmed, const DateLanguage& language);

/// A language's reading of a date text, none when it does not read.
using DateReading = std::optional<std::string> (*)(std::string_view text);

/// The date tagger's readings of the text (trimmed), the first that reads winning: a decade; the
/// language's own reading of the trimmed text (`script`: its own digits and signs); when the text
/// may hold date words, the language's own reading of the lower-cased text (`words`) and an
/// English month date; last a numeric date. A reading the language has none of is null.
std::optional<std::string> parse_date(std::string_view text, const DateLanguage& language, DateReading script,
                                      DateReading words);

/// Whether a trimmed text may hold a date of words (a language's day-and-month words or an English
/// month name): it has white space inside or begins with an ASCII letter. Others need no
/// lower-casing.
bool may_hold_date_words(std::string_view trimmed);
/// The value of one to ten ASCII digits when it fits 32 bits.
std::optional<std::uint32_t> read_u32_field(std::string_view digits);
/// A day of the month: ASCII digits with a value from 1 to 31.
std::optional<std::uint32_t> read_day_field(std::string_view digits);
/// A year word of the language steps: exactly four ASCII digits once closing punctuation is taken
/// off its end.
std::optional<std::uint32_t> read_four_digit_year(std::string_view word);
/// The text without every repetition of `suffix` at its end.
std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix);
/// The text without the English day suffixes "st", "nd", "rd" and "th" (each repeated, in order).
std::string_view strip_english_day_suffixes(std::string_view text);

}  // namespace wordshaper::tn
