/*
 * Table tests for SayAsInterpreter::interpret. Each Case gives content, an interpret-as value, an
 * optional format and the expected spoken text. They cover dispatch, characters, cardinals,
 * ordinals, years, digits, telephone numbers, dates, times, durations, very long digit runs and
 * fractions. Content that an interpreter cannot read generally comes back exactly as written.
 */
#include "toolkit/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaphone {
namespace {

struct Case {
    std::string content;
    std::string interpretAs;
    // nullopt stands for an element without a format attribute.
    std::optional<std::string> format;
    std::string expected;
};

// On a mismatch, the message shows the interpret-as value, the content and the format, or "-" when
// there is none.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, c.format), c.expected)
            << c.interpretAs << " «" << c.content << "» " << c.format.value_or("-");
    }
}

TEST(SayAsInterpreterTests, DispatchAndCharacters) {
    // interpret-as is trimmed and matched regardless of case. "number" reads like cardinal and
    // "spell-out" like characters. characters puts a space between graphemes, so "a b" gives a,
    // the space and b with single spaces around the space, and a combining mark stays with its
    // base. currency keeps even the surrounding spaces. cardinal drops surrounding whitespace.
    expectAll({
        {"42", " Cardinal ", std::nullopt, "forty-two"},
        {"42", "number", std::nullopt, "forty-two"},
        {"NASA", "spell-out", std::nullopt, "N A S A"},
        {"NASA", "characters", std::nullopt, "N A S A"},
        {"a b", "characters", std::nullopt, "a   b"},
        {"e\u0301t\u00E9", "characters", std::nullopt, "e\u0301 t \u00E9"},
        {"", "characters", std::nullopt, ""},
        {"  $5 ", "currency", std::nullopt, "  $5 "},
        {" 42\t", "cardinal", std::nullopt, "forty-two"},
        {"42\n", "cardinal", std::nullopt, "forty-two"},  // number characters only: the line break goes
    });
}

TEST(SayAsInterpreterTests, CardinalsOrdinalsAndYears) {
    // Grouping commas are ignored, and the decimal point is dropped, so "3.5" reads as
    // thirty-five. A leading minus is read aloud and a plus is dropped. Ranges, words, numbers too
    // big to read and digits of other scripts stay as written.
    expectAll({
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"3.5", "cardinal", std::nullopt, "thirty-five"},
        {"-42", "cardinal", std::nullopt, "minus forty-two"},
        {"+7", "cardinal", std::nullopt, "seven"},
        {"12-15", "cardinal", std::nullopt, "12-15"},
        {"abc", "cardinal", std::nullopt, "abc"},
        {"99999999999999999999", "cardinal", std::nullopt, "99999999999999999999"},
        {"\u0663", "cardinal", std::nullopt, "\u0663"},  // a digit of another script does not read
        {"21st", "ordinal", std::nullopt, "twenty-first"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
        {"40", "ordinal", std::nullopt, "fortieth"},
        {"100", "ordinal", std::nullopt, "one hundredth"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"-3", "ordinal", std::nullopt, "third"},
        {"24", "ordinal", std::nullopt, "twenty-fourth"},
        {"32", "ordinal", std::nullopt, "thirty-second"},
        {"43", "ordinal", std::nullopt, "forty-third"},
        {"55", "ordinal", std::nullopt, "fifty-fifth"},
        {"68", "ordinal", std::nullopt, "sixty-eighth"},
        {"99", "ordinal", std::nullopt, "ninety-ninth"},
        {"1000000", "ordinal", std::nullopt, "one millionth"},
        {"x", "ordinal", std::nullopt, "x"},
        {"1984", "year", std::nullopt, "nineteen eighty-four"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"2005", "year", std::nullopt, "two thousand five"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"2024", "year", std::nullopt, "twenty twenty-four"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"1000", "year", std::nullopt, "ten hundred"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"10000", "year", std::nullopt, "ten thousand"},
        {"in 1984", "year", std::nullopt, "nineteen eighty-four"},
        {" abc ", "year", std::nullopt, " abc "},
    });
}

