#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace wordshaper::itn::hi::cardinal {

/// The Hindi number reader and cardinal rewriter. Words are compared as exact byte strings, with
/// nukta letters in their decomposed form (base letter + U+093C), as the sentence driver folds
/// them. Values are 64-bit; every reader answers none where the arithmetic would overflow.

/// The longest run of number words any Hindi rewriter reads as one number.
inline constexpr std::size_t MAX_NUMBER_WORDS = 15;

/// The value (0..99) of one number word, else none.
std::optional<std::int64_t> word_to_value(std::string_view word) noexcept;
/// The value of one scale word ("सौ" .. "अरब"), else none.
std::optional<std::int64_t> scale_value(std::string_view word) noexcept;
/// Whether the word is one of the seven quarter and half modifiers.
bool is_modifier(std::string_view word) noexcept;
/// Whether the word is a number word or a scale word (modifiers are not).
bool is_hi_number_word(std::string_view word) noexcept;
/// Whether the word is a number word, a scale word or a modifier.
bool is_number_like(std::string_view word) noexcept;

/// The value of a run of number and scale words without modifiers; none for an empty run, an
/// unknown word, plain number words without a scale word, or a value beyond 64 bits.
std::optional<std::int64_t> parse_compound_number(std::span<const std::string_view> words) noexcept;
/// The smallest scale value among the scale words; 1 when there is none.
std::int64_t find_lowest_scale(std::span<const std::string_view> words) noexcept;
/// The value of a run of words that may begin with a modifier; none for an empty run.
std::optional<std::int64_t> words_to_number(std::span<const std::string_view> words) noexcept;

/// The value in Devanagari digits, "-" before a negative value (its magnitude is written whole).
std::string to_devanagari(std::int64_t n);
/// The text with every ASCII digit replaced by the Devanagari digit of the same value.
std::string to_devanagari_str(std::string_view text);
/// The Devanagari digit of d (0..9).
std::string to_devanagari_digit(std::uint8_t d);
/// The word split into a core and at most one trailing ASCII punctuation mark of ",.;:!?".
std::pair<std::string_view, std::string_view> strip_trailing_punct(std::string_view word) noexcept;

/// The Hindi spoken-to-written rewriter of the class cardinal: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

}  // namespace wordshaper::itn::hi::cardinal
