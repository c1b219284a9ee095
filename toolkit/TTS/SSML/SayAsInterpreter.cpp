/*
 * Turns say-as content into English words: `interpret` lower-cases and trims the kind, trims the
 * content and hands it to one handler per kind. Numbers are spelled by `spellOutFormatter` through
 * `cardinalWords`, which first keeps only number characters and "-" of the text. Ordinals come
 * from a table for 1 to 19 and from `addOrdinalSuffix` on the spelled words otherwise. Dates,
 * durations and clock times pull integers out with the digit patterns or by splitting on ":", then
 * combine month names, ordinals and years. A regex match-limit error is treated as no match, and
 * most handlers return their input text when nothing can be read.
 */
#include "toolkit/TTS/SSML/SayAsInterpreter.hpp"

#include <array>
#include <cstdlib>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"
#include "toolkit/TTS/SSML/SSMLText.hpp"
#include "toolkit/TTS/SSML/SpellOutFormatter.hpp"

namespace tessaphone::SayAsInterpreter {

namespace {

using SSMLText::readInteger;

// Index 0 is unused so the table is indexed by the number itself; `ordinalWord` reads only 1 to
// 19.
constexpr std::array<std::string_view, 20> kOrdinalWords = {
    "",        "first",      "second",     "third",      "fourth",    "fifth",     "sixth",
    "seventh", "eighth",     "ninth",      "tenth",      "eleventh",  "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

// Indexed by month number; `formatDate` rejects anything outside 1 to 12 before indexing.
constexpr std::array<std::string_view, 13> kMonthNames = {
    "",     "January", "February", "March",     "April",   "May",      "June",
    "July", "August",  "September", "October", "November", "December"};

constexpr std::array<std::string_view, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                           "five", "six", "seven", "eight", "nine"};

// `\d+`, `(\d+)'` and `(\d+)"` in forms that stay linear on long digit runs: `[\d]` is `\d` as a
// bracketed set (ICU loops it without a backtrack entry per digit), and the lookbehind skips the
// starts inside a run, which reach the same end as the run's first digit and so cannot match
// where it did not.
const platform::text::Regex& digitPattern() {
    static const platform::text::Regex pattern(R"([\d]+)");
    return pattern;
}
const platform::text::Regex& minutePattern() {
    // The lookbehind makes group 1 always a whole digit run: in "12'" the match starts at "1",
    // never at "2".
    static const platform::text::Regex pattern(R"((?<![\d])([\d]+)')");
    return pattern;
}
const platform::text::Regex& secondPattern() {
    static const platform::text::Regex pattern(R"((?<![\d])([\d]+)\")");
    return pattern;
}

// The number characters of the text, in order (whole characters).
std::string numberCharacters(std::string_view text, bool keepHyphenMinus) {
    // Works on whole grapheme clusters, and "-" is kept only as a cluster of its own. "$1,234"
    // keeps "1234", so commas and signs other than "-" vanish before the integer is read.
    std::string kept;
    for (const auto character : platform::text::characters(text)) {
        if (SSMLText::isNumberCharacter(character) || (keepHyphenMinus && character == "-")) kept += character;
    }
    return kept;
}

// Cardinal words of a string: its number characters and "-" read as an integer and spelled; the
// string itself when that fails.
std::string cardinalWords(std::string_view text) {
    // With the hyphen kept, "-5" reads as minus five, while "5-3" keeps "5-3", which readInteger
    // rejects, so the text comes back unchanged.
    const std::string kept = numberCharacters(text, true);
    if (!kept.empty()) {
        if (const auto value = readInteger(kept)) {
            if (auto words = spellOutFormatter(*value)) return *std::move(words);
        }
    }
    return std::string(text);
}

// Going through the string keeps the sign, so negative values take the same path as written "-"
// text.
std::string cardinalWords(int64_t value) { return cardinalWords(std::to_string(value)); }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running while start equals the size takes the piece after the last separator; empty pieces
    // are dropped, so "12::30:" gives "12" and "30".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty()) result += ' ';
        result += part;
    }
    return result;
}

