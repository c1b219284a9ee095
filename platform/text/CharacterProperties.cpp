/*
 * Answers Swift Character questions. Most properties decode only the first scalar and ask the
 * scalar property functions. The case predicates fall back to comparing the whole Character
 * canonically with its ICU upper- or lower-cased form. firstScalar is the shared entry point:
 * properties that need a single scalar check isOnly, and the rest check present.
 */
#include "platform/text/CharacterProperties.hpp"

#include <cmath>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

struct FirstScalar {
    char32_t value = 0;
    bool present = false;
    bool isOnly = false;
};

FirstScalar firstScalar(std::string_view character) {
    const auto decoded = decodeScalar(character, 0);
    // present is false when nothing decodes, which makes each predicate false. isOnly needs the
    // first scalar to cover every byte, so "e" + U+0301 is present but not only.
    return {decoded.scalar, decoded.length > 0, decoded.length > 0 && decoded.length == character.size()};
}

bool equalsUppercased(std::string_view character) {
    return canonicallyEqual(character, uppercased(character));
}
bool equalsLowercased(std::string_view character) {
    return canonicallyEqual(character, lowercased(character));
}

}  // namespace

bool isLetter(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && scalar::isAlphabetic(first.value);
}

bool isNumber(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && scalar::numericType(first.value).has_value();
}

std::optional<int64_t> wholeNumberValue(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.isOnly) return std::nullopt;
    const auto value = scalar::numericValue(first.value);
    // Fractional values such as 0.5 are refused. The 9.0e18 bound keeps the cast inside int64_t,
    // whose limit is about 9.22e18.
    if (!value || *value != std::trunc(*value) || std::fabs(*value) > 9.0e18) return std::nullopt;
    return static_cast<int64_t>(*value);
}

bool isWholeNumber(std::string_view character) {
    return wholeNumberValue(character).has_value();
}

std::optional<int64_t> hexDigitValue(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.isOnly) return std::nullopt;
    const char32_t c = first.value;
    if (c >= U'0' && c <= U'9') return c - U'0';
    if (c >= U'A' && c <= U'F') return c - U'A' + 10;
    if (c >= U'a' && c <= U'f') return c - U'a' + 10;
    // Fullwidth forms map like ASCII: U+FF23 gives 0xFF23 - 0xFF21 + 10 = 12.
    if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10;       // fullwidth digits
    if (c >= 0xFF21 && c <= 0xFF26) return c - 0xFF21 + 10;  // fullwidth A-F
    if (c >= 0xFF41 && c <= 0xFF46) return c - 0xFF41 + 10;  // fullwidth a-f
    return std::nullopt;
}

bool isHexDigit(std::string_view character) {
    return hexDigitValue(character).has_value();
}

bool isWhitespace(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && scalar::isWhitespace(first.value);
}

bool isNewline(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.present) return false;
    const char32_t c = first.value;
    // These are the same scalars as CharacterSet::newlines.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isPunctuation(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && isPunctuationCategory(scalar::generalCategory(first.value));
}

bool isSymbol(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && isSymbolCategory(scalar::generalCategory(first.value));
}

bool isMathSymbol(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && scalar::isMath(first.value);
}

bool isCurrencySymbol(std::string_view character) {
    const auto first = firstScalar(character);
    return first.present && scalar::generalCategory(first.value) == GeneralCategory::currencySymbol;
}

bool isCased(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.present) return false;
    // A multi-scalar Character is cased when case mapping changes it: "e" + U+0301 upper-cases to
    // "E" + U+0301, which differs, so it is cased.
    if (first.isOnly && scalar::isCased(first.value)) return true;
    return !equalsUppercased(character) || !equalsLowercased(character);
}

bool isUppercase(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.present) return false;
    if (first.isOnly && scalar::isUppercase(first.value)) return true;
    // The isCased check keeps uncased text such as "1" from counting as upper case just because
    // upper-casing leaves it unchanged.
    return equalsUppercased(character) && isCased(character);
}

bool isLowercase(std::string_view character) {
    const auto first = firstScalar(character);
    if (!first.present) return false;
    if (first.isOnly && scalar::isLowercase(first.value)) return true;
    return equalsLowercased(character) && isCased(character);
}

std::optional<uint8_t> asciiValue(std::string_view character) {
    // CR LF is one Character made of two bytes, so it is checked before the single-byte rule and
    // reports LF.
    if (character == "\r\n") return uint8_t{0x0A};
    if (character.size() != 1 || static_cast<unsigned char>(character[0]) >= 0x80) return std::nullopt;
    return static_cast<uint8_t>(character[0]);
}

bool isASCII(std::string_view character) {
    return asciiValue(character).has_value();
}

}  // namespace platform::text
