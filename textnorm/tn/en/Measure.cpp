/*
 * Turns a trimmed span such as "1.5x", "10x20 m2", "5 million" followed by a unit, "-3.2" followed
 * by a unit, or a measure followed by a slash and a unit into spoken English, or gives no result.
 * parse first refuses spans that are too long or hold no digit or point. It then tries a decimal
 * multiplier, a dimension, each candidate unit that ends the span, and last a reading before a
 * slash with a table unit after it, recursing on the left side. Unit keys and their singular and
 * plural names come from UNITS and candidate_units.
 */
#include "textnorm/tn/en/Measure.hpp"

#include <algorithm>
#include <array>

#include "textnorm/SentenceIndex.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::measure {

namespace {

// Written area and volume units that may follow a dimension such as "10x20", each with its spoken
// plural; dimension needs the unit text to equal one written form exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> DIMENSION_UNITS = {{
    {"m2", "square meters"}, {"m\xC2\xB2", "square meters"}, {"km2", "square kilometers"},
    {"km\xC2\xB2", "square kilometers"}, {"cm2", "square centimeters"}, {"cm\xC2\xB2", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm\xC2\xB2", "square millimeters"}, {"ft2", "square feet"},
    {"m3", "cubic meters"}, {"m\xC2\xB3", "cubic meters"}, {"km3", "cubic kilometers"},
    {"km\xC2\xB3", "cubic kilometers"}}};

// Scale words that may stand between a plain digit run and its unit; compared after lower-casing.
constexpr std::array<std::string_view, 4> SCALE_WORDS = {"thousand", "million", "billion", "trillion"};

// The words of a run of digits (commas removed first); none when it is not digits or too large.
std::optional<std::string> wholeWords(std::string_view text) {
    const std::string digits = remove_thousands_separators(text);
    u128 value = 0;
    // The limit is the full u128 range, so only non-digits or overflow fail here;
    // number_to_words_and can still refuse a value above its own maximum.
    if (!readUnsigned<u128>(digits, value, ~static_cast<u128>(0))) return std::nullopt;
    return number_to_words_and(value);
}

// Reads a decimal with a multiplier suffix: a dash and letters ("2.5-fold" gives "two point five
// fold") or a trailing x of either case ("1.5X" gives "one point five x", always a lower-case x).
std::optional<std::string> decimalMultiplier(std::string_view t) {
    std::string_view before, suffix;
    // Only the first dash splits, and everything after it must be ASCII letters.
    if (const std::size_t dash = t.find('-'); dash != std::string_view::npos) {
        suffix = t.substr(dash + 1);
        if (suffix.empty()) return std::nullopt;
        for (char c : suffix) {
            if (!isAsciiAlpha(c)) return std::nullopt;
        }
        before = t.substr(0, dash);
    } else if (t.ends_with('x') || t.ends_with('X')) {
        suffix = "x";
        before = t.substr(0, t.size() - 1);
    } else {
        return std::nullopt;
    }
    const std::size_t dot = before.find('.');
    // A missing dot or a dot at the very end refuses, so "3x" and "3.x" have no multiplier
    // reading.
    if (dot == std::string_view::npos || dot + 1 == before.size()) return std::nullopt;
    const std::string_view fraction = before.substr(dot + 1);
    if (!all_digits(fraction)) return std::nullopt;
    const auto whole = wholeWords(before.substr(0, dot));
    if (!whole) return std::nullopt;
    return *whole + " point " + spell_digits_text(fraction) + " " + std::string(suffix);
}

// Reads "<a>x<b> <unit>": "10x20 m2" gives "ten by twenty square meters". The unit is everything
// after the first space and must match a DIMENSION_UNITS entry exactly.
std::optional<std::string> dimension(std::string_view t) {
    const std::size_t space = t.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view unit = t.substr(space + 1);
    std::string_view spoken;
    for (const auto& [written, name] : DIMENSION_UNITS) {
        if (written == unit) spoken = name;
    }
    if (spoken.empty()) return std::nullopt;
    const std::string_view dims = t.substr(0, space);
    const std::size_t x = dims.find_first_of("xX");
    // The x or X must have text on both sides.
    if (x == std::string_view::npos || x == 0 || x + 1 == dims.size()) return std::nullopt;
    const std::string_view left = dims.substr(0, x), right = dims.substr(x + 1);
    if (!dimension_digits(left, right)) return std::nullopt;
    const auto a = wholeWords(left), b = wholeWords(right);
    if (!a || !b) return std::nullopt;
    return *a + " by " + *b + " " + std::string(spoken);
}

