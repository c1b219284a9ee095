/*
 * Date-reading steps shared across languages, driven by a DateLanguage that gives field order,
 * separators, templates and the words for days, months, years and decades. parse_date trims the
 * text and tries in turn a decade such as 1990s, the language's own script reader, then, when the
 * text may hold words, the language's word reader and the English month-name reader on a
 * lower-cased copy, and last a numeric date with separators. Each reader returns none rather than
 * a partial reading, so the next one can be tried; render fills the language's template with or
 * without a year.
 */
#include "textnorm/tn/DateSteps.hpp"

#include <array>
#include <limits>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

namespace {

constexpr std::array<std::string_view, 12> ENGLISH_MONTHS = {
    "january", "february", "march", "april", "may", "june",
    "july", "august", "september", "october", "november", "december"};

std::string render(const DateLanguage& language, std::uint32_t day, std::uint32_t month,
                   const std::optional<std::string>& year) {
    // The year-less template is filled with an empty year text.
    const std::string d = language.dayWords(day);
    const std::string m = language.monthWords(month);
    if (!year) return fill_date_template(language.withoutYear, d, m, {});
    return fill_date_template(language.withYear, d, m, *year);
}

// The year words of an all-digit field; none when the field must fit 32 bits and does not.
std::optional<std::string> year_of(std::string_view digits, const DateLanguage& language) {
    // Year words made from the digit text alone, with 0 as the value, so a year longer than 32
    // bits can still be read.
    if (language.yearAsDigitText) return language.yearWords(digits, 0);
    const auto value = read_u32_field(digits);
    if (!value) return std::nullopt;
    return language.yearWords(digits, *value);
}

}  // namespace

std::optional<std::uint32_t> read_u32_field(std::string_view digits) {
    std::uint32_t v = 0;
    if (!readUnsigned<std::uint32_t>(digits, v, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return v;
}

bool may_hold_date_words(std::string_view t) {
    // True for a text starting with an ASCII letter or holding any white space, the only shapes
    // the word readers are tried on: "may 5" is true, "5/6" false.
    return (!t.empty() && isAsciiAlpha(t[0])) || containsWhiteSpace(t);
}

std::optional<std::uint32_t> read_day_field(std::string_view digits) {
    const auto day = read_u32_field(digits);
    // Accepts 1 to 31; the month is not consulted here.
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::optional<std::uint32_t> read_four_digit_year(std::string_view word) {
    const std::string_view year = trim_trailing_marks(word);
    // After trailing marks are trimmed, exactly four ASCII digits are needed.
    if (year.size() != 4 || !all_digits(year)) return std::nullopt;
    return read_u32_field(year);
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix) {
    // Removes the suffix as often as it repeats: "5thth" with "th" gives "5"; the empty-suffix
    // guard keeps the loop from never ending.
    while (!suffix.empty() && text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
        text.remove_suffix(suffix.size());
    }
    return text;
}

std::string_view strip_english_day_suffixes(std::string_view text) {
    // Each suffix in turn: "1st" gives "1", "22nd" gives "22".
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) text = strip_repeated_suffix(text, suffix);
    return text;
}

std::string fill_date_template(std::string_view pattern, std::string_view day, std::string_view month,
                               std::string_view year) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A slot is exactly three characters, "{", one letter and "}": d takes the day, m the
        // month and any other letter the year, so "{m} {d}" with "may" and "fifth" gives "may
        // fifth"; the i + 2 check keeps the closing brace inside the pattern.
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
            const char field = pattern[i + 1];
            out.append(field == 'd' ? day : field == 'm' ? month : year);
            i += 2;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

std::optional<std::string> parse_decade(std::string_view t, const DateLanguage& language) {
    // Exactly four digits and a lower-case s, at least 1000 and a multiple of ten: "1990s" reads,
    // "1995s" and "0990s" do not.
    if (t.size() != 5 || t[4] != 's') return std::nullopt;
    const std::string_view digits = t.substr(0, 4);
    if (!all_digits(digits)) return std::nullopt;
    const auto v = *read_u32_field(digits);
    if (v < 1000 || v % 10 != 0) return std::nullopt;
    const std::string number = language.decadeWords(digits, v);
    // The number takes the place of the first "{}" in decadeTemplate.
    const auto slot = language.decadeTemplate.find("{}");
    std::string out(language.decadeTemplate.substr(0, slot));
    out += number;
    out += language.decadeTemplate.substr(slot + 2);
    return out;
}

std::optional<std::string> parse_english_month_date(std::string_view l, const DateLanguage& language) {
    std::uint32_t month = 0;
    std::string_view rest;
    for (std::size_t i = 0; i < ENGLISH_MONTHS.size(); ++i) {
        const std::string_view name = ENGLISH_MONTHS[i];
        if (l.substr(0, name.size()) != name) continue;
        // The name must end the text or be followed by a space or comma, so "mayday" matches no
        // month.
        if (l.size() > name.size() && l[name.size()] != ' ' && l[name.size()] != ',') continue;
        month = static_cast<std::uint32_t>(i + 1);
        rest = l.substr(name.size());
        break;
    }
    // A month name alone, as in "march", is no date.
    if (month == 0 || rest.empty()) return std::nullopt;
    rest = trim_leading_separators(rest);
    if (rest.empty()) return std::nullopt;

    std::string_view dayField = rest;
    std::optional<std::string_view> yearField;
    // A comma splits day from year and the year may be any digits; with no comma, a space needs
    // exactly four digits after it; with neither, all of rest is the day, as in "march 5th".
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
        dayField = rest.substr(0, comma);
        yearField = trim(rest.substr(comma + 1));
    } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
        dayField = rest.substr(0, space);
        const std::string_view year = trim_trailing_marks(rest.substr(space + 1));
        if (year.size() != 4 || !all_digits(year)) return std::nullopt;
        yearField = year;
    }

    const auto day = read_day_field(strip_english_day_suffixes(trim(dayField)));
    if (!day) return std::nullopt;

    std::optional<std::string> year;
    if (yearField) {
        const std::string_view y = trim_trailing_marks(trim(*yearField));
        // An empty year after a comma ("march 5,") leaves the date without a year.
        if (!y.empty()) {
            // A year field that is not a year would be lost from the sentence: leave it unread.
            if (!all_digits(y)) return std::nullopt;
            year = year_of(y, language);
            if (!year) return std::nullopt;
        }
    }
    return render(language, *day, month, year);
}

