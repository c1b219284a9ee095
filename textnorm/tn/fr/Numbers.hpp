#pragma once

// The French number reader of the written-to-spoken taggers: lower-case ASCII words without
// accents, hyphens inside the tens, long scale up to "trillion" (10^18). Spells every unsigned
// 64-bit value.

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::fr {

/// The words of 1 to 1999; "cents" for a round hundred when `plural_hundreds`; empty text for 0
/// and above 1999.
std::string chunk_to_words(std::uint32_t n, bool plural_hundreds);
/// The words of a positive value ("un" for 1); empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("zero", "moins ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<FR_DIGITS>;

}  // namespace wordshaper::tn::fr
