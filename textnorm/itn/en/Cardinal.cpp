#include "textnorm/itn/en/Cardinal.hpp"

#include <unordered_map>
#include <unordered_set>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::en::cardinal {

namespace {

using Words = std::vector<std::string_view>;

const std::unordered_map<std::string_view, int>& ONES() {
    static const std::unordered_map<std::string_view, int> table = {
        {"zero", 0},      {"one", 1},        {"two", 2},        {"three", 3},
        {"four", 4},      {"five", 5},       {"six", 6},        {"seven", 7},
        {"eight", 8},     {"nine", 9},       {"ten", 10},       {"eleven", 11},
        {"twelve", 12},   {"thirteen", 13},  {"fourteen", 14},  {"fifteen", 15},
        {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18},  {"nineteen", 19}};
    return table;
}

const std::unordered_map<std::string_view, int>& TENS() {
    static const std::unordered_map<std::string_view, int> table = {
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

const std::unordered_map<std::string_view, __int128>& SCALES() {
    static const std::unordered_map<std::string_view, __int128> table = {
        {"hundred", 100},          {"thousand", pow10(3)},     {"million", pow10(6)},
        {"billion", pow10(9)},     {"trillion", pow10(12)},    {"quadrillion", pow10(15)},
        {"quintillion", pow10(18)}, {"sextillion", pow10(21)}, {"lakh", 100000},
        {"crore", 10000000}};
    return table;
}

// Lower-cases the text, splits it on White_Space and drops the filler words "a" and "and".
// The words are views into `lowered`.
Words cleanWords(std::string_view text, std::string& lowered) {
    lowered = platform::text::lowercased(text);
    Words words = splitWords(lowered);
    std::erase_if(words, [](std::string_view w) { return w == "a" || w == "and"; });
    return words;
}

// Two or more digit words read as one digit string; none otherwise or when too long.
std::optional<__int128> digitString(const Words& words, std::size_t from = 0) {
    if (words.size() - from < 2) return std::nullopt;
    std::string digits;
    digits.reserve(words.size() - from);
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto d = single_digit_char(words[i]);
        if (!d) return std::nullopt;
        digits.push_back(*d);
    }
    return parseDigits(digits);
}

// The additive reading of words[from..]. Number words combine only in the usual order: within a
// group a tens word may be followed by a unit, "hundred" may follow 1 to 99 and be followed by a
// tens word or a unit or teen; each larger scale word closes a group and must be smaller than
// the one closed before it. "zero" reads only alone. Arithmetic is checked; overflow gives none.
std::optional<__int128> additive(const Words& words, std::size_t from) {
    if (from >= words.size()) return std::nullopt;
    enum class Last { Nothing, Unit, Teen, Tens, Hundred, Scale };
    __int128 total = 0;
    __int128 current = 0;
    __int128 lastScale = 0;  // the last closing scale word, 0 before the first
    Last last = Last::Nothing;
    const std::size_t count = words.size() - from;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (const auto one = lookup(ONES(), w)) {
            if (*one == 0 && count != 1) return std::nullopt;
            const bool fits = last == Last::Nothing || last == Last::Scale ||
                              last == Last::Hundred || (last == Last::Tens && *one <= 9);
            if (!fits) return std::nullopt;
            current += *one;
            last = *one <= 9 ? Last::Unit : Last::Teen;
        } else if (const auto ten = lookup(TENS(), w)) {
            if (last != Last::Nothing && last != Last::Scale && last != Last::Hundred)
                return std::nullopt;
            current += *ten;
            last = Last::Tens;
        } else if (const auto scale = lookup(SCALES(), w)) {
            if (*scale == 100) {
                // "hundred" multiplies a group of 1 to 99, or stands first for 100.
                if (last == Last::Nothing) current = 1;
                else if (last == Last::Hundred || last == Last::Scale || current < 1 || current > 99)
                    return std::nullopt;
                current *= 100;
                last = Last::Hundred;
            } else {
                if (last == Last::Scale) return std::nullopt;
                if (lastScale != 0 && *scale >= lastScale) return std::nullopt;
                const auto product = checkedMul(*scale, current == 0 ? 1 : current);
                if (!product) return std::nullopt;
                const auto sum = checkedAdd(total, *product);
                if (!sum) return std::nullopt;
                total = *sum;
                current = 0;
                lastScale = *scale;
                last = Last::Scale;
            }
        } else {
            return std::nullopt;
        }
    }
    return checkedAdd(total, current);
}

// A teen (11 to 19) or tens word opening the year-like form, else none.
std::optional<int> yearHead(std::string_view word) {
    if (const auto one = lookup(ONES(), word); one && *one >= 11) return *one;
    return lookup(TENS(), word);
}

}  // namespace

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero") return '0';
    static constexpr std::string_view kDigits[] = {"one", "two",   "three", "four", "five",
                                                   "six", "seven", "eight", "nine"};
    for (std::size_t i = 0; i < std::size(kDigits); ++i)
        if (word == kDigits[i]) return static_cast<char>('1' + i);
    return std::nullopt;
}

std::optional<int> number_word_value(std::string_view word) {
    if (const auto one = lookup(ONES(), word)) return one;
    return lookup(TENS(), word);
}

std::optional<__int128> scale_word_value(std::string_view word) { return lookup(SCALES(), word); }

