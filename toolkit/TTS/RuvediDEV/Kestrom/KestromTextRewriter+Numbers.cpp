/*
 * Turns words that hold digits into speakable text for the rewriter: plain numbers, leading-zero
 * codes, ranges, amounts with a currency sign, phone-like runs of digit groups and "ending in"
 * phrases. Most helpers take one word as a WordView, strip trailing punctuation with splitSuffix
 * and put it back after the spoken form. When a word does not fit they return nullopt, so the
 * caller can try its next rule. numberWords is the shared core that numbers, withCents, withScale
 * and currency build on. digitRun and endingIn look across several words and also report how many
 * they consumed.
 */
#include <array>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextRewriter.hpp"

namespace tessaphone::KestromTextRewriter {

namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isUpper(char32_t c) { return c >= U'A' && c <= U'Z'; }

// True for an empty view; the callers here check length separately.
bool allDigits(WordView s) {
    for (const char32_t c : s) {
        if (!isDigit(c)) return false;
    }
    return true;
}

std::string utf8(WordView s) { return platform::text::fromScalars(s); }

// Singular or plural name of a currency unit; yen has one form for both.
const char* unitWord(Currency currency, bool plural) {
    switch (currency) {
        case Currency::dollar:
            return plural ? "dollars" : "dollar";
        case Currency::euro:
            return plural ? "euros" : "euro";
        case Currency::pound:
            return plural ? "pounds" : "pound";
        case Currency::yen:
            return "yen";
        case Currency::cent:
            return plural ? "cents" : "cent";
    }
    return "";
}

/// Scalar-by-scalar order; a proper prefix comes first; equal is not "before".
bool lexicographicallyLess(WordView a, WordView b) { return a < b; }

// Four digits from 1000 to 1999 or 2000 to 2099: "1987" and "2031" pass, "2100" and "0999" do not.
bool isYear(WordView s) {
    return s.size() == 4 && allDigits(s) && (s[0] == U'1' || (s[0] == U'2' && s[1] == U'0'));
}

// Reads "a-b" split at the first dash, spoken "a to b", in three shapes. The first is two numbers
// of two or three digits with no leading zero and a rising value: "10-20" gives "10 to 20", while
// "20-10" declines. The second is a year and a two-digit ending that sorts after the year's last
// two digits: "1990-95" gives "1990 to 95", while "1999-00" declines. The third is two rising
// years, as in "1990-2010".
std::optional<std::string> range(WordView body) {
    const auto dash = body.find(U'-');
    if (dash == WordView::npos) return std::nullopt;
    const WordView left = body.substr(0, dash);
    const WordView right = body.substr(dash + 1);
    auto shortNumber = [](WordView s) { return s.size() >= 2 && s.size() <= 3 && allDigits(s) && s[0] != U'0'; };
    if (shortNumber(left) && shortNumber(right)) {
        if (std::stoll(utf8(left)) < std::stoll(utf8(right))) return utf8(left) + " to " + utf8(right);
        return std::nullopt;
    }
    // Comparing the year's last two digits as text works because both sides then have exactly two
    // digits.
    if (left.size() == 4 && isYear(left) && right.size() == 2 && allDigits(right) &&
        lexicographicallyLess(left.substr(2), right)) {
        return utf8(left) + " to " + utf8(right);
    }
    if (isYear(left) && isYear(right) && lexicographicallyLess(left, right)) return utf8(left) + " to " + utf8(right);
    return std::nullopt;
}

// Finds a scale ending such as "k", "mn" or "bn" right after a digit and returns the number part
// with the spoken scale: "2.5bn" gives ("2.5", "billion"). The ending must leave at least one
// scalar before it, so a bare "k" never matches.
std::optional<std::pair<Word, std::string>> splitScale(WordView amount) {
    static const std::array<std::pair<std::u32string_view, const char*>, 14> scales = {{
        {U"thousand", "thousand"}, {U"million", "million"}, {U"billion", "billion"}, {U"trillion", "trillion"},
        {U"bn", "billion"},        {U"BN", "billion"},      {U"mn", "million"},      {U"tn", "trillion"},
        {U"k", "thousand"},        {U"K", "thousand"},      {U"m", "million"},       {U"M", "million"},
        {U"b", "billion"},         {U"B", "billion"},
    }};
    for (const auto& [ending, word] : scales) {
        if (amount.size() > ending.size() && amount.ends_with(ending)) {
            const WordView number = amount.substr(0, amount.size() - ending.size());
            if (isDigit(number.back())) return std::pair{Word(number), std::string(word)};
        }
    }
    return std::nullopt;
}

// Reads amounts with exactly two cent digits after the last period and an integer part that is
// plain digits or comma groups of 1–3 then 3 digits. "$1,234.05" gives "1 thousand 234 dollars and
// 5 cents", "$3.00" gives "3 dollars" and "$0.50" gives "50 cents".
std::optional<std::string> withCents(WordView amount, Currency currency) {
    const auto dot = amount.rfind(U'.');
    if (dot == WordView::npos) return std::nullopt;
    const WordView integer = amount.substr(0, dot);
    const WordView cents = amount.substr(dot + 1);
    if (cents.size() != 2 || !allDigits(cents) || integer.empty()) return std::nullopt;
    // Grouping is checked here because numberWords drops commas wherever they stand.
    if (!allDigits(integer)) {
        std::size_t start = 0;
        bool first = true;
        while (true) {
            const auto comma = integer.find(U',', start);
            const WordView group = integer.substr(start, comma == WordView::npos ? WordView::npos : comma - start);
            const bool fits = first ? (group.size() >= 1 && group.size() <= 3) : group.size() == 3;
            if (!fits || !allDigits(group)) return std::nullopt;
            if (comma == WordView::npos) break;
            start = comma + 1;
            first = false;
        }
    }
    const auto words = numberWords(integer);
    if (!words) return std::nullopt;
    // The plural test is on the spoken text, so only an integer spoken exactly "1" takes the
    // singular.
    const std::string text = words->first + " " + unitWord(currency, words->first != "1");
    if (cents == U"00") return text;
    // A leading zero in the cents is dropped: "05" is spoken "5".
    const std::string centsText = utf8(cents[0] == U'0' ? cents.substr(1) : cents);
    // A zero integer speaks only the cents, without the unit.
    if (words->first == "0") return centsText + " cents";
    return text + " and " + centsText + " cents";
}

}  // namespace

