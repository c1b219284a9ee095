#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// Swift `Character` properties, taking one Character as UTF-8 text (one extended grapheme
/// cluster, e.g. an element of `characters(text)`).
///
/// The rules are Swift's own:
///   - most properties look only at the Character's first scalar: `isLetter` (Alphabetic),
///     `isNumber` (has a Numeric_Type), `isWhitespace` (White_Space), `isPunctuation` (P*),
///     `isSymbol` (S*), `isMathSymbol` (the Math property, not only Sm), `isCurrencySymbol` (Sc),
///     `isNewline` (U+000A..U+000D, U+0085, U+2028, U+2029), so "e" + U+0301 is a letter;
///   - `wholeNumberValue`/`isWholeNumber` and `hexDigitValue`/`isHexDigit` need a single scalar
///     (hex digits are 0-9, A-F, a-f and their fullwidth forms);
///   - `asciiValue`/`isASCII` need a single ASCII scalar, except "\r\n", which is ASCII with the
///     value 0x0A (LF);
///   - `isUppercase`/`isLowercase`/`isCased`: a single scalar with the Uppercase/Lowercase/Cased
///     property, or else the Character compared (canonically) with its upper-/lower-cased form.
/// The functions do not check that the text is a single Character; for empty text every
/// predicate is false and every value is nothing.
namespace platform::text {

bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
bool isWholeNumber(std::string_view character);
std::optional<int64_t> wholeNumberValue(std::string_view character);
bool isHexDigit(std::string_view character);
std::optional<int64_t> hexDigitValue(std::string_view character);
bool isWhitespace(std::string_view character);
bool isNewline(std::string_view character);
bool isPunctuation(std::string_view character);
bool isSymbol(std::string_view character);
bool isMathSymbol(std::string_view character);
bool isCurrencySymbol(std::string_view character);
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
bool isCased(std::string_view character);
bool isASCII(std::string_view character);
std::optional<uint8_t> asciiValue(std::string_view character);

}  // namespace platform::text
