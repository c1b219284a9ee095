#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Character-level helpers of the VantryTTS front end. A character here is a scalar together
/// with the combining marks (and joiners, variation selectors) that follow it, which is what a
/// grapheme cluster is for the words and phoneme strings this front end handles.
namespace tessaphone::VantryTtsText {

/// Byte length of the character that starts at `offset`.
std::size_t characterLength(std::string_view text, std::size_t offset);
/// The characters of the text, in order.
std::vector<std::string_view> characters(std::string_view text);
/// The last character of the text (empty for empty text).
std::string_view lastCharacter(std::string_view text);
/// The text without its last character.
std::string_view dropLastCharacter(std::string_view text);
/// Whether the character's first scalar has the Alphabetic property.
bool isLetter(std::string_view character);
/// Upper case: a single scalar with the Uppercase property, or unchanged by upper-casing and
/// changed by lower-casing. `isLower` likewise with the roles swapped.
bool isUpper(std::string_view character);
bool isLower(std::string_view character);
/// Whether the first scalar is in the Unicode letter or mark categories.
bool beginsWithLetter(std::string_view text);
std::string lower(std::string_view text);
std::string upper(std::string_view text);
/// Every U+2019 replaced by an apostrophe.
std::string apostrophes(std::string_view text);

}  // namespace tessaphone::VantryTtsText