// Group 1 of the pattern's first match read as an integer; 0 when there is none.
int64_t firstNumberBefore(const platform::text::Regex& pattern, std::string_view text) {
    std::optional<platform::text::Regex::Match> match;
    try {
        match = pattern.firstMatch(text);
    } catch (const platform::text::RegexMatchLimitError&) {
        // Zero stands for "none" here: no match, a match-limit error, and a group too large for
        // int64_t all give 0, and callers ignore zero counts.
        return 0;
    }
    if (!match) return 0;
    const auto group = match->group(text, 1);
    return group ? readInteger(*group).value_or(0) : 0;
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, const std::optional<std::string>& format) {
    // Only the kind is lower-cased; the year fallback and any unknown kind return `content`
    // untrimmed, while the handlers see the trimmed text.
    const std::string lowered = platform::text::lowercased(interpretAs);
    const std::string_view kind = SSMLText::trimSpacesAndTabs(lowered);
    const std::string_view text = SSMLText::trimSpacesAndTabs(content);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
    if (kind == "ordinal") return interpretOrdinal(text);
    if (kind == "year") {
        // Without the hyphen, a year such as "'99" keeps "99", which `interpretYear` reads as a
        // plain cardinal because it is below 1000.
        const std::string kept = numberCharacters(text, false);
        if (!kept.empty()) {
            if (const auto year = readInteger(kept)) return interpretYear(*year);
        }
        return std::string(content);
    }
    if (kind == "digits") return interpretDigits(text);
    if (kind == "date") return interpretDate(text, format);
    if (kind == "time") return interpretTime(text);
    if (kind == "telephone") return interpretTelephone(text);
    if (kind == "fraction") return interpretFraction(text);
    return std::string(content);
}

std::string interpretCharacters(std::string_view text) {
    std::string result;
    // Spaces in the text are clusters too, so "A B" gives "A", two added spaces around the space
    // cluster, and "B".
    for (const auto character : platform::text::characters(text)) {
        if (!result.empty()) result += ' ';
        result += character;
    }
    return result;
}

std::string interpretCardinal(std::string_view text) { return cardinalWords(text); }

std::string interpretOrdinal(std::string_view text) {
    // "21st" keeps "21" and becomes `ordinalWord(21)`; "-" is dropped, so "-3" reads as "third".
    const auto value = readInteger(numberCharacters(text, false));
    return value ? ordinalWord(*value) : std::string(text);
}

std::string interpretDigits(std::string_view text) {
    std::vector<std::string> words;
    for (const auto character : platform::text::characters(text)) {
        // Each cluster is read on its own, so only single ASCII digits produce words; every other
        // cluster is skipped without a word.
        const auto value = readInteger(character);
        if (value && *value >= 0 && *value <= 9) words.emplace_back(kDigitWords[static_cast<std::size_t>(*value)]);
    }
    return joined(words);
}

// "(555) 123" first becomes "555123", then one digit word each.
std::string interpretTelephone(std::string_view text) { return interpretDigits(numberCharacters(text, false)); }

std::string interpretYear(int64_t year) {
    // Four-digit years are read in pairs: 1999 gives the words for 19 and 99, 1905 gives 19 "oh"
    // 5, 1900 gives 19 "hundred", and 2000 to 2009 use "two thousand". Other values are plain
    // cardinals.
    if (year < 1000 || year > 9999) return cardinalWords(year);
    const int64_t hi = year / 100;
    const int64_t lo = year % 100;
    if (lo == 0) return year == 2000 ? "two thousand" : cardinalWords(hi) + " hundred";
    if (year >= 2001 && year <= 2009) return "two thousand " + cardinalWords(lo);
    if (lo >= 10) return cardinalWords(hi) + " " + cardinalWords(lo);
    return cardinalWords(hi) + " oh " + cardinalWords(lo);
}

