#pragma once

// The English number reader of the written-to-spoken taggers: lower-case words, single spaces,
// short scale, no hyphens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en {

using u128 = unsigned __int128;

/// The largest value number_to_words_and reads: 1,999,999,999,999,999,999,999.
inline constexpr u128 NUMBER_TO_WORDS_AND_MAX =
    static_cast<u128>(1999999999999999999ULL) * 1000U + 999U;

/// The words of 0 to 1999 (0 gives empty text; so does any larger value).
std::string chunk_to_words(std::uint32_t n);
/// The words of any signed 64-bit value ("minus" before a negative one).
std::string number_to_words(std::int64_t n);
/// The British reading with "and" in the last group; none above NUMBER_TO_WORDS_AND_MAX.
std::optional<std::string> number_to_words_and(u128 n);
/// The digit words of the ASCII digits of the text, joined by single spaces.
std::string spell_digits_text(std::string_view text);

/// The ordinal of a number's words ("twenty one" to "twenty first").
std::string cardinal_to_ordinal(std::string_view words);
/// cardinal_to_ordinal(number_to_words(n)).
std::string number_to_ordinal_words(std::int64_t n);

/// Reads an integer with an optional leading '+' or '-' as a signed 64-bit value.
std::optional<std::int64_t> read_signed_i64(std::string_view text);

}  // namespace wordshaper::tn::en
