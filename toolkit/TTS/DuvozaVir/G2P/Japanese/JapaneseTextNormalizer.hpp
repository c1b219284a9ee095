#pragma once

#include <string>
#include <string_view>

namespace tessaphone {

namespace JapaneseCutlet {

/// Half-width katakana and punctuation runs to their NFKC full-width forms, and a full-width tilde
/// before a digit to a wave dash; nothing else changes.
std::string foldingHalfWidthForms(std::string_view text);
/// Wave dash or tilde before a digit to "から", small phonetic-extension katakana to full size,
/// NFKC, then every run of ASCII digits to a space and its reading.
std::string normalize(std::string_view text);
/// Exactly one scalar whose numeric type is decimal.
bool isDecimalDigit(std::string_view character);

}  // namespace JapaneseCutlet

/// Japanese readings of digit strings.
namespace JapaneseNumberReader {
/// The reading, without spaces; more than 9 digits are read one by one; "," is ignored.
std::string hiragana(std::string_view digits);
}

}  // namespace tessaphone
