/*
 * Rewrites English text for the VantryTts front end in three passes: fixed punctuation
 * substitutions, whole-word abbreviation expansion, then number verbalisation. The number pass
 * runs its patterns in a fixed order, each over the previous result, so earlier patterns shape
 * what later ones see: commas go first and bare digit runs last. All patterns are compiled once
 * into a shared static `Expressions`, and `cardinalWords` and `ordinalize` supply the English
 * words for the number rewrites.
 */
#include "toolkit/TTS/VantryTts/G2p/VantryTtsEnglishNormalizer.hpp"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsInteger.hpp"

namespace tessaphone::VantryTtsEnglishNormalizer {

namespace {

using platform::text::Regex;

// Applied entry by entry over the whole text in this order, so a later entry also sees what
// earlier entries produced.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuation = {{
    {"\xEF\xBC\x8C", ","},
    {"\xE3\x80\x82", "."},
    {"\xEF\xBC\x81", "!"},
    {"\xEF\xBC\x9F", "?"},
    {"\xEF\xBC\x9B", ";"},
    {"\xEF\xBC\x9A", ":"},
    {"\xE3\x80\x81", ","},
    {"\xE2\x80\x98", "'"},
    {"\xE2\x80\x9C", "\""},
    {"\xE2\x80\x9D", "\""},
    {"\xE2\x80\x99", "'"},
    {"\xE2\x8B\xAF", "\xE2\x80\xA6"},
    {"\xC2\xB7\xC2\xB7\xC2\xB7", "\xE2\x80\xA6"},
    {"\xE3\x83\xBB\xE3\x83\xBB\xE3\x83\xBB", "\xE2\x80\xA6"},
    {"...", "\xE2\x80\xA6"},
}};

// Matched as whole words ignoring case, and always replaced by the lowercase expansion. A
// following period stays, so "Dr." becomes "doctor.".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations = {{
    {"mrs", "misess"},   {"mr", "mister"},      {"dr", "doctor"},       {"st", "saint"},
    {"co", "company"},   {"jr", "junior"},      {"maj", "major"},       {"gen", "general"},
    {"drs", "doctors"},  {"rev", "reverend"},   {"lt", "lieutenant"},   {"hon", "honorable"},
    {"sgt", "sergeant"}, {"capt", "captain"},   {"esq", "esquire"},     {"ltd", "limited"},
    {"col", "colonel"},  {"ft", "fort"},        {"etc", "et cetera"},   {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> kOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the two empty slots are never read because values under 20 use
// `kOnes`.
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};
// Largest first, so `cardinalWords` names the biggest scale before the smaller ones.
constexpr std::array<std::pair<int64_t, std::string_view>, 4> kScales = {
    {{1000000000000, "trillion"}, {1000000000, "billion"}, {1000000, "million"}, {1000, "thousand"}}};
// Last words not listed here take "th", or "ieth" in place of a final "y".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kIrregularOrdinals = {{
    {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
}};

// The number patterns. Where the plain pattern would retry a long digit run from every start
// inside it, a lookbehind skips those starts: from any of them the run reaches the same end, so
// they cannot match where the run's first character did not, and the matches are unchanged.
// (The plain forms: "([0-9]+)/([0-9]+)", "([0-9]+\\.[0-9]+)", "([0-9\\.\\,]*[0-9]+%)" and
// "[0-9]+(st|nd|rd|th)"; the percent form also ends in one digit before "%", which is what the
// plain one's "[0-9]+%" matches after its greedy prefix, without the cubic search.)
struct Expressions {
    std::vector<std::pair<Regex, std::string>> abbreviations;
    // At least three characters with a digit at each end, such as "1,234,567"; the whole match is
    // group 0.
    Regex commaNumber{"([0-9][0-9\\,]+[0-9])"};
    Regex pounds{"\xC2\xA3([0-9\\,]*[0-9]+)"};
    Regex dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
    Regex fraction{"(?<![0-9])([0-9]+)/([0-9]+)"};
    Regex decimal{"(?<![0-9])([0-9]+\\.[0-9]+)"};
    Regex percent{"(?<![0-9\\.\\,])([0-9\\.\\,]*[0-9]%)"};
    Regex ordinal{"(?<![0-9])[0-9]+(st|nd|rd|th)"};
    Regex number{"[0-9]+"};

