#pragma once

// The French number reader of the written-to-spoken taggers: lower-case ASCII words without
// accents, hyphens inside the tens, long scale up to "trillion" (10^18). Spells every unsigned
// 64-bit value.

#include <cstdint>
#include <string>
#include <string_view>

namespace wordshaper::tn::fr {

/// The words of 1 to 1999; "cents" for a round hundred when `plural_hundreds`; empty text for 0
/// and above 1999.
std::string chunk_to_words(std::uint32_t n, bool plural_hundreds);
/// The words of a positive value ("un" for 1); empty text for 0.
std::string unsigned_to_words(std::uint64_t n);
/// The words of any signed 64-bit value ("zero", "moins ...").
std::string number_to_words(std::int64_t n);
/// The digit words of the ASCII digits of the text, joined by single spaces.
std::string spell_digits_text(std::string_view text);

}  // namespace wordshaper::tn::fr