std::optional<std::string> parse_numeric_date(std::string_view t, const DateLanguage& language) {
    auto count = [&](char c) {
        std::size_t n = 0;
        for (char x : t) n += x == c ? 1 : 0;
        return n;
    };
    char sep = 0;
    // Dots count only where the language allows them and exactly two appear; any slash count is
    // taken, hyphens need exactly two.
    if (language.dotSeparator && count('.') == 2) {
        sep = '.';
    } else if (count('/') > 0) {
        sep = '/';
    } else if (count('-') == 2) {
        sep = '-';
    } else {
        return std::nullopt;
    }
    const auto first = t.find(sep);
    const auto second = first == std::string_view::npos ? first : t.find(sep, first + 1);
    // One separator only leaves no second one and no date; with more than two slashes the third
    // field holds the rest of the text.
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view fields[3] = {t.substr(0, first), t.substr(first + 1, second - first - 1),
                                        t.substr(second + 1)};
    std::uint32_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto v = read_u32_field(fields[i]);
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    bool yearFirst = false;
    switch (language.order) {
        case DateFieldOrder::DayMonthYear: break;
        case DateFieldOrder::YearMonthDay:
            // The first field must be 32 or more, so it cannot be a day: "5/6/7" is no date in
            // this order.
            if (values[0] < 32) return std::nullopt;
            yearFirst = true;
            break;
        // The year leads only when the first field has four characters, as in "1999-05-06";
        // otherwise it comes last.
        case DateFieldOrder::YearFirstWhenFourCharacters: yearFirst = fields[0].size() == 4; break;
    }
    // Year-first puts the day at index 2; the month is always the middle field.
    const int y = yearFirst ? 0 : 2, d = yearFirst ? 2 : 0;
    const std::uint32_t day = values[d], month = values[1];
    // Day 1 to 31 and month 1 to 12; the year value has no bound here.
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    // The year as written back without leading zeros (the Chinese reading spells these digits).
    return render(language, day, month, language.yearWords(std::to_string(values[y]), values[y]));
}

std::optional<std::string> parse_date(std::string_view text, const DateLanguage& language, DateReading script,
                                      DateReading words) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (auto r = parse_decade(t, language)) return r;
    // script and words are optional readers; a null one is skipped.
    if (script != nullptr) {
        // The script reader sees the trimmed text as written, the word readers a lower-cased copy.
        if (auto r = script(t)) return r;
    }
    if (may_hold_date_words(t)) {
        const std::string l = platform::text::lowercased(t);
        if (words != nullptr) {
            if (auto r = words(l)) return r;
        }
        // Tried after the language's word reader, so that reader's reading comes first.
        if (auto r = parse_english_month_date(l, language)) return r;
    }
    // The last attempt, whether or not the text may hold words.
    return parse_numeric_date(t, language);
}

}  // namespace wordshaper::tn
