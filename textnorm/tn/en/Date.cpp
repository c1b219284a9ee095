/*
 * Turns English dates into spoken words. The tagger tries its readers in a fixed order and returns
 * the first that succeeds. The order is decades, word dates with and without a leading "the",
 * numeric dates with two separators, quarters, eras, and last a bare four-digit year. The readers
 * share the month and day parsers and the year speaker, which reads years in pairs the way they
 * are said. Days become ordinals from a table for 1 to 31, and month names come out in lower case.
 */
#include "textnorm/tn/en/Date.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/SentenceIndex.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::date {

namespace {

// These full lower-case names are what parse_month compares against, together with their first
// three letters, and what it returns.
constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",
                                                     "may",     "june",     "july",      "august",
                                                     "september", "october", "november", "december"};
constexpr std::array<std::string_view, 31> ORDINAL_WORDS = {
    "first",        "second",        "third",        "fourth",       "fifth",        "sixth",
    "seventh",      "eighth",        "ninth",        "tenth",        "eleventh",     "twelfth",
    "thirteenth",   "fourteenth",    "fifteenth",    "sixteenth",    "seventeenth",  "eighteenth",
    "nineteenth",   "twentieth",     "twenty first", "twenty second", "twenty third", "twenty fourth",
    "twenty fifth", "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};
// Maps the last word of a spoken year or number to its plural; a decade reading must end in one of
// these words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DECADES = {{
    {"ten", "tens"}, {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
    {"fifty", "fifties"}, {"sixty", "sixties"}, {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"}}};

std::string words(std::uint32_t n) { return number_to_words(static_cast<std::int64_t>(n)); }

// Callers pass a nonzero pair below 100. A single digit gets "oh", so 1905 reads "nineteen oh
// five".
std::string tail(std::uint32_t c) { return c >= 10 ? words(c) : "oh " + words(c); }

// ASCII digits after an optional '+', fitting 32 bits.
std::optional<std::uint32_t> readU32(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::uint32_t v = 0;
    if (!readUnsigned<std::uint32_t>(text, v, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return v;
}

std::optional<std::string_view> month_num_name(std::uint32_t n) {
    if (n < 1 || n > 12) return std::nullopt;
    return MONTHS[n - 1];
}

std::optional<std::string_view> pluralize_decade_word(std::string_view word) {
    for (const auto& [w, plural] : DECADES) {
        if (w == word) return plural;
    }
    return std::nullopt;
}

// The comma flag keeps a written comma before the year: "Jan 5, 2020" gives "january fifth, twenty
// twenty".
std::string with_year(const std::string& date, const std::optional<std::string>& year, bool comma) {
    if (!year) return date;
    return date + (comma ? ", " : " ") + *year;
}

// A two-digit year with a leading zero is spelled, so "05" gives "zero five". Other two-digit
// years are cardinals, so "98" gives "ninety eight". Four digits go through verbalize_year, and
// any other length fails.
std::optional<std::string> parse_year_field(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    if (text.size() == 2) {
        if (text[0] == '0') return spell_digits_text(text);
        return words(static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0')));
    }
    if (text.size() == 4) return verbalize_year(*readU32(text));
    return std::nullopt;
}

std::optional<std::string> parse_decade(std::string_view t) {
    std::string rewritten;
    // This turns "1980 s" into "1980s". t then views rewritten, so rewritten must live until t is
    // no longer used.
    if (t.size() >= 2 && t.ends_with(" s")) {
        rewritten = std::string(t.substr(0, t.size() - 2)) + "s";
        t = rewritten;
    }
    if (t.size() <= 1 || t.back() != 's') return std::nullopt;
    std::string_view rest = t.substr(0, t.size() - 1);
    if (t[0] == '\'') {
        // A lone "'s" has no digits.
        if (t.size() == 2) return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty() || !all_digits(rest)) return std::nullopt;
    if (rest.size() == 4) {
        const std::uint32_t v = *readU32(rest);
        // Only round decades from 1000 up are read. 1980 gives "nineteen eighty", which becomes
        // "nineteen eighties", and 2000 gives "two thousands"; 1985 fails.
        if (v < 1000 || v % 10 != 0) return std::nullopt;
        const std::string year = verbalize_year(v);
        auto parts = splitWhiteSpace(year);
        const auto plural = pluralize_decade_word(parts.back());
        if (!plural) return std::nullopt;
        parts.back() = *plural;
        return joinWords(parts);
    }
    if (rest.size() == 2) {
        const std::uint32_t v = *readU32(rest);
        if (v % 10 != 0) return std::nullopt;
        // "80s" gives "eighty" and then "eighties". "00s" gives "zero", which has no plural, so it
        // fails.
        if (auto plural = pluralize_decade_word(words(v))) return std::string(*plural);
    }
    return std::nullopt;
}

std::optional<std::string> parse_numeric_date(std::string_view t) {
    char sep = 0;
    // The first of '/', '-' and '.' that appears exactly twice splits the text into three trimmed
    // fields.
    for (char c : {'/', '-', '.'}) {
        if (std::count(t.begin(), t.end(), c) == 2) {
            sep = c;
            break;
        }
    }
    if (sep == 0) return std::nullopt;
    const std::size_t p1 = t.find(sep), p2 = t.find(sep, p1 + 1);
    const std::string_view a = trim(t.substr(0, p1)), b = trim(t.substr(p1 + 1, p2 - p1 - 1)),
                           c = trim(t.substr(p2 + 1));
    // When the first field is a month name, "Jan/5/2020" gives "january fifth twenty twenty".
    if (const auto month = parse_month(a)) {
        const auto day = parse_day(b);
        const auto year = parse_year_field(c);
        if (!day || !year) return std::nullopt;
        return std::string(*month) + " " + ordinal_word(*day) + " " + *year;
    }
    // A four-character first field is read as year-month-day: "2020-01-05" gives "january fifth
    // twenty twenty". If that field is not a number, the text fails here and no other form is
    // tried.
    if (a.size() == 4) {
        const auto year = readU32(a);
        const auto month = readU32(b);
        const auto day = parse_day(c);
        if (!year || !month || *month < 1 || *month > 12 || !day) return std::nullopt;
        return std::string(*month_num_name(*month)) + " " + ordinal_word(*day) + " " + verbalize_year(*year);
    }
    const auto year = parse_year_field(c);
    const auto first = readU32(a), second = readU32(b);
    if (!year || !first || !second) return std::nullopt;
    // A first field from 1 to 12 is read as month-day, so "3/4/2020" gives "march fourth twenty
    // twenty". A first field of 0 fails.
    if (*first <= 12) {
        if (*first < 1 || *second < 1 || *second > 31) return std::nullopt;
        return std::string(*month_num_name(*first)) + " " + ordinal_word(*second) + " " + *year;
    }
    // A first field from 13 to 31 is read as day-month: "25/12/2020" gives "the twenty fifth of
    // december twenty twenty".
    if (*first > 31 || *second < 1 || *second > 12) return std::nullopt;
    return "the " + ordinal_word(*first) + " of " + std::string(*month_num_name(*second)) + " " + *year;
}

std::optional<std::string> parse_quarter(std::string_view t) {
    // The text splits at the first Q or q, with a quarter from 1 to 4 before it and a two- or
    // four-digit year after it. "2Q2021" gives "the second quarter of twenty twenty one".
    const auto quarterMark = std::find_if(t.begin(), t.end(), [](char c) { return c == 'Q' || c == 'q'; });
    if (quarterMark == t.end()) return std::nullopt;
    const auto q = static_cast<std::size_t>(quarterMark - t.begin());
    const auto quarter = readU32(trim(t.substr(0, q)));
    const std::string_view year = trim(t.substr(q + 1));
    if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
    if ((year.size() != 2 && year.size() != 4) || !all_digits(year)) return std::nullopt;
    return "the " + ordinal_word(*quarter) + " quarter of " + verbalize_year(*readU32(year));
}

std::optional<std::string> parse_era(std::string_view t) {
    const std::size_t space = t.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string era;
    // The word after the last space, upper-cased with its dots dropped, must be AD or BC. "500
    // b.c." gives "five hundred BC".
    for (char c : platform::text::uppercased(trim(t.substr(space + 1)))) {
        if (c != '.') era.push_back(c);
    }
    if (era != "AD" && era != "BC") return std::nullopt;
    const std::string_view number = trim(t.substr(0, space));
    std::uint32_t v = 0;
    if (!readUnsigned<std::uint32_t>(number, v, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return verbalize_year(v) + " " + era;
}

}  // namespace

std::string ordinal_word(std::uint32_t n) {
    // Days outside 1 to 31, 0 included, go to the general ordinal speller.
    if (n < 1 || n > 31) return number_to_ordinal_words(static_cast<std::int64_t>(n));
    return std::string(ORDINAL_WORDS[n - 1]);
}

std::string verbalize_year(std::uint32_t y) {
    // A year below 100 is a plain cardinal. From 100 to 999 it is the hundreds, then the pair, so
    // 500 gives "five hundred" and 305 gives "three oh five".
    if (y < 100) return words(y);
    const std::uint32_t c = y % 100;
    if (y <= 999) {
        const std::string h = words(y / 100);
        return c == 0 ? h + " hundred" : h + " " + tail(c);
    }
    // 2001 to 2009 read "two thousand five". Other years with a nonzero last pair are read in
    // pairs: 1984 gives "nineteen eighty four" and 2010 gives "twenty ten".
    if (c != 0 && y >= 2001 && y <= 2009) return "two thousand " + words(c);
    if (c != 0) return words(y / 100) + " " + tail(c);
    // Round hundreds read "nineteen hundred", and round thousands read "two thousand".
    if (y % 1000 != 0) return words(y / 100) + " hundred";
    return words(y / 1000) + " thousand";
}

std::optional<std::string_view> parse_month(std::string_view text) {
    std::string_view t = trim(text);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    const std::string lower = platform::text::lowercased(t);
    for (std::size_t i = 0; i < MONTHS.size(); ++i) {
        if (lower == MONTHS[i] || lower == MONTHS[i].substr(0, 3)) return MONTHS[i];
    }
    if (lower == "sept") return MONTHS[8];
    return std::nullopt;
}

std::optional<std::uint32_t> parse_day(std::string_view text) {
    std::string_view t = trim(text);
    // Each suffix is stripped repeatedly, one suffix after another, and none is checked against
    // the number, so both "21st" and "3th" read their value.
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
        while (t.ends_with(suffix)) t.remove_suffix(2);
    }
    std::uint32_t v = 0;
    if (!readUnsigned<std::uint32_t>(t, v, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    if (v < 1 || v > 31) return std::nullopt;
    return v;
}

std::optional<std::string> parse_word_date(std::string_view text) {
    // Two or three parts: refuse a span with more before copying it (parts counted at ASCII
    // White_Space, commas and hyphens are never more than the parts below). A long text is left
    // to the split below, which reads it anyway.
    if (text.size() <= 256) {
        std::size_t counted = 0;
        bool inPart = false;
        for (const char c : text) {
            const bool cut = c == ' ' || (c >= 0x09 && c <= 0x0D) || c == ',' || c == '-';
            if (!cut && !inPart && ++counted > 3) return std::nullopt;
            inPart = !cut;
        }
    }
    // Commas and hyphens become spaces, so "Jan-5-2020" and "5,January" split into parts.
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    const auto parts = splitWhiteSpace(spaced);
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    // A comma anywhere in the text, not only one before the year, sets the comma flag.
    const bool comma = text.find(',') != std::string_view::npos;
    if (parts.size() == 3) {
        std::string_view y = trim(parts[2]);
        while (!y.empty() && y.back() == '.') y.remove_suffix(1);
        // A third part must be a four-digit year; trailing dots on it are allowed.
        if (y.size() != 4 || !all_digits(y)) return std::nullopt;
        year = verbalize_year(*readU32(y));
    }
    // Month first gives "january fifth", while day first gives "the fifth of january".
    if (const auto month = parse_month(parts[0])) {
        const auto day = parse_day(parts[1]);
        if (!day) return std::nullopt;
        return with_year(std::string(*month) + " " + ordinal_word(*day), year, comma);
    }
    const auto day = parse_day(parts[0]);
    const auto month = parse_month(parts[1]);
    if (!day || !month) return std::nullopt;
    return with_year("the " + ordinal_word(*day) + " of " + std::string(*month), year, comma);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // Every reading is at most five words ("3 / 4 / 2020"; "the" and three parts of a word date).
    if (SentenceIndex::spanHasMoreWordsThan(t, 5)) return std::nullopt;
    // Every reading needs a day, a year or a decade in digits.
    if (std::none_of(t.begin(), t.end(), isAsciiDigit)) return std::nullopt;
    if (auto r = parse_decade(t)) return r;
    // A leading "the" is taken only when the rest reads day first and the result already begins
    // with "the". "the 5 January" passes, but "the Jan 5" does not.
    if (t.size() > 3 && t.starts_with("the ")) {
        if (auto r = parse_word_date(t.substr(4)); r && r->starts_with("the ")) return r;
    }
    if (auto r = parse_word_date(t)) return r;
    if (auto r = parse_numeric_date(t)) return r;
    if (auto r = parse_quarter(t)) return r;
    if (auto r = parse_era(t)) return r;
    if (t.size() == 4 && all_digits(t)) {
        const std::uint32_t v = *readU32(t);
        // A bare year is read only from 1000 to 2099 and only when it is not a round hundred, so
        // "1999" is read but "2000" and "1900" give no result.
        if (v >= 1000 && v <= 2099 && v % 100 != 0) return verbalize_year(v);
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn::en::date
