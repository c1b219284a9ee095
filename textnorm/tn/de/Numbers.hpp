#pragma once

// The German number reader of the written-to-spoken taggers: lower-case ASCII words ("ue", "oe",
// "ss" for umlauts and sharp s), compounds below one thousand, single spaces between the groups.
// Every signed 64-bit value is spelled (groups up to "trillion", 10^18).

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::de {

/// The words of 0 to 99 ("null" for 0); empty text above 99.
std::string two_digit_to_words(std::uint32_t n);
/// The words of 1 to 999 as one compound; empty text for 0 and above 999.
std::string chunk_to_words(std::uint32_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("null", "minus ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<DE_DIGITS>;

}  // namespace wordshaper::tn::de
