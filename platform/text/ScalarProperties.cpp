/*
 * Answers questions about a single Unicode scalar by asking ICU. Binary properties all go through
 * one helper over u_hasBinaryProperty. General category and numeric type are translated from ICU's
 * enum values into the project's own enums, and the script comes back as ICU's short script code.
 * Case mappings and names use ICU's case-mapping and character-name calls. No function keeps state
 * between calls; the case mappings first encode the scalar with the Unicode.hpp helpers and pass
 * ICU's status to detail::checkIcu.
 */
#include "platform/text/ScalarProperties.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include "platform/text/IcuSupport.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

// Every binary property query reduces to this one ICU call; ICU's nonzero UBool result becomes
// true.
bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

}  // namespace

namespace scalar {

bool isAlphabetic(char32_t c) {
    return has(c, UCHAR_ALPHABETIC);
}
bool isWhitespace(char32_t c) {
    return has(c, UCHAR_WHITE_SPACE);
}
bool isUppercase(char32_t c) {
    return has(c, UCHAR_UPPERCASE);
}
bool isLowercase(char32_t c) {
    return has(c, UCHAR_LOWERCASE);
}
bool isCased(char32_t c) {
    return has(c, UCHAR_CASED);
}
bool isMath(char32_t c) {
    return has(c, UCHAR_MATH);
}
bool isEmoji(char32_t c) {
    return has(c, UCHAR_EMOJI);
}
bool isEmojiPresentation(char32_t c) {
    return has(c, UCHAR_EMOJI_PRESENTATION);
}
bool isEmojiModifier(char32_t c) {
    return has(c, UCHAR_EMOJI_MODIFIER);
}
bool isEmojiModifierBase(char32_t c) {
    return has(c, UCHAR_EMOJI_MODIFIER_BASE);
}
bool isExtendedPictographic(char32_t c) {
    return has(c, UCHAR_EXTENDED_PICTOGRAPHIC);
}
bool isDiacritic(char32_t c) {
    return has(c, UCHAR_DIACRITIC);
}
bool isVariationSelector(char32_t c) {
    return has(c, UCHAR_VARIATION_SELECTOR);
}
bool isDefaultIgnorableCodePoint(char32_t c) {
    return has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}
bool isJoinControl(char32_t c) {
    return has(c, UCHAR_JOIN_CONTROL);
}

// The 29 listed ICU categories map one to one onto GeneralCategory; anything else, including ICU's
// U_UNASSIGNED, falls to the default and reads as unassigned.
GeneralCategory generalCategory(char32_t c) {
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)))) {
        case U_UPPERCASE_LETTER:
            return GeneralCategory::uppercaseLetter;
        case U_LOWERCASE_LETTER:
            return GeneralCategory::lowercaseLetter;
        case U_TITLECASE_LETTER:
            return GeneralCategory::titlecaseLetter;
        case U_MODIFIER_LETTER:
            return GeneralCategory::modifierLetter;
        case U_OTHER_LETTER:
            return GeneralCategory::otherLetter;
        case U_NON_SPACING_MARK:
            return GeneralCategory::nonspacingMark;
        case U_COMBINING_SPACING_MARK:
            return GeneralCategory::spacingMark;
        case U_ENCLOSING_MARK:
            return GeneralCategory::enclosingMark;
        case U_DECIMAL_DIGIT_NUMBER:
            return GeneralCategory::decimalNumber;
        case U_LETTER_NUMBER:
            return GeneralCategory::letterNumber;
        case U_OTHER_NUMBER:
            return GeneralCategory::otherNumber;
        case U_CONNECTOR_PUNCTUATION:
            return GeneralCategory::connectorPunctuation;
        case U_DASH_PUNCTUATION:
            return GeneralCategory::dashPunctuation;
        case U_START_PUNCTUATION:
            return GeneralCategory::openPunctuation;
        case U_END_PUNCTUATION:
            return GeneralCategory::closePunctuation;
        case U_INITIAL_PUNCTUATION:
            return GeneralCategory::initialPunctuation;
        case U_FINAL_PUNCTUATION:
            return GeneralCategory::finalPunctuation;
        case U_OTHER_PUNCTUATION:
            return GeneralCategory::otherPunctuation;
        case U_MATH_SYMBOL:
            return GeneralCategory::mathSymbol;
        case U_CURRENCY_SYMBOL:
            return GeneralCategory::currencySymbol;
        case U_MODIFIER_SYMBOL:
            return GeneralCategory::modifierSymbol;
        case U_OTHER_SYMBOL:
            return GeneralCategory::otherSymbol;
        case U_SPACE_SEPARATOR:
            return GeneralCategory::spaceSeparator;
        case U_LINE_SEPARATOR:
            return GeneralCategory::lineSeparator;
        case U_PARAGRAPH_SEPARATOR:
            return GeneralCategory::paragraphSeparator;
        case U_CONTROL_CHAR:
            return GeneralCategory::control;
        case U_FORMAT_CHAR:
            return GeneralCategory::format;
        case U_SURROGATE:
            return GeneralCategory::surrogate;
        case U_PRIVATE_USE_CHAR:
            return GeneralCategory::privateUse;
        default:
            return GeneralCategory::unassigned;
    }
}