std::string ordinalWord(int64_t n) {
    // Numbers outside 1 to 19, including 0 and negatives, are spelled and suffixed; digits plus
    // "th" remain only when spelling fails.
    if (n >= 1 && n <= 19) return std::string(kOrdinalWords[static_cast<std::size_t>(n)]);
    if (const auto words = spellOutFormatter(n)) return addOrdinalSuffix(*words, n);
    return std::to_string(n) + "th";
}

std::string addOrdinalSuffix(std::string_view words, int64_t number) {
    // Negation is done in uint64_t, where INT64_MIN wraps to its magnitude without signed
    // overflow.
    const uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    const auto replaceEnding = [&](std::string_view ending, std::string_view replacement) -> std::optional<std::string> {
        if (!endsWith(words, ending)) return std::nullopt;
        return std::string(words.substr(0, words.size() - ending.size())) + std::string(replacement);
    };
    // Endings 11 to 13 go first because the last-digit rules look for "one", "two" or "three",
    // which never end "eleven", "twelve" or "thirteen"; 112 turns its "twelve" into "twelfth".
    const uint64_t lastTwo = magnitude % 100;
    std::optional<std::string> result;
    if (lastTwo == 11) result = replaceEnding("eleven", "eleventh");
    if (lastTwo == 12) result = replaceEnding("twelve", "twelfth");
    if (lastTwo == 13) result = replaceEnding("thirteen", "thirteenth");
    if (result) return *result;
    // Digits 4, 6 and 7 fall through to "th" (fourth, sixth, seventh); for 0, "twenty" becomes
    // "twentieth", but words not ending in "y", such as "hundred", also take "th".
    switch (magnitude % 10) {
        case 0: result = replaceEnding("y", "ieth"); break;
        case 1: result = replaceEnding("one", "first"); break;
        case 2: result = replaceEnding("two", "second"); break;
        case 3: result = replaceEnding("three", "third"); break;
        case 5: result = replaceEnding("five", "fifth"); break;
        case 8: result = replaceEnding("eight", "eighth"); break;
        case 9: result = replaceEnding("nine", "ninth"); break;
        default: break;
    }
    if (result) return *result;
    return std::string(words) + "th";
}

std::vector<int64_t> extractDateComponents(std::string_view text) {
    std::vector<int64_t> components;
    std::vector<platform::text::Regex::Match> matches;
    try {
        // Every digit run in order becomes one component; a run too large for int64_t is skipped,
        // moving later runs up one place.
        matches = digitPattern().matches(text);
    } catch (const platform::text::RegexMatchLimitError&) {
        return components;  // no components: the date is left as written
    }
    for (const auto& match : matches) {
        const auto run = text.substr(match.range.location, match.range.length);
        if (const auto value = readInteger(run)) components.push_back(*value);
    }
    return components;
}

std::string formatDate(const std::vector<int64_t>& components, std::string_view format) {
    const auto month = [](int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(kMonthNames[static_cast<std::size_t>(m)]);
    };
    const auto need = [&](std::size_t count) { return components.size() >= count; };
    const auto c = [&](std::size_t i) { return components[i]; };
    std::optional<std::string> m;
    // Each layout checks the component count and the month range and returns an empty string when
    // either fails; components beyond those needed are ignored.
    if (format == "dmy") {
        if (!need(3) || !(m = month(c(1)))) return "";
        return ordinalWord(c(0)) + " " + *m + " " + interpretYear(c(2));
    }
    if (format == "ymd") {
        if (!need(3) || !(m = month(c(1)))) return "";
        return interpretYear(c(0)) + " " + *m + " " + ordinalWord(c(2));
    }
    if (format == "md") {
        if (!need(2) || !(m = month(c(0)))) return "";
        return *m + " " + ordinalWord(c(1));
    }
    if (format == "dm") {
        if (!need(2) || !(m = month(c(1)))) return "";
        return ordinalWord(c(0)) + " " + *m;
    }
    if (format == "y") return need(1) ? interpretYear(c(0)) : "";
    if (format == "m") {
        if (!need(1) || !(m = month(c(0)))) return "";
        return *m;
    }
    if (format == "d") return need(1) ? ordinalWord(c(0)) : "";
    // The month-first layout serves "mdy" and any format string not matched above.
    if (!need(3) || !(m = month(c(0)))) return "";
    return *m + " " + ordinalWord(c(1)) + " " + interpretYear(c(2));
}

