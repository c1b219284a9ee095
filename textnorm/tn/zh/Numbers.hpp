#pragma once

// The Chinese number reader of the written-to-spoken taggers: pinyin without tones, single spaces,
// myriad groups (wan, yi, zhao, jing), "ling" for the zeros inside a number. Spells every unsigned
// 64-bit value.

#include <cstdint>
#include <string>
#include <string_view>

#include "textnorm/tn/NumberText.hpp"

namespace wordshaper::tn::zh {

/// The words of one four-digit group, 1 to 9999; empty text for 0 and above 9999.
std::string wan_group_to_words(std::uint32_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// Zero, the minus sign and the speller of positive values (Cardinal.cpp).
extern const NumberWords NUMBER_WORDS;
/// The words of any signed 64-bit value ("ling", "fu ...").
inline constexpr auto number_to_words = numberToWords<NUMBER_WORDS>;
/// The digit words of the ASCII digits of the text, joined by single spaces.
inline constexpr auto spell_digits_text = spellDigitsText<ZH_DIGITS>;

}  // namespace wordshaper::tn::zh