// Speaks `number`, the trimmed text before the unit `key`, followed by info's singular or plural
// name.
std::optional<std::string> withUnit(std::string_view key, const UnitInfo& info, std::string_view number) {
    if (number.empty()) return std::nullopt;
    // A four-digit number ending in 0 gets no reading with the unit keyed "s", so "1990s" is
    // refused here.
    if (key == "s" && number.size() == 4 && all_digits(number) && (number[3] == '0')) return std::nullopt;
    // A last word that is a scale word gives the whole words, the lower-cased scale and always the
    // plural: "5 Million" gives "five million" and the plural. Anything but digits before the
    // scale falls through to the plain reading below.
    if (const std::size_t space = lastWhiteSpace(number); space != std::string_view::npos) {
        const std::string_view last = number.substr(space + whiteSpaceLengthAt(number, space));
        const std::string lower = ascii_lowercased(last);
        for (std::string_view scale : SCALE_WORDS) {
            if (lower != scale) continue;
            const std::string digits = remove_thousands_separators(number.substr(0, space));
            if (!digits.empty() && all_digits(digits)) {
                const auto words = wholeWords(digits);
                if (!words) return std::nullopt;
                return *words + " " + lower + " " + std::string(info.plural);
            }
        }
    }
    bool minus = false;
    // A leading minus is dropped and the space after it trimmed, so "- 5" reads like "-5" with
    // "minus " in front.
    if (number[0] == '-') {
        minus = true;
        number = trim(number.substr(1));
    }
    const std::string rest = remove_thousands_separators(number);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        if (!isAsciiDigit(c) && c != '.') return std::nullopt;
    }
    const std::string sign = minus ? "minus " : "";
    // With a dot, the whole part goes through read_digits_i64 and stays zero when the dot comes
    // first. The fraction is spelled digit by digit, so "2.5" gives "two point five" and the
    // plural, and so does "1.0".
    if (const std::size_t dot = rest.find('.'); dot != std::string::npos) {
        std::int64_t whole = 0;
        if (dot > 0) {
            const auto v = read_digits_i64(std::string_view(rest).substr(0, dot));
            if (!v) return std::nullopt;
            whole = *v;
        }
        return sign + *number_to_words_and(static_cast<u128>(whole)) + " point " +
               spell_digits_text(std::string_view(rest).substr(dot + 1)) + " " + std::string(info.plural);
    }
    u128 value = 0;
    if (!readUnsigned<u128>(rest, value, ~static_cast<u128>(0))) return std::nullopt;
    const auto words = number_to_words_and(value);
    if (!words) return std::nullopt;
    // The singular is used only for a value of exactly 1: "-1" gives "minus one" and the singular.
    return sign + *words + " " + std::string(value == 1 ? info.singular : info.plural);
}

// The most words a reading spans: a number of at most two words ("5 million", "- 5") and a unit
// of the table, then a slash and another unit ("5 million sq km / sq m"). A multiplier ("1.5x")
// or a dimension ("10x20 m2") is shorter.
std::size_t mostReadingWords() {
    // Two number words, the longest unit, the slash and a second longest unit; with a longest key
    // of two words the limit is 2 + 2 + 1 + 2 = 7.
    std::size_t unitWords = 1;
    for (const auto& [key, info] : UNITS())
        unitWords = std::max(unitWords, countWords(key));
    return 2 + unitWords + 1 + unitWords;
}

}  // namespace

// Steps run in a fixed order and the first reading wins, so a span read as a multiplier or a
// dimension never reaches unit lookup.
std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // A span of more words than the longest reading is refused before any unit lookup.
    static const std::size_t mostWords = mostReadingWords();
    if (SentenceIndex::spanHasMoreWordsThan(t, mostWords)) return std::nullopt;
    // Every reading has its number in digits (or a bare decimal point): refuse a span without
    // one before looking for units.
    if (std::none_of(t.begin(), t.end(), [](char c) { return isAsciiDigit(c) || c == '.'; })) return std::nullopt;
    if (auto r = decimalMultiplier(t)) return r;
    if (auto r = dimension(t)) return r;
    // Each candidate key is taken as a suffix of t: its length is cut from the end and the trimmed
    // rest is read as the number.
    for (const auto& [key, info] : candidate_units(t)) {
        if (auto r = withUnit(key, *info, trim(t.substr(0, t.size() - key.size())))) return r;
    }
    // Only the first slash splits, and the text after it must be a UNITS key exactly. The text
    // before it is read as a full measure first, else as a bare digit run. The result always ends
    // in "per" and the unit's singular.
    const std::size_t slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto& units = UNITS();
    const auto unit = units.find(trim(t.substr(slash + 1)));
    if (unit == units.end()) return std::nullopt;
    const std::string_view before = trim(t.substr(0, slash));
    // The recursion ends because `before` is always shorter than t.
    std::optional<std::string> number = parse(before);
    if (!number) {
        const std::string digits = remove_thousands_separators(before);
        if (digits.empty() || !all_digits(digits)) return std::nullopt;
        number = wholeWords(digits);
        if (!number) return std::nullopt;
    }
    return *number + " per " + std::string(unit->second.singular);
}

}  // namespace wordshaper::tn::en::measure
