#pragma once

// Reading written numbers for the number taggers of German, Spanish, French, Hindi, Japanese and
// Chinese: integers with group separators, decimals with an optional scale word after them, and
// the helpers their readers share.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Tagger.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

/// Reads ASCII digits as a non-negative signed 64-bit value; none when empty, another character
/// or too large.
std::optional<std::int64_t> read_digits_i64(std::string_view digits);
/// The ASCII digits of the text read as a signed 64-bit value (other characters dropped); none
/// when there is no digit or the value does not fit.
std::optional<std::int64_t> read_kept_digits_i64(std::string_view text);

/// The magnitude of a signed 64-bit value (the most negative one included).
inline std::uint64_t magnitude(std::int64_t v) noexcept {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

/// A written integer: an optional leading '-', then ASCII digits and the group separators that
/// `separators` allows (a ' ' and U+00A0 always pass), beginning and ending with a digit; the
/// separators' places in between do not matter.
struct SignedInteger {
    bool minus = false;
    std::int64_t value = 0;
};
std::optional<SignedInteger> parse_grouped_integer(std::string_view text, std::string_view separators);

/// A decimal number: `minus`, the integer part (0 when it had no digits), the fraction digits and
/// the scale word found after the number (empty when none).
struct DecimalText {
    bool minus = false;
    std::int64_t integer = 0;
    std::string_view fraction;
    std::string_view suffix;
};
/// Reads `text` (trimmed) as [-]digits<sep>digits with an optional scale word of `suffixes` (tried
/// in order, exact) after it. `separators` lists the separator characters by priority: the first
/// one the number text holds splits it at its first occurrence. Without a separator: none.
std::optional<DecimalText> parse_decimal_text(std::string_view text, std::string_view separators,
                                              std::initializer_list<std::string_view> suffixes);

/// The digit words of the ASCII digits of the text, joined by single spaces.
std::string spell_digits_joined(const DigitWords& words, std::string_view text);

/// A scale of a number reader: its value and its words after a count of one and after any other
/// count ("million", "millionen").
struct ScaleWords {
    std::uint64_t value;
    std::string_view one;
    std::string_view other;
};

/// Appends the words of the scale rows (largest first) that `n` reaches and leaves the rest below
/// them in `n`: a count of one as `one` and the row's `one` word, any other count through
/// `appendCount(out, count)` and the row's `other` word. Every count must fit 32 bits.
template <std::size_t Rows, class AppendCount>
[[gnu::always_inline]] inline void appendScaleWords(std::string& out, std::uint64_t& n,
                                                    const std::array<ScaleWords, Rows>& scales,
                                                    std::string_view one, AppendCount appendCount) {
    for (const ScaleWords& s : scales) {
        if (n < s.value) continue;
        const auto c = static_cast<std::uint32_t>(n / s.value);
        if (c == 1) {
            appendWord(out, one);
            appendWord(out, s.one);
        } else {
            appendCount(out, c);
            appendWord(out, s.other);
        }
        n %= s.value;
    }
}

/// What a language's number reader adds around its speller of positive values: the word for zero,
/// the word for the minus sign, and the values it speaks at all (none: every value).
struct NumberWords {
    std::string_view zero;
    std::string_view minus;
    std::string (*positive)(std::uint64_t);  ///< the words of a value above zero
    bool (*in_range)(std::int64_t) = nullptr;
};

/// The words of any signed 64-bit value: `zero`, or `minus` and the words of its magnitude.
/// Inlined into each caller, so that a language's own `NumberWords` calls its speller directly.
[[gnu::always_inline]] inline std::string signed_to_words(std::int64_t n, const NumberWords& words) {
    if (n == 0) return std::string(words.zero);
    if (n < 0) return std::string(words.minus) + " " + words.positive(magnitude(n));
    return words.positive(static_cast<std::uint64_t>(n));
}

/// A language's reader of any signed 64-bit value over its `NumberWords`, its speller called
/// directly.
template <const NumberWords& Words>
std::string numberToWords(std::int64_t n) {
    return signed_to_words(n, Words);
}

/// A language's speller of the ASCII digits of a text, its digit words joined by single spaces.
template <const DigitWords& Digits>
std::string spellDigitsText(std::string_view text) {
    return spell_digits_joined(Digits, text);
}

/// The cardinal tagger's reading of a written integer (`parse_grouped_integer` with
/// `separators`): its value's words, after `minus` when it is written with a '-'; none when it
/// is no integer or its value is out of the reader's range.
[[gnu::always_inline]] inline std::optional<std::string> written_integer_to_words(std::string_view text,
                                                                                  std::string_view separators,
                                                                                  const NumberWords& words) {
    const auto n = parse_grouped_integer(text, separators);
    if (!n || (words.in_range != nullptr && !words.in_range(n->value))) return std::nullopt;
    std::string spoken = signed_to_words(n->value, words);
    return n->minus ? std::string(words.minus) + " " + spoken : spoken;
}

/// The decimal tagger's words of a decimal `parse_decimal_text` read: "[minus] <integer> <point>
/// <fraction digits> [scale word]", the integer spoken over `words` and the fraction by `spell`.
std::string decimal_to_words(const DecimalText& d, const NumberWords& words, std::string_view point,
                             std::string (*spell)(std::string_view));

/// The cardinal tagger of a language: `written_integer_to_words` with the language's group
/// separators and number words.
template <const NumberWords& Words, const std::string_view& Separators>
std::optional<std::string> cardinalTagger(std::string_view text) {
    return written_integer_to_words(text, Separators, Words);
}

/// Whether the text holds amount characters only (ASCII digits, ' ', ',' and '.').
bool only_amount_characters(std::string_view text) noexcept;
/// Whether a written number (its sign already taken off) holds only ASCII digits, ',', '.', U+0020
/// and U+00A0.
bool only_number_characters(std::string_view text) noexcept;

}  // namespace wordshaper::tn
