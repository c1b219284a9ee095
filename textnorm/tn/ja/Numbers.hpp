#pragma once

// The Japanese number reader of the written-to-spoken taggers: romaji words, single spaces, myriad
// groups (man 10^4, oku 10^8, "man oku" 10^12). Magnitudes of 10^16 and more have no group words:
// the reader spells their digits one by one, and the Japanese taggers give none for them.

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::ja {

/// Magnitudes from here on are read digit by digit.
inline constexpr std::uint64_t GROUPED_LIMIT = 10000000000000000ULL;

/// The words of 1 to 9999; empty text for 0 and above 9999.
std::string chunk_to_words(std::uint32_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("zero", "mainasu ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// Whether the taggers read the value: its magnitude is below GROUPED_LIMIT.
bool in_reading_range(std::int64_t n) noexcept;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<JA_DIGITS>;

}  // namespace wordshaper::tn::ja
