#pragma once

// The Hindi number reader of the written-to-spoken taggers: romanised words, single spaces,
// Indian grouping (sau, hazaar, lakh, crore, arab, kharab). Spells every unsigned 64-bit value.

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::hi {

/// The word of 0 to 99 ("shunya" for 0); empty text above 99.
std::string_view word_below_hundred(std::uint64_t n);
/// The count in front of a scale word: its own word below 100, else read in hundreds.
std::string small_number_to_words(std::uint64_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("shunya", "rhin ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<HI_DIGITS>;

}  // namespace wordshaper::tn::hi
