/*
 * Speaks Chinese dates. parse_hanzi_date reads the year, month and day signs in that order and is
 * handed to the shared date reader with the Chinese settings. Years are spelled digit by digit
 * with "nian", while months and days use the cardinal words with "yue" and "ri". A field that is
 * not digits stays as written, in its place, beside the parts that are read.
 */
#include "textnorm/tn/zh/Date.hpp"

#include <utility>

#include "textnorm/Text.hpp"
#include "textnorm/tn/ClockText.hpp"
#include "textnorm/tn/DateSteps.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::date {

namespace {

constexpr std::string_view YEAR_SIGN = "\u5e74";   // 年
constexpr std::string_view MONTH_SIGN = "\u6708";  // 月
constexpr std::string_view DAY_SIGN = "\u65e5";    // 日
constexpr std::string_view DAY_SIGN_SPOKEN = "\u53f7";  // 号

std::string day_words(std::uint32_t day) { return number_to_words(day) + " ri"; }
std::string month_words(std::uint32_t month) { return number_to_words(month) + " yue"; }
// For example, "2024" gives four single digit words, then "nian".
std::string year_words(std::string_view digits, std::uint32_t) { return spell_digits_text(digits) + " nian"; }
std::string decade_words(std::string_view digits, std::uint32_t) { return spell_digits_text(digits); }

const DateLanguage CHINESE = {"{} nian dai", decade_words, day_words, month_words, year_words,
                              "{y} {m} {d}", "{m} {d}",    false,     DateFieldOrder::YearFirstWhenFourCharacters,
                              true};

// "2024年3月5日", "3月5号", "2024年", "3月". A field that is not digits ("今年") and the text
// after the day sign are kept, in their places, beside the parts read.
std::optional<std::string> parse_hanzi_date(std::string_view t) {
    const bool hasYear = t.find(YEAR_SIGN) != std::string_view::npos;
    const bool hasMonth = t.find(MONTH_SIGN) != std::string_view::npos;
    // A day sign alone, with neither a year sign nor a month sign, is not read here.
    if (!hasYear && !hasMonth) return std::nullopt;
    std::string out;
    bool anyPart = false;
    std::string_view rest = t;
    if (hasYear) {
        const auto y = rest.find(YEAR_SIGN);
        const std::string_view field = rest.substr(0, y);
        if (!field.empty() && all_digits(field)) {
            appendWord(out, year_words(field, 0));
            anyPart = true;
        } else {
            // A non-digit year such as "今年" is kept together with its sign.
            appendWord(out, trim(rest.substr(0, y + YEAR_SIGN.size())));
        }
        rest = rest.substr(y + YEAR_SIGN.size());
    }
    if (hasMonth) {
        const auto m = rest.find(MONTH_SIGN);
        // If the month sign occurs only before the year sign, as in "3月2024年", the rest holds none
        // and the text gives no date.
        if (m == std::string_view::npos) return std::nullopt;
        const std::string_view field = trim(rest.substr(0, m));
        if (!field.empty() && all_digits(field)) {
            const auto month = read_u32_field(field);
            // The month must be 1 to 12; the day's range is left to read_day_field.
            if (!month || *month < 1 || *month > 12) return std::nullopt;
            appendWord(out, month_words(*month));
            anyPart = true;
        } else {
            appendWord(out, trim(rest.substr(0, m + MONTH_SIGN.size())));
        }
        rest = rest.substr(m + MONTH_SIGN.size());
    }
    // 日 is preferred, and 号 is tried only when no 日 follows.
    std::string_view sign = DAY_SIGN;
    auto d = rest.find(DAY_SIGN);
    if (d == std::string_view::npos) {
        sign = DAY_SIGN_SPOKEN;
        d = rest.find(DAY_SIGN_SPOKEN);
    }
    // With no day sign, the whole remainder is the day field, so "3月5" reads 5 as the day. An
    // empty remainder leaves the year and month parts alone.
    const std::string_view field = trim(d == std::string_view::npos ? rest : rest.substr(0, d));
    std::string_view after = d == std::string_view::npos ? std::string_view() : rest.substr(d + sign.size());
    if (!field.empty() && all_digits(field)) {
        const auto day = read_day_field(field);
        if (!day) return std::nullopt;
        appendWord(out, day_words(*day));
        anyPart = true;
    } else {
        // Not a day: the field and its sign stay as written.
        after = rest;
    }
    // Text with no digit field at all, such as "今年" alone, gives none rather than echoing itself
    // back.
    if (!anyPart) return std::nullopt;
    return with_kept_text(std::move(out), after);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_date(text, CHINESE, parse_hanzi_date, nullptr);
}

}  // namespace wordshaper::tn::zh::date
