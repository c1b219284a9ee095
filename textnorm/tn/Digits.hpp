#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Digit words and the small pure helpers the written-to-spoken taggers share.
namespace wordshaper::tn {

/// The words of the digits 0-9 in each language (plain ASCII; Hindi, Japanese and Chinese
/// romanised).
using DigitWords = std::array<std::string_view, 10>;
extern const DigitWords EN_DIGITS, DE_DIGITS, ES_DIGITS, FR_DIGITS, HI_DIGITS, JA_DIGITS, ZH_DIGITS;

/// The word of each ASCII digit of the text, in order; every other character is skipped.
std::vector<std::string_view> spellDigitsWith(const DigitWords& words, std::string_view text);

/// True when every character is an ASCII digit (the empty text passes).
bool all_digits(std::string_view text);
/// The text without its trailing "!", ",", "." and "?".
std::string_view trim_trailing_marks(std::string_view text);
/// The text without its leading "," and spaces.
std::string_view trim_leading_separators(std::string_view text);
/// The text without any ",".
std::string remove_thousands_separators(std::string_view text);
/// Each part trimmed of White_Space at both ends (numeric date parts).
std::vector<std::string_view> trim_parts(const std::vector<std::string_view>& parts);
/// A house number part: "oh" becomes "zero", anything else stays.
std::string_view house_number_part(std::string_view part);
/// Clock parts read as unsigned 32-bit numbers after trimming; nothing when any part is empty,
/// holds another character than an ASCII digit, or is above 4294967295.
std::optional<std::vector<std::uint32_t>> clock_parts(const std::vector<std::string_view>& parts);
/// The text with A-Z lower-cased (and nothing else changed).
std::string ascii_lowercased(std::string_view text);

}  // namespace wordshaper::tn

namespace wordshaper::tn::en::electronic {
/// The English word of an ASCII digit; the empty word for any other character.
std::string_view digit_word(char c);
/// An IPv4 octet spoken digit by digit: each character through digit_word, joined by spaces.
std::string octet_words(std::string_view octet);
}  // namespace wordshaper::tn::en::electronic
