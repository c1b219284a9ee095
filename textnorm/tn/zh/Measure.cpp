/*
 * Turns a number with a unit into Chinese words by handing the unit table, the Chinese number
 * words and a percent reader to the shared measure parser; percent_form puts its phrase before the
 * number, which a unit table cannot express.
 */
#include "textnorm/tn/zh/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::measure {

namespace {

// Chinese has no "%" unit: a percentage is read "bai fen zhi <number>".
std::optional<std::string> percent_form(std::string_view t) {
    if (t.back() != '%') return std::nullopt;
    std::string_view number = trim(t.substr(0, t.size() - 1));
    if (number.empty()) return std::nullopt;
    // A leading minus selects the "fu" form at the end: "-3%" gives "fu bai fen zhi" and then the
    // words of 3.
    const bool negative = number[0] == '-';
    if (negative) number = trim(number.substr(1));
    std::string words;
    const std::size_t dot = number.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view integer = number.substr(0, dot), fraction = number.substr(dot + 1);
        const auto value = read_digits_i64(integer);
        // Both parts must be digits and the fraction must not be empty, so "5.%" and "1.2x%" give
        // no result.
        if (!value || fraction.empty() || !all_digits(fraction)) return std::nullopt;
        // The fraction is spelled digit by digit: "12.05%" reads the words of 12, then "dian",
        // then the digit words of 0 and 5.
        words = number_to_words(*value) + " dian " + spell_digits_text(fraction);
    } else {
        const auto value = read_digits_i64(number);
        if (!value) return std::nullopt;
        words = number_to_words(*value);
    }
    return (negative ? "fu bai fen zhi " : "bai fen zhi ") + words;
}

// Minus, point, separators, number reader, digit speller (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"fu", "dian", ".", number_to_words, spell_digits_text};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitWord, UNITS>, LANGUAGE, percent_form);
}

}  // namespace wordshaper::tn::zh::measure