// Sentence punctuation that may trail a word and is carried through unchanged; the horizontal
// ellipsis counts as one scalar.
bool isPunctuation(char32_t c) {
    return c == U'!' || c == U'?' || c == U'.' || c == U':' || c == U',' || c == U';' || c == U'\u2026';
}

// Splits off the longest run of trailing punctuation: "ok?!" gives ("ok", "?!"), and an
// all-punctuation word gives an empty body.
std::pair<Word, Word> splitSuffix(WordView word) {
    std::size_t end = word.size();
    while (end > 0 && isPunctuation(word[end - 1])) --end;
    return {Word(word.substr(0, end)), Word(word.substr(end))};
}

// Returns the whole view when every scalar is punctuation, an empty view included, and nullopt
// otherwise; used to require that nothing else follows a parsed form.
std::optional<Word> suffix(WordView scalars) {
    for (const char32_t c : scalars) {
        if (!isPunctuation(c)) return std::nullopt;
    }
    return Word(scalars);
}

// Reads each digit as its English name and copies other scalars as written, with one space between
// items. Dashes are skipped, so "07-A" gives "zero seven A".
std::string spell(WordView scalars) {
    static const std::array<const char*, 10> digits = {"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};
    std::string result;
    for (const char32_t c : scalars) {
        if (c == U'-') continue;
        if (!result.empty()) result += ' ';
        if (isDigit(c)) {
            result += digits[c - U'0'];
        } else {
            platform::text::appendUtf8(result, c);
        }
    }
    return result;
}

// Parses an optional minus, a run of digits and commas, an optional fraction and trailing
// punctuation, returning the spoken number with that punctuation; anything else after the number
// declines. Values below 1000 and from 1900 to 2099 stay as digits. Others are broken into
// billion, million and thousand groups with zero groups left out: "1,200,045," gives ("1 million
// 200 thousand 45", ",").
std::optional<std::pair<std::string, Word>> numberWords(WordView s) {
    if (s.empty()) return std::nullopt;
    // A leading zero followed by another digit declines ("007", "01.5"); numbers spells the
    // all-digit ones instead.
    if (s.size() >= 2 && s[0] == U'0' && isDigit(s[1])) return std::nullopt;
    bool negative = false;
    if (s[0] == U'-') {
        negative = true;
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    // Trailing commas are given back to the rest, so "5," parses as 5 with "," as its punctuation.
    std::size_t runEnd = 0;
    while (runEnd < s.size() && (isDigit(s[runEnd]) || s[runEnd] == U',')) ++runEnd;
    while (runEnd > 0 && s[runEnd - 1] == U',') --runEnd;
    if (runEnd == 0) return std::nullopt;
    const WordView run = s.substr(0, runEnd);
    WordView fraction;
    WordView rest = s.substr(runEnd);
    // A period counts as a decimal point only when a digit follows it; otherwise it is left for
    // the punctuation check.
    if (rest.size() >= 2 && rest[0] == U'.' && isDigit(rest[1])) {
        std::size_t end = 1;
        while (end < rest.size() && isDigit(rest[end])) ++end;
        fraction = rest.substr(1, end - 1);
        rest = rest.substr(end);
    }
    const auto trailing = suffix(rest);
    if (!trailing) return std::nullopt;
    std::string digits;
    for (const char32_t c : run) {
        if (c != U',') digits += static_cast<char>(c);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Values of a trillion or more, and any that overflow int64_t, decline.
    if (error != std::errc() || end != digits.data() + digits.size() || value >= 1'000'000'000'000) {
        return std::nullopt;
    }
    std::string words;
    // Years stay as digits: "2024" stays "2024", while "2100" gives "2 thousand 100".
    if (value < 1000 || (value >= 1900 && value <= 2099)) {
        words = std::to_string(value);
    } else {
        const std::pair<int64_t, const char*> groups[] = {
            {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}};
        for (const auto& [size, name] : groups) {
            const int64_t g = (value / size) % 1000;
            if (g != 0) words += (words.empty() ? "" : " ") + std::to_string(g) + " " + name;
        }
        if (value % 1000 != 0) words += (words.empty() ? "" : " ") + std::to_string(value % 1000);
    }
    // Fraction digits stay one string after "point": "3.14" gives "3 point 14".
    if (!fraction.empty()) words += " point " + utf8(fraction);
    if (negative) words = "minus " + words;
    return std::pair{words, *trailing};
}

// The plain-number rule, tried in order. An all-digit body with a leading zero is spelled ("007"
// gives "zero zero seven"). Next comes a range, then numberWords on the whole word. Last, a number
// joined by a dash to a word has only its number rewritten: "1500-mile" gives "1 thousand
// 500-mile".
std::optional<std::string> numbers(WordView word) {
    const auto [body, trail] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'0' && allDigits(body)) return spell(body) + utf8(trail);
    if (const auto text = range(body)) return *text + utf8(trail);
    if (const auto words = numberWords(word)) return words->first + utf8(words->second);
    const auto dash = word.find(U'-');
    if (dash != WordView::npos && dash + 1 < word.size() && platform::text::scalar::isAlphabetic(word[dash + 1])) {
        const auto words = numberWords(word.substr(0, dash));
        if (words && words->second.empty()) return words->first + utf8(word.substr(dash));
    }
    return std::nullopt;
}

std::optional<Currency> currencyOfSign(char32_t c) {
    switch (c) {
        case U'$':
            return Currency::dollar;
        case U'\u20AC':
            return Currency::euro;
        case U'\u00A3':
            return Currency::pound;
        case U'\u00A5':
            return Currency::yen;
        case U'\u00A2':
            return Currency::cent;
        default:
            return std::nullopt;
    }
}

// A sign in front is tried before one at the end: "$5" and "5€" both split, and "$5€" is read as
// dollars with amount "5€".
std::optional<std::pair<Currency, Word>> splitSymbol(WordView body) {
    if (body.empty()) return std::nullopt;
    if (const auto first = currencyOfSign(body.front())) return std::pair{*first, Word(body.substr(1))};
    if (const auto last = currencyOfSign(body.back())) return std::pair{*last, Word(body.substr(0, body.size() - 1))};
    return std::nullopt;
}

// Speaks "<number> <scale> <plural unit>": "2.5" with "billion" in dollars gives "2 point 5
// billion dollars". The number must carry no trailing punctuation of its own.
std::optional<std::string> withScale(WordView number, const std::string& scale, Currency currency) {
    const auto words = numberWords(number);
    if (!words || !words->second.empty()) return std::nullopt;
    return words->first + " " + scale + " " + unitWord(currency, true);
}

// Rewrites one word holding a currency sign. A minus before the sign is moved after it and the
// word retried, so "-$5" becomes "$-5" and gives "minus 5 dollars". A scale ending goes through
// withScale and declines if that fails. Otherwise non-cent units try withCents, then a
// whole-number reading that is singular only for an amount written exactly "1".
std::optional<std::string> currency(WordView word) {
    const auto [body, trail] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'-' && currencyOfSign(body[1])) {
        Word moved;
        moved += body[1];
        moved += U'-';
        moved += body.substr(2);
        return currency(moved + trail);
    }
    const auto split = splitSymbol(body);
    if (!split) return std::nullopt;
    const auto& [unit, amount] = *split;
    if (const auto scaled = splitScale(amount)) {
        const auto text = withScale(scaled->first, scaled->second, unit);
        if (!text) return std::nullopt;
        return *text + utf8(trail);
    }
    std::optional<std::string> text;
    // Cent amounts skip withCents: "¢50" gives "50 cents".
    if (unit != Currency::cent) text = withCents(amount, unit);
    if (!text) {
        const auto words = numberWords(amount);
        if (!words) return std::nullopt;
        text = words->first + " " + unitWord(unit, amount != U"1");
    }
    return *text + utf8(trail);
}

// Spells a run of words made of digits and capital letters, such as a phone number, as groups
// separated by commas, and returns how many words it used. Each group holds 1 to 8 scalars with at
// least one digit, and the first may start with "+", read "plus". The run stops at the first other
// word, or after a group followed by punctuation, which is kept at the end. "+44 20 7946" gives
// "plus four four, two zero, seven nine four six" and 3.
std::optional<std::pair<std::string, int>> digitRun(std::span<const Word> words) {
    if (words.empty()) return std::nullopt;
    const bool plus = !words[0].empty() && words[0][0] == U'+';
    std::vector<Word> groups;
    Word kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto [body, trail] = splitSuffix(words[i]);
        WordView candidate = body;
        if (i == 0 && plus) candidate.remove_prefix(1);
        bool isGroup = !candidate.empty() && candidate.size() <= 8;
        bool hasDigit = false;
        for (const char32_t c : candidate) {
            if (!isDigit(c) && !isUpper(c)) isGroup = false;
            if (isDigit(c)) hasDigit = true;
        }
        if (!isGroup || !hasDigit) break;
        groups.emplace_back(candidate);
        if (!trail.empty()) {
            kept = trail;
            break;
        }
    }
    const std::size_t n = groups.size();
    // A single group is left to the one-word rules, so "555, 1234" declines because the comma
    // closes the run after one group.
    if (n <= 1) return std::nullopt;
    // A run made only of four-digit groups starting "19" or "20" reads as years, so "1990 2000"
    // declines; only a pair of them after "+" is spelled.
    bool years = true;
    for (const auto& group : groups) {
        if (!(group.size() == 4 && (group.starts_with(U"19") || group.starts_with(U"20")))) years = false;
    }
    // Among other runs, a pair without "+" is spelled only when a group starts with "0" ("0800
    // 123"); "12 34" declines and stays two numbers.
    if (years) {
        if (!(n == 2 && plus)) return std::nullopt;
    } else if (n == 2 && !plus && groups[0][0] != U'0' && groups[1][0] != U'0') {
        return std::nullopt;
    }
    std::string text = plus ? "plus " : "";
    for (std::size_t i = 0; i < n; ++i) text += (i ? ", " : "") + spell(groups[i]);
    return std::pair{text + utf8(kept), static_cast<int>(n)};
}

