/*
 * Reads a whole spoken English date and writes it: quarters ("Q3 2021"), era years ("1999BC"),
 * decades ("1980s"), "the fifth of January …", month-led dates and bare years. Three word gates
 * test the first word, the last word and every word, and refuse most spans before the whole span
 * is lowered into a new string. The text is then lowered once and the forms are tried in a fixed
 * order, and the first one that reads wins. Every year goes through parse_year_number, which rests
 * on the cardinal reading narrowed to 64 bits, and month names keep the case the user typed.
 */
#include "textnorm/itn/en/Date.hpp"

#include <array>
#include <cstdint>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"
#include "textnorm/itn/en/Ordinal.hpp"

namespace wordshaper::itn::en::date {

namespace {

using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 12> MONTHS = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Each prefix ends with its space, so the year starts exactly at prefix.size().
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> QUARTERS = {{
    {"first quarter of ", "Q1"}, {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"}, {"fourth quarter of ", "Q4"},
}};

constexpr std::array<WordValue, 8> DECADES = {{
    {"twenties", 20}, {"thirties", 30}, {"forties", 40},   {"fifties", 50},
    {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
}};

// Spoken centuries that may come before a decade word; the value is printed before the decade's
// value, so "nineteen eighties" gives "19" + "80" + "s" = "1980s".
constexpr std::array<WordValue, 12> DECADE_CENTURIES = {{
    {"ten", 10},      {"eleven", 11},    {"twelve", 12},   {"thirteen", 13},
    {"fourteen", 14}, {"fifteen", 15},   {"sixteen", 16},  {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},   {"twenty one", 21},
}};

// Leading words of a two-part year; the remaining words are read as 0..99 and added, so "nineteen
// eighty four" is 1900 + 84 = 1984.
constexpr std::array<WordValue, 10> YEAR_CENTURIES = {{
    {"eleven", 1100},   {"twelve", 1200},   {"thirteen", 1300}, {"fourteen", 1400},
    {"fifteen", 1500},  {"sixteen", 1600},  {"seventeen", 1700}, {"eighteen", 1800},
    {"nineteen", 1900}, {"twenty", 2000},
}};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    for (const auto w : list)
        if (w == word) return true;
    return false;
}

// The general reading narrowed to 64 bits; none when it does not read or does not fit.
std::optional<std::int64_t> read(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

// The month as typed: the first typed word that lowers to the month name.
std::string typedMonth(std::string_view typed, std::string_view month) {
    // The typed word itself is returned, so "JANUARY" stays upper-case; when no typed word lowers
    // to the month, the lower-case name is used.
    for (const auto w : splitWords(typed))
        if (platform::text::lowercased(w) == month) return std::string(w);
    return std::string(month);
}

// Keeps only ASCII digits; used to turn an ordinal's written form into a bare day number.
std::string digitsOnly(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

bool isTeen(std::string_view w) {
    return oneOf(w, {"eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                     "seventeen", "eighteen", "nineteen"});
}

bool isYearShape(std::string_view t, const Words& words) {
    if (t.size() > 11 && (t.starts_with("two thousand") || t.starts_with("one thousand")))
        return true;
    if (words.size() == 2 && words[0] != "twenty")
        return oneOf(words[1], {"ten", "forty", "fifty", "sixty", "eleven", "twelve", "twenty",
                                "thirty", "eighty", "ninety", "fifteen", "sixteen", "seventy",
                                "thirteen", "fourteen", "eighteen", "nineteen", "seventeen"}) &&
               isTeen(words[0]);
    if (words.size() == 2)
        return oneOf(words[1], {"ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                                "sixteen", "seventeen", "eighteen", "nineteen"});
    if (words.size() >= 3)
        return isTeen(words[0]) || words[0] == "twenty";
    return false;
}

}  // namespace

std::optional<std::string> find_month(std::string_view word) {
    for (const auto m : MONTHS)
        if (m == word) return std::string(m);
    return std::nullopt;
}

std::optional<std::int64_t> parse_year_number(std::string_view text) {
    const Words words = splitWords(text);
    if (words.empty()) return std::nullopt;
    // Adds the rest, read as a cardinal, to the base; an empty rest gives the base itself, and a
    // rest that does not read or a sum that overflows gives none.
    auto plusRest = [](std::int64_t base, std::string_view rest) -> std::optional<std::int64_t> {
        if (rest.empty()) return base;
        const auto r = read(rest);
        if (!r) return std::nullopt;
        const auto sum = checkedAdd(base, *r);
        return sum ? narrow64(*sum) : std::nullopt;
    };
    // Every leading "and" is stripped, so "two thousand and five" reads the rest "five" and gives
    // 2005.
    if (text.size() >= 12 && text.starts_with("two thousand")) {
        std::string_view rest = trim(text.substr(12));
        while (rest.starts_with("and ")) rest = trim(rest.substr(4));
        return plusRest(2000, rest);
    }
    // starts_with guarantees at least 12 characters, so substr(12) stays in range.
    if (text.starts_with("one thousand")) return plusRest(1000, trim(text.substr(12)));
    if (words.size() >= 2) {
        if (const auto century = rowValue(YEAR_CENTURIES, words[0])) {
            const std::string r = joinWords(words, 1);
            const std::string_view rv = r;
            // "oh" or "o" after a century marks a single-digit year: "nineteen oh five" gives
            // plusRest(1900, "five") = 1905.
            if (rv.starts_with("oh ") || rv.starts_with("o ")) {
                return plusRest(*century, rv.substr(rv.find(' ') + 1));
            }
            // The remainder must read as 0..99. A remainder outside that range falls through to
            // the whole reading below.
            if (const auto v = read(rv); v && *v >= 0 && *v < 100) return *century + *v;
        }
    }
    // The last resort is the whole text read as a number from 100 to 9999, so "twenty" alone is
    // never a year.
    const auto whole = read(text);
    if (whole && *whole >= 100 && *whole <= 9999) return whole;
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    // Every form begins with a number, "the", a month, a quarter's ordinal or a decade word.
    static const WordGate opens{[](const FirstWord& w) {
        return cardinal::number_start_or(
            w, {"the", "january", "february", "march", "april", "may", "june", "july",
                   "august", "september", "october", "november", "december", "first", "second",
                   "third", "fourth", "twenties", "thirties", "forties", "fifties", "sixties",
                   "seventies", "eighties", "nineties"});
    }};
    if (!opens.first(text)) return std::nullopt;
    // Every form ends with a number word (or "a" or "and", which the number reading drops), an
    // ordinal, a month, an era letter or abbreviation, a word ending in a decade, or a word
    // holding "thousand" (the year reading cuts "two thousand" from the front of the text).
    static const WordGate closes{[](const FirstWord& last) {
        const std::string_view w = last.lowered;
        // When last.known is false or the word is empty the span passes, so this gate only refuses
        // spans whose last word it has in hand.
        if (!last.known || w.empty()) return true;
        bool may = cardinal::is_number_start_word(w) || w == "c" || w == "d" || w == "bc" || w == "ad" ||
                   w.ends_with("th") || w.ends_with("st") || w.ends_with("nd") || w.ends_with("rd") ||
                   find_month(w).has_value() || w.find("thousand") != std::string_view::npos;
        for (const auto& d : DECADES) may = may || w.ends_with(d.word);
        return may;
    }};
    if (!closes.last(text)) return std::nullopt;
    // Every form is made of number words (a "thousand" may have the rest of a year joined to it),
    // ordinal words, months, "the", "of", "quarter", era letters and abbreviations, and words
    // ending in a decade: refuse a span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        const std::string_view w = word.lowered;
        if (!word.known || cardinal::is_number_start_word(w) || find_month(w) || w.starts_with("thousand") ||
            oneOf(w, {"the", "of", "quarter", "b", "c", "d", "bc", "ad"}) || ordinal::ordinal_value(w))
            return true;
        for (const auto& d : DECADES)
            if (w.ends_with(d.word)) return true;
        return false;
    }};
    if (!vocabulary.every(text)) return std::nullopt;
    // The typed text is trimmed so that typedMonth searches the same words as t, and the text is
    // lowered once so every later match ignores case.
    const std::string_view typed = trim(text);
    const std::string lowered = platform::text::lowercased(typed);
    const std::string_view t = lowered;
    const Words words = splitWords(t);

    // Quarters of a year.
    if (t.size() > 16) {
        for (const auto& [prefix, label] : QUARTERS) {
            if (t.size() >= prefix.size() && t.starts_with(prefix)) {
                if (const auto y = parse_year_number(t.substr(prefix.size())))
                    return std::string(label) + " " + std::to_string(*y);
                break;
            }
        }
    }

    // Era years.
    {
        std::string_view number;
        std::string era;
        // The spelled letters " b c" and " a d" (four characters) are checked before the joined "
        // bc" and " ad" (three), and either one is cut off to leave the number.
        if (t.size() > 3 && (t.ends_with(" b c") || t.ends_with(" a d"))) {
            number = t.substr(0, t.size() - 4);
            era = t.ends_with(" b c") ? "BC" : "AD";
        } else if (t.size() >= 3 && (t.ends_with(" bc") || t.ends_with(" ad"))) {
            number = t.substr(0, t.size() - 3);
            era = t.ends_with(" bc") ? "BC" : "AD";
        }
        if (!era.empty()) {
            const Words n = splitWords(number);
            std::optional<std::int64_t> year;
            // A two-part year reads the first word as hundreds, so "nineteen ninety nine b c"
            // gives 19 * 100 + 99 = 1999BC. When the parts do not fit 1..99 and 0..99, the whole
            // number is read instead, so "five hundred a d" gives 500AD.
            if (n.size() >= 2) {
                const auto first = read(n[0]);
                const auto rest = read(joinWords(n, 1));
                if (first && *first >= 1 && *first <= 99 && rest && *rest >= 0 && *rest <= 99)
                    year = *first * 100 + *rest;
            }
            if (!year) year = read(number);
            // The era follows the year with no space. When neither reading works, the text goes on
            // to the later forms.
            if (year) return std::to_string(*year) + era;
        }
    }

    // Decades.
    for (const auto& d : DECADES) {
        if (!t.ends_with(d.word)) continue;
        const std::string_view prefix = trim(t.substr(0, t.size() - d.word.size()));
        if (prefix.empty()) return std::to_string(d.value) + "s";
        if (const auto century = rowValue(DECADE_CENTURIES, prefix))
            return std::to_string(*century) + std::to_string(d.value) + "s";
        break;
    }

    // "the fifth of January twenty twenty".
    if (t.starts_with("the ")) {
        const std::string_view rest = t.substr(4);
        if (const std::size_t of = rest.find(" of "); of != std::string_view::npos) {
            const auto ordinal = ordinal::parse(rest.substr(0, of));
            const Words after = splitWords(rest.substr(of + 4));
            const auto month = after.empty() ? std::nullopt : find_month(after[0]);
            if (ordinal && month) {
                const std::string day = digitsOnly(*ordinal);
                const std::string monthText = typedMonth(typed, *month);
                if (after.size() == 1) return day + " " + monthText;
                if (const auto y = parse_year_number(joinWords(after, 1)))
                    return day + " " + monthText + " " + std::to_string(*y);
            }
        }
    }

    // A year right after the month is tried before a day, so "January twenty twenty" is "January
    // 2020" and not day 20 of year 20.
    if (words.size() >= 2 && find_month(words[0])) {
        const std::string monthText = typedMonth(typed, words[0]);
        // "January twenty twenty".
        if (const auto y = parse_year_number(joinWords(words, 1)))
            return monthText + " " + std::to_string(*y);
        // "January twenty fifth twenty twenty", "January five".
        const std::size_t last = std::min<std::size_t>(words.size(), 4);
        // Day ordinals of one to three words are tried after the month, shortest first; n is the
        // end index, capped at 4 words in all. "January twenty fifth twenty twenty" reads "twenty
        // fifth" as day 25 when n reaches 3 and the rest as 2020. An ordinal whose remainder is
        // not a year lets a longer span be tried.
        for (std::size_t n = 2; n <= last; ++n) {
            const auto ordinal = ordinal::parse(joinWords(words, 1, n));
            if (!ordinal) continue;
            const std::string day = digitsOnly(*ordinal);
            if (n == words.size()) return monthText + " " + day;
            if (const auto y = parse_year_number(joinWords(words, n)))
                return monthText + " " + day + " " + std::to_string(*y);
        }
        // The fallback is a plain cardinal day of 1..31 in the second word only, followed by an
        // optional year from the third word on. Any failure here ends the parse, because month-led
        // texts are never tried as bare years.
        const auto day = read(words[1]);
        if (!day || *day < 1 || *day > 31) return std::nullopt;
        if (words.size() == 2) return monthText + " " + std::to_string(*day);
        const auto y = parse_year_number(joinWords(words, 2));
        if (!y) return std::nullopt;
        return monthText + " " + std::to_string(*day) + " " + std::to_string(*y);
    }

    // Bare years are taken only in the shapes isYearShape allows, so a plain count such as "three
    // thousand" is not read as a year here.
    if (!isYearShape(t, words)) return std::nullopt;
    const auto y = parse_year_number(t);
    if (!y) return std::nullopt;
    return std::to_string(*y);
}

}  // namespace wordshaper::itn::en::date