// ICU's U_NT_NONE and any value not listed become nothing, so a scalar such as "A" has no numeric
// type rather than a placeholder one.
std::optional<NumericType> numericType(char32_t c) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE)) {
        case U_NT_DECIMAL:
            return NumericType::decimal;
        case U_NT_DIGIT:
            return NumericType::digit;
        case U_NT_NUMERIC:
            return NumericType::numeric;
        default:
            return std::nullopt;
    }
}

// ICU returns the exact sentinel U_NO_NUMERIC_VALUE for scalars without a value, so the ==
// comparison is exact: "7" gives 7.0 and "A" gives nothing.
std::optional<double> numericValue(char32_t c) {
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    return value;
}

// The returned view points either at ICU's own short-name string or at a string literal, so it
// stays valid after the call. A failed lookup or a null name reads as "Zzzz".
std::string_view script(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &status);
    const char* shortName = U_SUCCESS(status) ? uscript_getShortName(code) : nullptr;
    return shortName ? std::string_view(shortName) : std::string_view("Zzzz");
}

// Encodes the scalar as UTF-8 (an invalid value becomes U+FFFD through appendUtf8), then lets
// ICU's full lowercase mapping for the root locale ("") append to result through a byte sink. ICU
// sees only this one scalar, so context rules such as final sigma have no neighbours to look at.
std::string lowercaseMapping(char32_t c) {
    const std::string text = fromScalar(c);
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, detail::stringPiece(text), sink, nullptr, status);
    detail::checkIcu(status, "CaseMap::utf8ToLower");
    return result;
}

// Works the same way as lowercaseMapping, so a full mapping may change the length: "ß" (two bytes)
// becomes "SS".
std::string uppercaseMapping(char32_t c) {
    const std::string text = fromScalar(c);
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, detail::stringPiece(text), sink, nullptr, status);
    detail::checkIcu(status, "CaseMap::utf8ToUpper");
    return result;
}

// Uses the UTF-16 title-casing call. Whole-string mode makes the one scalar a single title unit,
// and no-break-adjustment titlecases that scalar as it is instead of moving on to a later cased
// letter. The 8-unit buffer holds the result; a longer one would leave an overflow status for
// checkIcu.
std::string titlecaseMapping(char32_t c) {
    const std::u16string text = toUtf16(fromScalar(c));
    char16_t buffer[8];
    UErrorCode status = U_ZERO_ERROR;
    // The whole (one-scalar) text is one title unit, so no break iterator is needed.
    const int32_t length =
        icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr,
                              text.data(), static_cast<int32_t>(text.size()), buffer, 8, nullptr, status);
    detail::checkIcu(status, "CaseMap::toTitle");
    return fromUtf16(std::u16string_view(buffer, static_cast<std::size_t>(length)));
}

// u_charName writes the modern Unicode name into the 128-byte buffer and returns its length. A
// failure status or a zero length, as for scalars without a name, gives an empty string.
std::string name(char32_t c) {
    char buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace scalar

}  // namespace platform::text