std::optional<__int128> grammatical_words_to_number(const Words& words) {
    if (words.empty()) return std::nullopt;
    // The year-like form "<teen or tens> hundred <rest>" reads the rest with the general reading,
    // which may itself be year-like. Walk that chain with a loop (no recursion, whatever its
    // length), then resolve it from the innermost level outwards: a level whose rest reads gives
    // V × 100 + rest, otherwise it falls back to the additive reading of its own words.
    std::vector<std::pair<std::size_t, int>> levels;  // start index, head value
    std::size_t start = 0;
    std::optional<__int128> inner;
    for (;;) {
        const std::size_t n = words.size() - start;
        const auto head = n >= 2 && words[start + 1] == "hundred" ? yearHead(words[start])
                                                                  : std::nullopt;
        if (!head) {
            inner = additive(words, start);
            break;
        }
        if (n == 2) {
            inner = static_cast<__int128>(*head) * 100;
            break;
        }
        levels.emplace_back(start, *head);
        const std::size_t rest = start + 2;
        // The general reading of the rest: one word or the grammatical reading, else a digit
        // string.
        if (words.size() - rest >= 2) {
            bool allDigits = true;
            for (std::size_t i = rest; i < words.size() && allDigits; ++i)
                allDigits = single_digit_char(words[i]).has_value();
            if (allDigits) {
                inner = digitString(words, rest);
                    break;
            }
        }
        start = rest;
    }
    // `inner` is the general reading of the rest of the innermost level.
    while (!levels.empty()) {
        const auto [at, head] = levels.back();
        levels.pop_back();
        std::optional<__int128> value;
        if (inner) {
            if (const auto sum = checkedAdd(static_cast<__int128>(head) * 100, *inner)) value = sum;
        }
        if (!value && !inner) value = additive(words, at);
        inner = value;
    }
    return inner;
}

namespace {

/// Two or more words, each a single digit ("one two three").
bool isDigitRun(const Words& words) {
    if (words.size() < 2) return false;
    for (const auto w : words)
        if (!single_digit_char(w)) return false;
    return true;
}

}  // namespace

std::optional<__int128> words_to_number(std::string_view text) {
    std::string lowered;
    const Words words = cleanWords(text, lowered);
    if (words.empty()) return std::nullopt;
    if (isDigitRun(words)) return digitString(words);
    return grammatical_words_to_number(words);
}

std::optional<__int128> words_to_number_aviation(std::string_view text) {
    std::string lowered;
    const Words words = cleanWords(text, lowered);
    if (words.empty()) return std::nullopt;
    if (isDigitRun(words)) return digitString(words);
    for (const auto w : words)
        if (lookup(SCALES(), w)) return grammatical_words_to_number(words);
    std::string digits;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (const auto ten = lookup(TENS(), words[i])) {
            int value = *ten;
            if (i + 1 < words.size()) {
                if (const auto one = lookup(ONES(), words[i + 1]); one && *one >= 1 && *one <= 9) {
                    value += *one;
                    ++i;
                }
            }
            digits += writeDigits(value);
        } else if (const auto one = lookup(ONES(), words[i])) {
            digits += writeDigits(*one);
        } else {
            return grammatical_words_to_number(words);
        }
        ++groups;
    }
    if (groups < 2) return grammatical_words_to_number(words);
    return parseDigits(digits);
}

std::optional<std::string> parse_with_reading(std::string_view text, Reading reading) {
    static const WordGate opens{[](const FirstWord& w) { return number_start_or(w, {"minus", "negative"}); }};
    if (!opens.first(text)) return std::nullopt;
    const std::string_view trimmed = trim(text);
    const std::string lowered = platform::text::lowercased(trimmed);
    if (lowered == "zero") return std::string(trimmed);
    // Only "T" lowers to the "t" of "twelve", so a capitalised lone "Twelve" (a name) stays.
    if (lowered == "twelve" && trimmed[0] == 'T') return std::string(trimmed);
    return signedCardinalDigits(lowered, "minus ", "negative ", reading);
}

std::optional<std::string> parse(std::string_view span) {
    return parse_with_reading(span, words_to_number);
}

std::optional<std::string> parse_aviation(std::string_view span) {
    return parse_with_reading(span, words_to_number_aviation);
}

}  // namespace wordshaper::itn::en::cardinal

namespace wordshaper::itn::en::cardinal {

bool is_number_start_word(std::string_view word) {
    static const std::unordered_set<std::string_view> words = [] {
        std::unordered_set<std::string_view> set = {"a", "and", "o", "oh"};
        for (const auto& [w, value] : ONES()) set.insert(w);
        for (const auto& [w, value] : TENS()) set.insert(w);
        for (const auto& [w, value] : SCALES()) set.insert(w);
        return set;
    }();
    return words.contains(word);
}

bool may_start_with_number(std::string_view span, std::initializer_list<std::string_view> extra) {
    FirstWord first;
    readFirstWord(span, first);
    return number_start_or(first, extra);
}

bool number_start_or(const FirstWord& first, std::initializer_list<std::string_view> extra) {
    if (!first.known) return true;
    if (is_number_start_word(first.lowered)) return true;
    for (const auto w : extra)
        if (w == first.lowered) return true;
    return false;
}

}  // namespace wordshaper::itn::en::cardinal
