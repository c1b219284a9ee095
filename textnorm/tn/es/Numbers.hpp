#pragma once

// The Spanish number reader of the written-to-spoken taggers: lower-case ASCII words, single
// spaces, long scale (millon 10^6, billon 10^12, trillon 10^18), no apocope. A count from 1000 to
// 999,999 of the millon and billon rows is read with its own "mil" form (10^9 "mil millones"), so
// every signed 64-bit value is spelled.

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::es {

/// The words of 1 to 999; empty text for 0 and above 999.
std::string chunk_to_words(std::uint32_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("cero", "menos ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<ES_DIGITS>;

}  // namespace wordshaper::tn::es
