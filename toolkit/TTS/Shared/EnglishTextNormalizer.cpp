/*
 * Makes English text speakable in two stages. First, roman-numeral enumerators are spelled over
 * the whole text. Then each NUL-separated piece goes to the text-normalisation library and, when
 * that gives nothing new, through seven regex rewrites. Each rewrite pairs a pattern with a
 * function that turns its capture groups into words through the say-as interpreter; apply puts
 * those words in place of the matches and keeps any match the function declines. Every pattern is
 * built once, on first use, and kept for the life of the process.
 */
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"

#include <array>
#include <charconv>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/SSML/SayAsInterpreter.hpp"
#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"

namespace tessaphone::EnglishTextNormalizer {

namespace {

using platform::text::Regex;
using Groups = std::vector<std::string_view>;

const Regex& romanParenthesizedRegex() {
    // Matches "(iv)" or "(IX)": one to seven of i, v and x, all in one case, not after a letter
    // and not followed by a letter or digit; group 1 is the numeral.
    static const Regex regex(R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))");
    return regex;
}
const Regex& romanEnumeratorRegex() {
    // Group 1 is a line start with optional blanks, or one of ; : , . followed by a space; group 2
    // is the numeral; group 3 is ")" or a "." followed by a space. With anchorsMatchLines, ^
    // matches at every line start, so "ii. Next" matches on any line.
    static const Regex regex(R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                         Regex::Options{.anchorsMatchLines = true});
    return regex;
}
const Regex& romanFormRegex() {
    // Up to three X and then one unit, so only 0 to 39 fit; the empty string matches too and reads
    // as 0.
    static const Regex regex(R"(^(X{0,3})(IX|IV|V?I{0,3})$)");
    return regex;
}
// `[\s]*` is `\s*` as a bracketed set, which ICU loops without a backtrack entry per character.
const Regex& meridiemTimeRegex() {
    // Hour 1 to 12, minutes 00 to 59, then a or p with "m", "m." or ".m." in either case, as in
    // "7:45PM" or "10:30 a.m."; group 3 is the a or the p.
    static const Regex regex(
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])[\s]*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return regex;
}
const Regex& decadeRegex() {
    // A decade such as "1990s", "90s" or "'90s"; the apostrophe is part of the match, so it is
    // replaced along with the digits.
    static const Regex regex(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))");
    return regex;
}
const Regex& decimalRegex() {
    // The lookbehind shared by these number patterns keeps them off digits inside words or after
    // ".", "," or ":". The second lookahead keeps them off a run followed by a separator and a
    // digit, so "1,000" and "1.2.3" are left whole by every rewrite.
    static const Regex regex(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& ordinalRegex() {
    // Only lower-case suffixes match here; spellOrdinal then checks that the suffix fits the
    // number.
    static const Regex regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return regex;
}
const Regex& leadingZeroRegex() {
    // A digit run of at least two digits starting with 0, such as "007".
    static const Regex regex(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& yearRegex() {
    static const Regex regex(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}
const Regex& cardinalRegex() {
    static const Regex regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

// "" -> 0 (numerals of X only), "I" -> 1 ... "IX" -> 9.
std::optional<int64_t> romanUnit(std::string_view units) {
    // The index of the matching entry is its value, so "VII" is found at 7.
    static constexpr std::array<std::string_view, 10> kUnits = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
        if (kUnits[i] == units) return static_cast<int64_t>(i);
    }
    return std::nullopt;
}

// The value of an upper-case roman numeral of the enumerator form; nothing when it has not.
std::optional<int64_t> romanValue(std::string_view upper) {
    const auto match = romanFormRegex().firstMatch(upper);
    if (!match) return std::nullopt;
    const auto tens = match->group(upper, 1).value_or("");
    const auto unit = romanUnit(match->group(upper, 2).value_or(""));
    if (!unit) return std::nullopt;
    // For "XIV", group 1 is "X" and group 2 is "IV", giving 10 × 1 + 4 = 14.
    return 10 * static_cast<int64_t>(tens.size()) + *unit;
}

std::optional<int64_t> readDigits(std::string_view digits) {
    int64_t value = 0;
    // from_chars fails on an empty string and on a value too large for int64_t; the end check also
    // rejects any trailing character.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string wordsFor(std::string_view content, std::string_view kind) {
    return SayAsInterpreter::interpret(content, kind, std::nullopt);
}

// Turns hyphenated words into spaced ones: "twenty-one" becomes "twenty one".
std::string dashless(std::string words) {
    for (char& c : words) {
        if (c == '-') c = ' ';
    }
    return words;
}

// The words when they hold no digit; nothing otherwise.
std::optional<std::string> digitFree(std::string words) {
    // Because every accepted replacement is digit-free, a later rewrite in the chain can never
    // match inside words an earlier one produced.
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::string> spellRomanNumeral(std::string_view numeral, bool force) {
    // Without force, only self-evident lower-case numerals are spelled; with it, "IV" and "x" are
    // spelled too.
    if (!force && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
    const auto value = romanValue(platform::text::uppercased(numeral));
    // Forms outside 1 to 39, such as "VX" or "IIII", yield nothing, so their match stays as
    // written.
    if (!value || *value == 0) return std::nullopt;
    return digitFree(dashless(wordsFor(std::to_string(*value), "cardinal")));
}

std::optional<std::string> spellMeridiemTime(const Groups& groups) {
    // Hour and minutes are rejoined as "10:30" for the time reading; " p m" or " a m" is then
    // added from the a or p letter, in either case.
    auto words = digitFree(dashless(wordsFor(std::string(groups[1]) + ":" + std::string(groups[2]), "time")));
    if (!words) return std::nullopt;
    return *words + (platform::text::lowercased(groups[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const Groups& groups) {
    const std::string_view digits = groups[1];
    // Only decades ending in 0 that are not all zeros pass: "1990" and "90" are read, while "1995"
    // and "00" stay as written.
    if (digits.empty() || digits.back() != '0' || readDigits(digits).value_or(0) == 0) return std::nullopt;
    // Four digits are read as a year and two as a cardinal; pluralizing then turns, for example,
    // "eighty" into "eighties".
    auto words = digitFree(dashless(wordsFor(digits, digits.size() == 4 ? "year" : "cardinal")));
    if (!words || words->empty()) return std::nullopt;
    return pluralizeLastWord(*words);
}

std::optional<std::string> spellDecimal(const Groups& groups) {
    const auto whole = digitFree(dashless(wordsFor(groups[1], "cardinal")));
    // The fraction uses the "digits" kind rather than "cardinal", and it must also be digit-free
    // or the whole match stays.
    const auto fraction = digitFree(wordsFor(groups[2], "digits"));
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const Groups& groups) {
    const auto n = readDigits(groups[1]);
    if (!n) return std::nullopt;
    // 11, 12 and 13 in the last two places take "th"; otherwise 1, 2 and 3 in the last place take
    // st, nd and rd: 21 gives "st", 112 gives "th" and 23 gives "rd".
    const int64_t lastTwo = *n % 100;
    const int64_t last = *n % 10;
    std::string_view expected = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    // A suffix that does not fit, as in "21th", leaves the match as written.
    if (platform::text::lowercased(groups[2]) != expected) return std::nullopt;
    return digitFree(dashless(wordsFor(groups[1], "ordinal")));
}

std::optional<std::string> spellLeadingZeros(const Groups& groups) { return digitFree(wordsFor(groups[1], "digits")); }

std::optional<std::string> spellYear(const Groups& groups) {
    const auto year = readDigits(groups[1]);
    // Only 1000 to 2099 are read as years; other four-digit runs, such as "2150", fall through to
    // the cardinal rewrite.
    if (!year || *year < 1000 || *year > 2099) return std::nullopt;
    return digitFree(dashless(wordsFor(groups[1], "year")));
}

std::optional<std::string> spellCardinal(const Groups& groups) {
    return digitFree(dashless(wordsFor(groups[1], "cardinal")));
}

}  // namespace

std::string apply(const Regex& regex, std::string_view text,
                  const std::function<std::optional<std::string>(const Groups&)>& transform) {
    const auto matches = regex.matches(text);
    // With no match, the text is returned without building a new string.
    if (matches.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size() + text.size() / 4);
    std::size_t copied = 0;
    Groups groups;
    for (const auto& match : matches) {
        groups.clear();
        // The groups are views into the text, rebuilt for each match; a group that did not take
        // part is empty.
        for (std::size_t i = 0; i < match.groups.size(); ++i) groups.push_back(match.group(text, i).value_or(""));
        // Copies the unmatched text between the end of the previous match and the start of this
        // one.
        result.append(text.substr(copied, match.range.location - copied));
        if (auto replacement = transform(groups)) {
            result += *replacement;
        } else {
            result.append(text.substr(match.range.location, match.range.length));
        }
        copied = match.range.end();
    }
    // Appends whatever follows the last match.
    result.append(text.substr(copied));
    return result;
}

std::vector<std::string> romanEnumeratorMatches(std::string_view text) {
    std::vector<std::string_view> numerals;
    // Both patterns run on the same text and every occurrence is listed, so the same numeral
    // written twice counts twice.
    for (const auto& match : romanParenthesizedRegex().matches(text)) numerals.push_back(match.group(text, 1).value_or(""));
    for (const auto& match : romanEnumeratorRegex().matches(text)) numerals.push_back(match.group(text, 2).value_or(""));
    std::vector<std::string> candidates;
    for (const auto numeral : numerals) {
        // Only numerals reading 1 to 39 are kept; "vx" and "iiii" are dropped.
        if (romanValue(platform::text::uppercased(numeral)).value_or(0) > 0) candidates.emplace_back(numeral);
    }
    return candidates;
}

bool isSelfEvidentEnumerator(std::string_view numeral) {
    for (const char c : numeral) {
        // Any character that is not a lower-case ASCII letter rules the numeral out, so upper-case
        // numerals are never self-evident.
        if (c < 'a' || c > 'z') return false;
    }
    if (numeral == "i") return true;
    // "i", "ii" and "iv" qualify; "v", "x" and "xx" do not.
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string_view::npos;
}

bool containsDigit(std::string_view text) {
    for (const auto character : platform::text::characters(text)) {
        if (platform::text::isNumber(character)) return true;
    }
    return false;
}

std::string spellRomanEnumerators(std::string_view text, bool force) {
    // Parenthesized numerals are spelled first and keep their parentheses: "(iv)" becomes
    // "(four)".
    const std::string parenthesized = apply(romanParenthesizedRegex(), text, [force](const Groups& groups) -> std::optional<std::string> {
        auto words = spellRomanNumeral(groups[1], force);
        if (!words) return std::nullopt;
        return "(" + *words + ")";
    });
    // The second pass runs on the output of the first and puts the prefix and the terminator back
    // around the words: "ii. Next" becomes "two. Next".
    return apply(romanEnumeratorRegex(), parenthesized, [force](const Groups& groups) -> std::optional<std::string> {
        auto words = spellRomanNumeral(groups[2], force);
        if (!words) return std::nullopt;
        return std::string(groups[1]) + *words + std::string(groups[3]);
    });
}

std::string spellNumericForms(std::string_view text) {
    // Order matters here. Leading-zero runs go before years and cardinals, so "0123" gets the
    // "digits" reading instead of the cardinal one. Years go before cardinals, so four-digit runs
    // from 1000 to 2099 are read as years.
    std::string result = apply(meridiemTimeRegex(), text, spellMeridiemTime);
    result = apply(decadeRegex(), result, spellDecade);
    result = apply(decimalRegex(), result, spellDecimal);
    result = apply(ordinalRegex(), result, spellOrdinal);
    result = apply(leadingZeroRegex(), result, spellLeadingZeros);
    result = apply(yearRegex(), result, spellYear);
    return apply(cardinalRegex(), result, spellCardinal);
}

std::string pluralizeLastWord(std::string_view words) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits on single spaces and drops empty pieces, so repeated, leading and trailing spaces do
    // not survive the rejoin; the loop ends once start passes the end.
    while (start <= words.size()) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        if (end > start) pieces.emplace_back(words.substr(start, end - start));
        start = end + 1;
    }
    // Empty or all-space input comes back unchanged.
    if (pieces.empty()) return std::string(words);
    auto& last = pieces.back();
    // "twenty" becomes "twenties" and "ten" becomes "tens".
    if (last.back() == 'y') {
        last.replace(last.size() - 1, 1, "ies");
    } else {
        last += 's';
    }
    std::string result;
    for (const auto& piece : pieces) {
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return result;
}

std::string normalizeForFrontend(std::string_view text) {
    std::string enumerated(text);
    // Enumerators are found over the whole text before the NUL split. Two or more candidates force
    // every one to be spelled, so "I) a\nII) b" becomes "one) a\ntwo) b", while a lone "I)" stays
    // as written.
    if (const auto candidates = romanEnumeratorMatches(text); !candidates.empty()) {
        enumerated = spellRomanEnumerators(text, candidates.size() >= 2);
    }
    // The library reads up to the first NUL, so each NUL-separated piece is normalised alone.
    return TextNormalizationBridge::mapNulSeparatedPieces(enumerated, [](std::string_view piece) {
        // The result from the library is used only when it differs from the piece; otherwise the
        // fallback rewrites run on the same piece.
        if (auto spoken = TextNormalizationBridge::writtenToSpoken(piece, "en"); spoken && *spoken != piece) {
            return *std::move(spoken);
        }
        return spellNumericForms(piece);
    });
}

}  // namespace tessaphone::EnglishTextNormalizer
