#pragma once

// The Hindi number reader of the written-to-spoken taggers: romanised words, single spaces,
// Indian grouping (sau, hazaar, lakh, crore, arab, kharab). Spells every unsigned 64-bit value.

#include <cstdint>
#include <string>
#include <string_view>

namespace wordshaper::tn::hi {

/// The word of 0 to 99 ("shunya" for 0); empty text above 99.
std::string_view word_below_hundred(std::uint64_t n);
/// The count in front of a scale word: its own word below 100, else read in hundreds.
std::string small_number_to_words(std::uint64_t n);
/// The words of a positive value; empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// The words of any signed 64-bit value ("shunya", "rhin ...").
std::string number_to_words(std::int64_t n);
/// The digit words of the ASCII digits of the text, joined by single spaces.
std::string spell_digits_text(std::string_view text);

}  // namespace wordshaper::tn::hi