TEST(SayAsInterpreterTests, DigitsAndTelephone) {
    expectAll({
        {"2024", "digits", std::nullopt, "two zero two four"},
        {"A1B2", "digits", std::nullopt, "one two"},
        {"abc", "digits", std::nullopt, ""},
        {"+1 (555) 010-9999", "telephone", std::nullopt, "one five five five zero one zero nine nine nine nine"},
        {"(555) 123-4567", "telephone", std::nullopt, "five five five one two three four five six seven"},
        {"none", "telephone", std::nullopt, ""},
    });
}

TEST(SayAsInterpreterTests, Dates) {
    expectAll({
        {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"2024-03-15", "date", "ymd", "twenty twenty-four March fifteenth"},
        {"2024-03-15", "date", std::nullopt, "2024-03-15"},
        {"3/2000", "date", std::nullopt, "3/2000"},
        {"12/25/2023 10:30", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"25/12/2023", "date", "DMY", "twenty-fifth December twenty twenty-three"},
        {"1/2/2024", "date", "my", "January second twenty twenty-four"},
        {"12/25", "date", "md", "December twenty-fifth"},
        {"25.12", "date", "dm", "twenty-fifth December"},
        {"1999", "date", "y", "nineteen ninety-nine"},
        {"7", "date", "m", "July"},
        {"13", "date", "m", "13"},
        {"31", "date", "d", "thirty-first"},
        {"no date", "date", std::nullopt, "no date"},
        {"1/2/2024", "date", " dmy", "January second twenty twenty-four"},  // the format is not trimmed
    });
}

TEST(SayAsInterpreterTests, TimesAndDurations) {
    expectAll({
        {"3:00", "time", std::nullopt, "three o'clock"},
        {"14:30", "time", std::nullopt, "fourteen thirty"},
        {"7:05", "time", std::nullopt, "seven oh five"},
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"10:30:45", "time", std::nullopt, "ten thirty"},
        {"3:30 PM", "time", std::nullopt, "3:30 PM"},
        {" 3 : 30 ", "time", std::nullopt, "three thirty"},
        {"1'", "time", std::nullopt, "one minute"},
        {"0'", "time", std::nullopt, "0'"},
        {"2'30\"", "time", std::nullopt, "two minutes thirty seconds"},
        {"1\"", "time", std::nullopt, "one second"},
        {"3:2'", "time", std::nullopt, "two minutes"},
        {"noon", "time", std::nullopt, "noon"},
    });
}

// Digit runs far longer than any number: dates and durations leave what they cannot read as
// written, and read the rest.
TEST(SayAsInterpreterTests, LongDigitRuns) {
    // The long runs check that unreadable parts stay as written while readable parts are still
    // read.
    const std::string million(1'000'000, '7');
    const std::string tenThousand(10'000, '7');
    expectAll({
        {million, "date", std::nullopt, million},
        {tenThousand, "date", std::nullopt, tenThousand},
        {"12/25/" + tenThousand + " 12/25/2023", "date", std::nullopt, "December twenty-fifth twelve"},
        {million + "'", "time", std::nullopt, million + "'"},
        {tenThousand + "'5\"", "time", std::nullopt, "five seconds"},
        {tenThousand + "'" + tenThousand + "\"", "time", std::nullopt, tenThousand + "'" + tenThousand + "\""},
    });
}

TEST(SayAsInterpreterTests, Fractions) {
    expectAll({
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"1/4", "fraction", std::nullopt, "one quarter"},
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/2", "fraction", std::nullopt, "three halves"},
        {"7/1", "fraction", std::nullopt, "seven firsts"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"2/3", "fraction", std::nullopt, "two thirds"},
        {"5/8", "fraction", std::nullopt, "five eighths"},
        {"1/100", "fraction", std::nullopt, "one one hundredth"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"1+1/2", "fraction", std::nullopt, "one and one half"},
        {"2+3/4", "fraction", std::nullopt, "two and three quarters"},
        {"half", "fraction", std::nullopt, "half"},
    });
}

}  // namespace
}  // namespace tessaphone
