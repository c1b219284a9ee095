#pragma once

// The German number reader of the written-to-spoken taggers: lower-case ASCII words ("ue", "oe",
// "ss" for umlauts and sharp s), compounds below one thousand, single spaces between the groups.
// Every signed 64-bit value is spelled (groups up to "trillion", 10^18).

#include <cstdint>
#include <string>
#include <string_view>

namespace wordshaper::tn::de {

/// The words of 0 to 99 ("null" for 0); empty text above 99.
std::string two_digit_to_words(std::uint32_t n);
/// The words of 1 to 999 as one compound; empty text for 0 and above 999.
std::string chunk_to_words(std::uint32_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// The words of any signed 64-bit value ("null", "minus ...").
std::string number_to_words(std::int64_t n);
/// The digit words of the ASCII digits of the text, joined by single spaces.
std::string spell_digits_text(std::string_view text);

}  // namespace wordshaper::tn::de