    Expressions() {
        Regex::Options options;
        options.caseInsensitive = true;
        for (const auto& [abbreviation, expansion] : kAbbreviations) {
            abbreviations.emplace_back(Regex("\\b" + std::string(abbreviation) + "\\b", options),
                                       std::string(expansion));
        }
    }
};

// Built on first use; the function-local static is initialised once, even when first calls run
// concurrently.
const Expressions& expressions() {
    static const Expressions instance;
    return instance;
}

using Transform = std::function<std::string(const std::vector<std::string>&)>;

// Every match of the expression in the text as it stands, replaced from the last to the first.
std::string replace(const Regex& regex, std::string_view text, const Transform& transform) {
    const auto matches = regex.matches(text);
    std::string result(text);
    if (matches.empty()) return result;
    // All matches are found on the unchanged input and spliced in from last to first, so the
    // offsets of earlier matches still point at the right bytes. A group that took no part in the
    // match becomes an empty string.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        std::vector<std::string> groups;
        groups.reserve(match->groups.size());
        for (std::size_t g = 0; g < match->groups.size(); ++g) {
            const auto value = match->group(text, g);
            groups.emplace_back(value ? std::string(*value) : std::string());
        }
        result.replace(match->range.location, match->range.length, transform(groups));
    }
    return result;
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not scanned
// again.
std::string replaceAllLiteral(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Splits the amount at dots; more than two parts is spoken as given, followed by "dollars". Parts
// that fail to read count as 0. "3.50" gives 3 dollars and 50 cents, so " 3 dollars, 50 cents ",
// with the digits left for the final number pass.
std::string expandDollars(const std::string& amount) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = amount.find('.', start);
        parts.push_back(amount.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 2) return " " + amount + " dollars ";
    const int64_t dollars = readVantryTtsInteger(parts[0]).value_or(0);
    const int64_t cents = parts.size() > 1 ? readVantryTtsInteger(parts[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit +
               " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

// Halves and quarters get their own words; any other denominator becomes its ordinal, so 3/5 gives
// " three fifth ".
std::string expandFraction(int64_t numerator, int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

// Values from 1001 to 2999 are read as years. 1999 gives " nineteen ninety-nine ", 1905 gives "
// nineteen oh five ", 1900 gives " nineteen hundred ", and 2001 to 2009 give " two thousand " plus
// the last digit. Everything else, 1000 and 3000 included, goes to `cardinalWords`.
std::string expandNumber(int64_t n) {
    if (n >= 1001 && n <= 2999) {
        if (n == 2000) return " two thousand ";
        if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
        const int64_t century = n / 100;
        const int64_t rest = n % 100;
        if (rest == 0) return " " + cardinalWords(century) + " hundred ";
        if (rest < 10) return " " + cardinalWords(century) + " oh " + cardinalWords(rest) + " ";
        return " " + cardinalWords(century) + " " + cardinalWords(rest) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

}  // namespace

std::string mapPunctuations(std::string_view text) {
    std::string result(text);
    for (const auto& [from, to] : kPunctuation) result = replaceAllLiteral(std::move(result), from, to);
    return result;
}

std::string expandAbbreviations(std::string_view text) {
    std::string result(text);
    for (const auto& [regex, expansion] : expressions().abbreviations) {
        result = replace(regex, result, [&](const std::vector<std::string>&) { return expansion; });
    }
    return result;
}

// Commas come out of digit groups first, so the money and number patterns see plain digits.
// Dollars run before decimals so "$3.50" is read as money. Ordinals run before plain numbers so
// "21st" is not split. "12.5%" becomes "12 point 5%", and the percent pass then rewrites its "5%".
std::string normalizeNumbers(std::string_view text) {
    const auto& e = expressions();
    std::string t = replace(e.commaNumber, text, [](const std::vector<std::string>& g) {
        std::string digits;
        for (char c : g[0]) {
            if (c != ',') digits.push_back(c);
        }
        return digits;
    });
    // The amount stays in digits for the final number pass.
    t = replace(e.pounds, t, [](const std::vector<std::string>& g) { return g[1] + " pounds"; });
    t = replace(e.dollars, t, [](const std::vector<std::string>& g) { return expandDollars(g[1]); });
    t = replace(e.fraction, t, [](const std::vector<std::string>& g) {
        // An unreadable numerator counts as 0 and an unreadable denominator as 1.
        return expandFraction(readVantryTtsInteger(g[1]).value_or(0), readVantryTtsInteger(g[2]).value_or(1));
    });
    t = replace(e.decimal, t, [](const std::vector<std::string>& g) { return replaceAllLiteral(g[0], ".", " point "); });
    t = replace(e.percent, t, [](const std::vector<std::string>& g) { return replaceAllLiteral(g[0], "%", " percent"); });
    t = replace(e.ordinal, t, [](const std::vector<std::string>& g) { return " " + ordinalWords(g[0]) + " "; });
    t = replace(e.number, t, [](const std::vector<std::string>& g) { return expandNumber(readVantryTtsInteger(g[0]).value_or(0)); });
    return t;
}

std::string normalize(std::string_view text) {
    return normalizeNumbers(expandAbbreviations(mapPunctuations(text)));
}

// Groups by scale with commas and no "and": 1234567 gives "one million, two hundred thirty-four
// thousand, five hundred sixty-seven". Negative values are prefixed with "minus".
std::string cardinalWords(int64_t n) {
    if (n < 0) {
        if (n == INT64_MIN) {  // its magnitude has no int64_t; split off the trillions first
            // Division truncates toward zero, so the quotient and the remainder are both negative
            // here, and each is negated before spelling.
            return "minus " + cardinalWords(-(n / 1000000000000)) + " trillion, " +
                   cardinalWords(-(n % 1000000000000));
        }
        return "minus " + cardinalWords(-n);
    }
    if (n < 20) return std::string(kOnes[static_cast<std::size_t>(n)]);
    if (n < 100) {
        std::string words(kTens[static_cast<std::size_t>(n / 10)]);
        if (n % 10 != 0) words += "-" + std::string(kOnes[static_cast<std::size_t>(n % 10)]);
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(kOnes[static_cast<std::size_t>(n / 100)]) + " hundred";
        if (n % 100 != 0) words += " " + cardinalWords(n % 100);
        return words;
    }
    std::string words;
    int64_t rest = n;
    for (const auto& [scale, name] : kScales) {
        // A scale above the remaining value is skipped, so 1000005 gives "one million, five".
        if (rest < scale) continue;
        if (!words.empty()) words += ", ";
        words += cardinalWords(rest / scale) + " " + std::string(name);
        rest %= scale;
    }
    if (rest > 0) {
        if (!words.empty()) words += ", ";
        words += cardinalWords(rest);
    }
    return words;
}

// Only the word after the last space or hyphen changes: "twenty-one" gives "twenty-first",
// "twenty" gives "twentieth" and "eleven" gives "eleventh".
std::string ordinalize(std::string_view words) {
    const std::size_t separator = words.find_last_of(" -");
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
    const std::string_view head = words.substr(0, start);
    const std::string_view last = words.substr(start);
    for (const auto& [cardinal, ordinal] : kIrregularOrdinals) {
        if (last == cardinal) return std::string(head) + std::string(ordinal);
    }
    if (!last.empty() && last.back() == 'y') {
        return std::string(head) + std::string(last.substr(0, last.size() - 1)) + "ieth";
    }
    return std::string(head) + std::string(last) + "th";
}

// Reads the leading run of number characters and drops the suffix, so "21st" gives "twenty-first".
// If the run is empty or cannot be read, the text comes back unchanged.
std::string ordinalWords(std::string_view text) {
    std::string run;
    for (const auto character : platform::text::characters(text)) {
        if (!platform::text::isNumber(character)) break;
        run += character;
    }
    const auto value = readVantryTtsInteger(run);
    if (run.empty() || !value || run[0] == '+' || run[0] == '-') return std::string(text);
    return ordinalize(cardinalWords(*value));
}

}  // namespace tessaphone::VantryTtsEnglishNormalizer