// Handles "in -4821" after a word output as "ending", "ends" or "ended" in any letter case. The
// dash is dropped and the digits spelled, so "in -4821." gives "in four eight two one." and uses 2
// words. previous is the rewritten text of the prior word with its punctuation, so "ended," does
// not qualify.
std::optional<std::pair<std::string, int>> endingIn(const std::optional<std::string>& previous,
                                                    std::span<const Word> words) {
    if (!previous || words.size() < 2 || words[0] != U"in") return std::nullopt;
    std::string lower = *previous;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "ending" && lower != "ends" && lower != "ended") return std::nullopt;
    if (words.size() < 2 || words[0] != U"in") return std::nullopt;
    const auto [body, trail] = splitSuffix(words[1]);
    if (body.empty() || body[0] != U'-') return std::nullopt;
    const WordView after = WordView(body).substr(1);
    bool hasDigit = false;
    for (const char32_t c : after) {
        // Only digits, dashes and capital letters may follow the dash; spell skips the inner
        // dashes.
        if (!isDigit(c) && c != U'-' && !isUpper(c)) return std::nullopt;
        if (isDigit(c)) hasDigit = true;
    }
    if (!hasDigit) return std::nullopt;
    return std::pair{"in " + spell(after) + utf8(trail), 2};
}

}  // namespace tessaphone::KestromTextRewriter
