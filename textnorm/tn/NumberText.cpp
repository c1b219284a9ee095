/*
 * Implements the shared readers of written numbers: digit strings to signed 64-bit values, grouped
 * integers, decimals with a trailing scale word, and the character tests for amounts and numbers.
 * Each reader trims its span, rejects a stray character and gives none rather than a partial
 * value. The integer and decimal readers end in read_digits_i64, so every value they return lies
 * between 0 and the int64 maximum. decimal_to_words then speaks a DecimalText through a language's
 * NumberWords and its digit speller.
 */
#include "textnorm/tn/NumberText.hpp"

#include <limits>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

namespace {

// U+00A0 in UTF-8 is two bytes; the byte loops below step over both when they meet it.
constexpr std::string_view NO_BREAK_SPACE = "\xC2\xA0";

// Keeps the text's start as written and cuts only what follows the trimmed view's end: "12 " gives
// "12", and white space only gives empty.
std::string_view trimEnd(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return t;
    return text.substr(0, static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

}  // namespace

std::optional<std::int64_t> read_digits_i64(std::string_view digits) {
    std::uint64_t v = 0;
    // The cap is the int64 maximum, so the cast below never turns negative; "9223372036854775808"
    // gives none.
    if (!readUnsigned<std::uint64_t>(digits, v, std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

// Digits split by other characters are joined, so "1.234,5" reads 12345; with no digit, the empty
// string makes read_digits_i64 give none.
std::optional<std::int64_t> read_kept_digits_i64(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (isAsciiDigit(c)) digits.push_back(c);
    }
    return read_digits_i64(digits);
}

std::optional<SignedInteger> parse_grouped_integer(std::string_view text, std::string_view separators) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    SignedInteger out;
    if (t[0] == '-') {
        out.minus = true;
        t.remove_prefix(1);
    }
    // Separators group digits: one standing first or last belongs to the text around the number
    // (", 1.5" is a comma, then a decimal), so such a span is no integer.
    if (t.empty() || !isAsciiDigit(t.front()) || !isAsciiDigit(t.back())) return std::nullopt;
    std::string digits;
    // Any other byte ends the reading, except the two bytes of U+00A0, which the extra step skips
    // together; "1 234.567" with separators "." reads 1234567.
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (isAsciiDigit(c)) {
            digits.push_back(c);
        } else if (c != ' ' && separators.find(c) == std::string_view::npos) {
            if (t.substr(i, 2) != NO_BREAK_SPACE) return std::nullopt;
            ++i;
        }
        ++i;
    }
    const auto value = read_digits_i64(digits);
    if (!value) return std::nullopt;
    out.value = *value;
    return out;
}

std::optional<DecimalText> parse_decimal_text(std::string_view text, std::string_view separators,
                                              std::initializer_list<std::string_view> suffixes) {
    std::string_view number = trim(text);
    if (number.empty()) return std::nullopt;
    DecimalText out;
    // Only the first listed scale word that ends the text is taken, and only when some number
    // stays before it; "1,5 Mio" gives number "1,5" and suffix "Mio".
    for (std::string_view s : suffixes) {
        if (!number.ends_with(s)) continue;
        const std::string_view rest = trimEnd(number.substr(0, number.size() - s.size()));
        if (rest.empty()) continue;
        number = rest;
        out.suffix = s;
        break;
    }
    std::size_t split = std::string_view::npos;
    // Separators are tried by priority, not by position: with ",." the text "1.234,5" splits at
    // the ',', leaving "1.234" as the integer part.
    for (char sep : separators) {
        split = number.find(sep);
        if (split != std::string_view::npos) break;
    }
    if (split == std::string_view::npos) return std::nullopt;
    std::string_view integer = number.substr(0, split);
    out.fraction = number.substr(split + 1);
    // The minus is looked for on the integer part after the split; when that part is empty, as in
    // ".5", `integer` stays 0.
    if (!integer.empty() && integer[0] == '-') {
        out.minus = true;
        integer.remove_prefix(1);
    }
    if (out.fraction.empty() || !all_digits(out.fraction) || !all_digits(integer)) return std::nullopt;
    if (!integer.empty()) {
        const auto value = read_digits_i64(integer);
        if (!value) return std::nullopt;
        out.integer = *value;
    }
    return out;
}

std::string spell_digits_joined(const DigitWords& words, std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isAsciiDigit(c)) appendWord(out, words[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

bool only_amount_characters(std::string_view text) noexcept {
    for (char c : text) {
        if (!isAsciiDigit(c) && c != ' ' && c != ',' && c != '.') return false;
    }
    return true;
}

// A non-ASCII byte passes only as the start of U+00A0, and the extra step moves past its second
// byte.
bool only_number_characters(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAsciiDigit(c) || c == ' ' || c == ',' || c == '.') continue;
        if (text.substr(i, 2) != NO_BREAK_SPACE) return false;
        ++i;
    }
    return true;
}

std::string decimal_to_words(const DecimalText& d, const NumberWords& words, std::string_view point,
                             std::string (*spell)(std::string_view)) {
    // The minus word follows d.minus, not the integer's sign, since the integer is read unsigned:
    // "-0,5" still says minus before zero.
    std::string out = d.minus ? std::string(words.minus) + " " : "";
    out += signed_to_words(d.integer, words) + " " + std::string(point) + " " + spell(d.fraction);
    if (!d.suffix.empty()) out.append(" ").append(d.suffix);
    return out;
}

}  // namespace wordshaper::tn