std::string interpretDate(std::string_view text, const std::optional<std::string>& format) {
    const auto components = extractDateComponents(text);
    if (components.empty()) return std::string(text);
    // The given format is lower-cased but not trimmed, so a padded format takes the month-first
    // layout.
    const std::string order = format ? platform::text::lowercased(*format) : "mdy";
    std::string words = formatDate(components, order);
    return words.empty() ? std::string(text) : words;
}

std::string interpretTime(std::string_view text) {
    // A "'" or '"' selects a duration even when ":" is also present.
    if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos) {
        return interpretDuration(text);
    }
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

std::string interpretDuration(std::string_view text) {
    // "1'30\"" gives the words for 1 with "minute" and 30 with "seconds"; when both counts are
    // zero the text comes back.
    const int64_t minutes = firstNumberBefore(minutePattern(), text);
    const int64_t seconds = firstNumberBefore(secondPattern(), text);
    std::vector<std::string> parts;
    if (minutes > 0) parts.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds > 0) parts.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(text) : joined(parts);
}

std::string interpretClockTime(std::string_view text) {
    std::vector<int64_t> values;
    // Pieces that do not read as integers are dropped, and only the first two values count, so
    // seconds are ignored; "7:05" gives 7 "oh" 5, "7:00" gives 7 "o'clock".
    for (const auto piece : splitDroppingEmpty(text, ':')) {
        if (const auto value = readInteger(SSMLText::trimSpacesAndTabs(piece))) values.push_back(*value);
    }
    if (values.size() < 2) return std::string(text);
    const int64_t hour = values[0];
    const int64_t minute = values[1];
    if (minute == 0) return cardinalWords(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return cardinalWords(hour) + " oh " + cardinalWords(minute);
    return cardinalWords(hour) + " " + cardinalWords(minute);
}

std::string interpretFraction(std::string_view text) {
    std::string spaced(text);
    // "+" is treated as a space, so "1+1/2" and "1 1/2" both split into a whole part and a
    // fraction, giving the words for 1 "and one half".
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        if (const auto whole = readInteger(pieces[0])) {
            if (const auto fraction = parseFractionPart(pieces[1])) return cardinalWords(*whole) + " and " + *fraction;
        }
    }
    if (auto fraction = parseFractionPart(text)) return *std::move(fraction);
    return std::string(text);
}

std::optional<std::string> parseFractionPart(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, '/');
    // Empty pieces are dropped before the count, so "1//2" is read as one over two; the numerator
    // may be zero or negative.
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = readInteger(SSMLText::trimSpacesAndTabs(pieces[0]));
    const auto denominator = readInteger(SSMLText::trimSpacesAndTabs(pieces[1]));
    if (!numerator || !denominator || *denominator <= 0) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string spellFraction(int64_t numerator, int64_t denominator) {
    // Halves and quarters have their own words; other denominators use the ordinal, plural unless
    // the numerator is 1, so 5/8 gives the words for 5 followed by "eighths".
    if (denominator == 2) return numerator == 1 ? "one half" : cardinalWords(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : cardinalWords(numerator) + " quarters";
    return cardinalWords(numerator) + " " + ordinalWord(denominator) + (numerator != 1 ? "s" : "");
}

}  // namespace tessaphone::SayAsInterpreter
