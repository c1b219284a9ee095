#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/GeneralCategory.hpp"
#include "platform/text/NumericType.hpp"

/// Swift `Unicode.Scalar.Properties`: Unicode character properties of one scalar, from ICU's
/// data (Unicode 15). Functions are in `platform::text::scalar` so that they do not mix with the
/// Character properties of CharacterProperties.hpp, which take a whole Character and follow
/// Swift's Character rules: `scalar::isUppercase(U'A')` versus `isUppercase("A")`.
///
/// Script: `scalar::script(c)` returns the ISO 15924 four-letter code of the Script property
/// ("Latn", "Grek", "Cyrl", "Arab", "Hani", "Hira", ...; "Zyyy" for Common, "Zinh" for
/// Inherited, "Zzzz" for Unknown), which names every script without a project-specific enum.
namespace platform::text::scalar {

/// Unicode `Alphabetic` (Swift `isAlphabetic`).
bool isAlphabetic(char32_t c);
/// Unicode `White_Space` (Swift `isWhitespace`).
bool isWhitespace(char32_t c);
/// Unicode `Uppercase`, `Lowercase`, `Cased` (Swift `isUppercase`, `isLowercase`, `isCased`).
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);
bool isCased(char32_t c);
/// Unicode `Math` (Swift `isMath`), which includes Sm and more (e.g. "^", Greek math letters).
bool isMath(char32_t c);
/// Unicode `Emoji` (true also for "0"-"9", "#", "*"), `Emoji_Presentation`, `Emoji_Modifier`,
/// `Emoji_Modifier_Base`, `Extended_Pictographic`.
bool isEmoji(char32_t c);
bool isEmojiPresentation(char32_t c);
bool isEmojiModifier(char32_t c);
bool isEmojiModifierBase(char32_t c);
bool isExtendedPictographic(char32_t c);
/// Unicode `Diacritic`, `Variation_Selector`, `Default_Ignorable_Code_Point`, `Join_Control`.
bool isDiacritic(char32_t c);
bool isVariationSelector(char32_t c);
bool isDefaultIgnorableCodePoint(char32_t c);
bool isJoinControl(char32_t c);

/// General_Category (Swift `generalCategory`).
GeneralCategory generalCategory(char32_t c);

/// Numeric_Type (Swift `numericType`); nothing for scalars without a numeric value.
std::optional<NumericType> numericType(char32_t c);
/// Numeric_Value (Swift `numericValue`): 7 for "7", 0.5 for "½", 5 for "五"; nothing when none.
std::optional<double> numericValue(char32_t c);

/// ISO 15924 code of the Script property (see above).
std::string_view script(char32_t c);

/// Full case mappings of the scalar alone (Swift `lowercaseMapping`, `uppercaseMapping`,
/// `titlecaseMapping`): "ß" upper-cases to "SS". No context (a lone "Σ" lower-cases to "σ").
std::string lowercaseMapping(char32_t c);
std::string uppercaseMapping(char32_t c);
std::string titlecaseMapping(char32_t c);

/// The Unicode name ("LATIN SMALL LETTER E WITH ACUTE"); empty when the scalar has none.
std::string name(char32_t c);

}  // namespace platform::text::scalar
