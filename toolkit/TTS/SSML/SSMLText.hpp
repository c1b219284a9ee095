#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// Small text rules shared by the SSML code and the say-as interpreter (internal).
namespace tessaphone::SSMLText {

/// Whether the scalar is a Unicode space separator (Zs) or the tabulation U+0009: the whitespace
/// the SSML code trims (line breaks are not whitespace here).
bool isSpaceOrTab(char32_t scalar);

/// The text without spaces (Zs) and tabs at either end.
std::string_view trimSpacesAndTabs(std::string_view text);

/// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within int64_t.
std::optional<int64_t> readInteger(std::string_view text);

/// Whether the character's (extended grapheme cluster's) first scalar has a Unicode numeric type.
bool isNumberCharacter(std::string_view character);

}  // namespace tessaphone::SSMLText
