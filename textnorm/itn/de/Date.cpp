/*
 * Reads a German spoken date into written form: day with month and year, day with month, month
 * with year, a decade, or a year alone, tried in that order on the lower-cased, trimmed text.
 * Ordinal days are cut to a cardinal stem by parse_ordinal_day and cardinal_stem and then read by
 * words_to_number. Years come from parse_year, which can also split one compound word in two. A
 * cheap marker check refuses most other text before any matching runs.
 */
#include "textnorm/itn/de/Date.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/de/Cardinal.hpp"

namespace wordshaper::itn::de::date {

namespace {

using cardinal::words_to_number;

// Spoken month to its written abbreviation. Each form in parse searches these in table order, so
// only the first month found is tried.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> MONTHS = {{
    {"januar", "Jan."},  {"februar", "Feb."},   {"märz", "Mär."},     {"april", "Apr."},
    {"mai", "Mai"},      {"juni", "Jun."},      {"juli", "Jul."},     {"august", "Aug."},
    {"september", "Sep."}, {"oktober", "Okt."}, {"november", "Nov."}, {"dezember", "Dez."}}};

// Decade words stay as spoken after the written number, as in "1900 achtziger".
constexpr std::array<std::string_view, 8> DECADES = {"achtziger", "siebziger", "sechziger",
                                                     "fünfziger", "vierziger", "dreißiger",
                                                     "zwanziger", "neunziger"};

// The four-letter endings are tried first so that "zwanzigsten" loses "sten" and keeps "zwanzig";
// "ten" alone would leave "zwanzigs".
constexpr std::array<std::string_view, 4> ENDINGS4 = {"ster", "sten", "stem", "stes"};
constexpr std::array<std::string_view, 5> ENDINGS3 = {"ste", "ter", "ten", "tem", "tes"};

// Stems left by cutting an ending that are no number word themselves, each mapped to the word that
// is: "dritter" cut by "ter" leaves "drit", which is read as "drei".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> STEMS = {{
    {"er", "eins"}, {"ers", "eins"}, {"ach", "acht"}, {"drit", "drei"}, {"sieb", "sieben"}}};

// A day of the month is an ordinal from 1 to 31, so "zweiunddreißigster" (32) is refused.
std::optional<__int128> dayOf(std::string_view text) {
    const auto day = parse_ordinal_day(text);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

}  // namespace

std::optional<__int128> parse_ordinal_day(std::string_view text) {
    std::string_view stem;
    // Once cut is set, later endings are skipped, so only the first matching ending is applied.
    bool cut = false;
    if (text.size() >= 4)
        for (const std::string_view e : ENDINGS4)
            if (!cut && text.ends_with(e)) stem = text.substr(0, text.size() - 4), cut = true;
    if (!cut && text.size() >= 3)
        for (const std::string_view e : ENDINGS3)
            if (!cut && text.ends_with(e)) stem = text.substr(0, text.size() - 3), cut = true;
    // "te" is the last resort, for "dritte", "achte" and "siebte", whose stems then go through
    // STEMS.
    if (!cut && text.ends_with("te")) stem = text.substr(0, text.size() - 2), cut = true;
    // A bare ending such as "ster" leaves an empty stem and is refused.
    if (!cut || stem.empty()) return std::nullopt;
    return words_to_number(cardinal_stem(stem));
}

std::string_view cardinal_stem(std::string_view stem) {
    for (const auto& [from, to] : STEMS)
        if (stem == from) return to;
    return stem;
}

std::optional<__int128> parse_year(std::string_view text) {
    // First, one four-digit number: "zweitausendzwanzig" gives 2020.
    if (const auto whole = words_to_number(text); whole && *whole >= 1000 && *whole <= 9999)
        return whole;
    std::vector<std::string_view> words = splitWords(text);
    // cut is declared outside the branch because words then views its characters.
    std::string cut;
    if (words.size() == 1) {
        // A single word is cut into its compound parts, so "neunzehnachtzig" becomes two words.
        cut = cardinal::decompose_compound(words[0]);
        words = splitWords(cut);
    }
    if (words.size() != 2) return std::nullopt;
    const auto century = words_to_number(words[0]);
    const auto rest = words_to_number(words[1]);
    // words_to_number never yields zero, so the rest is 1..99. For example, "neunzehn achtzig"
    // gives 19 * 100 + 80 = 1980.
    if (!century || *century < 10 || *century > 99 || !rest || *rest >= 100) return std::nullopt;
    return *century * 100 + *rest;
}

std::optional<std::string> parse(std::string_view text) {
    // Without a month or a decade, the text is a year read by words_to_number (whole, or its
    // two words or the two halves of one word): every word may be a number.
    static const MarkerSet namedParts = [] {
        std::array<std::string_view, MONTHS.size() + DECADES.size()> words{};
        for (std::size_t i = 0; i < MONTHS.size(); ++i) words[i] = MONTHS[i].first;
        for (std::size_t i = 0; i < DECADES.size(); ++i) words[MONTHS.size() + i] = DECADES[i];
        return MarkerSet(words);
    }();
    if (!namedParts.mayAppearIn(text) && !cardinal::all_words_may_be_number(text)) return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    const std::string_view v = t;
    // Day, month and year: "dritter märz zweitausendzwanzig".
    for (const auto& [spoken, written] : MONTHS) {
        // The month splits the text into a day before it and a year after it. For example,
        // "dritter märz zweitausendzwanzig" gives "3. Mär. 2020".
        const std::size_t at = v.find(spoken);
        if (at == std::string_view::npos) continue;
        const auto day = dayOf(trim(v.substr(0, at)));
        const std::string_view after = trim(v.substr(at + spoken.size()));
        const auto year = after.empty() ? std::nullopt : parse_year(after);
        if (day && year)
            return writeDigits(*day) + ". " + std::string(written) + " " + writeDigits(*year);
        // If that month fails, the shorter forms below are tried.
        break;
    }
    // Day and month: "erster mai".
    for (const auto& [spoken, written] : MONTHS) {
        std::string_view before;
        // Here the text must end with the month and the words before it must be a day: "erster
        // mai" gives "1. Mai".
        if (!spaced::stripSuffix(v, spoken, before)) continue;
        if (const auto day = dayOf(before)) return writeDigits(*day) + ". " + std::string(written);
        break;
    }
    // Month and year: "mai zweitausend".
    for (const auto& [spoken, written] : MONTHS) {
        if (!v.starts_with(spoken)) continue;
        const std::string_view rest = trim(v.substr(spoken.size()));
        if (rest.empty()) continue;
        // A single word that only starts with a month name is refused.
        if (v.find(' ') == std::string_view::npos) break;
        if (const auto year = parse_year(rest)) return std::string(written) + " " + writeDigits(*year);
        break;
    }
    // Decade: "neunzehnhundert achtziger".
    for (const std::string_view decade : DECADES) {
        std::string_view before;
        if (!spaced::stripSuffix(v, decade, before)) continue;
        // For example, "neunzehnhundert achtziger" gives "1900 achtziger". A decade whose number
        // fails ends the tagger without trying a year.
        const auto number = before.empty() ? std::nullopt : words_to_number(before);
        if (!number) return std::nullopt;
        return writeDigits(*number) + " " + std::string(decade);
    }
    if (const auto year = parse_year(v)) return writeDigits(*year);
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::date
