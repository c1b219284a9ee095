/*
 * Checks per-scalar Unicode property lookups in the scalar namespace: general category, binary
 * properties, numeric type and value, script code, full case mappings and names. It also checks
 * the helpers that group general categories into families. Each table pairs a scalar value with
 * its expected answer, and failures print the scalar in hex.
 */
#include <gtest/gtest.h>

#include "platform/text/ScalarProperties.hpp"

namespace platform::text {
namespace {

TEST(ScalarPropertiesTest, GeneralCategories) {
    // One scalar for each general category, including a surrogate, a private-use and an unassigned
    // value, so the lookup must answer for every kind of code point, not only assigned characters.
    const std::pair<char32_t, GeneralCategory> cases[] = {
        {U'A', GeneralCategory::uppercaseLetter},
        {U'a', GeneralCategory::lowercaseLetter},
        {0x01C5, GeneralCategory::titlecaseLetter},
        {0x02B0, GeneralCategory::modifierLetter},
        {0x4E94, GeneralCategory::otherLetter},
        {0x0301, GeneralCategory::nonspacingMark},
        {0x093F, GeneralCategory::spacingMark},
        {0x20E3, GeneralCategory::enclosingMark},
        {U'7', GeneralCategory::decimalNumber},
        {0x216B, GeneralCategory::letterNumber},
        {0x00BD, GeneralCategory::otherNumber},
        {U'_', GeneralCategory::connectorPunctuation},
        {U'-', GeneralCategory::dashPunctuation},
        {U'(', GeneralCategory::openPunctuation},
        {U')', GeneralCategory::closePunctuation},
        {0x00AB, GeneralCategory::initialPunctuation},
        {0x00BB, GeneralCategory::finalPunctuation},
        {U'!', GeneralCategory::otherPunctuation},
        {U'+', GeneralCategory::mathSymbol},
        {U'$', GeneralCategory::currencySymbol},
        {U'^', GeneralCategory::modifierSymbol},
        {0x1F600, GeneralCategory::otherSymbol},
        {U' ', GeneralCategory::spaceSeparator},
        {0x2028, GeneralCategory::lineSeparator},
        {0x2029, GeneralCategory::paragraphSeparator},
        {U'\n', GeneralCategory::control},
        {0x200D, GeneralCategory::format},
        {0xD800, GeneralCategory::surrogate},
        {0xE000, GeneralCategory::privateUse},
        {0x0378, GeneralCategory::unassigned},
    };
    for (auto [scalar, category] : cases) {
        EXPECT_EQ(scalar::generalCategory(scalar), category) << std::hex << static_cast<uint32_t>(scalar);
    }
    // The grouping helpers cover whole category families: initial punctuation is punctuation,
    // while a math symbol is not.
    EXPECT_TRUE(isPunctuationCategory(GeneralCategory::initialPunctuation));
    EXPECT_FALSE(isPunctuationCategory(GeneralCategory::mathSymbol));
    EXPECT_TRUE(isSymbolCategory(GeneralCategory::otherSymbol));
    EXPECT_TRUE(isLetterCategory(GeneralCategory::otherLetter));
    EXPECT_FALSE(isLetterCategory(GeneralCategory::nonspacingMark));
}

TEST(ScalarPropertiesTest, BinaryProperties) {
    EXPECT_TRUE(scalar::isAlphabetic(U'a'));
    EXPECT_TRUE(scalar::isAlphabetic(0x216B));  // Nl counts as alphabetic
    EXPECT_FALSE(scalar::isAlphabetic(U'1'));
    EXPECT_TRUE(scalar::isWhitespace(0x3000));
    EXPECT_FALSE(scalar::isWhitespace(0x200B));  // zero width space is Cf, not White_Space
    // The scalar listed above as a letter number still counts as uppercase, while the titlecase
    // letter 0x01C5 is not uppercase but is cased.
    EXPECT_TRUE(scalar::isUppercase(0x216B));
    EXPECT_FALSE(scalar::isUppercase(0x01C5));
    EXPECT_TRUE(scalar::isCased(0x01C5));
    EXPECT_TRUE(scalar::isLowercase(0x00AA));  // feminine ordinal indicator
    EXPECT_TRUE(scalar::isMath(U'^'));
    EXPECT_FALSE(scalar::isMath(U'$'));

    // The digit 1 has the Emoji property but not emoji presentation, so isEmoji alone does not
    // mean a scalar shows as an emoji by default.
    EXPECT_TRUE(scalar::isEmoji(U'1'));
    EXPECT_FALSE(scalar::isEmojiPresentation(U'1'));
    EXPECT_TRUE(scalar::isEmoji(0x1F44D));
    EXPECT_TRUE(scalar::isEmojiPresentation(0x1F44D));
    EXPECT_TRUE(scalar::isEmoji(0x263A));  // smiling face: emoji with text presentation
    EXPECT_FALSE(scalar::isEmojiPresentation(0x263A));
    EXPECT_TRUE(scalar::isEmojiModifier(0x1F3FD));
    EXPECT_TRUE(scalar::isEmojiModifierBase(0x1F44D));
    EXPECT_TRUE(scalar::isExtendedPictographic(0x00A9));
    EXPECT_TRUE(scalar::isVariationSelector(0xFE0F));
    EXPECT_TRUE(scalar::isJoinControl(0x200D));
    EXPECT_TRUE(scalar::isDefaultIgnorableCodePoint(0x200B));
    EXPECT_TRUE(scalar::isDiacritic(0x0301));
}

// The numeric type is one of decimal, digit or numeric. Both the type and the value are
// std::nullopt for a scalar that is not numeric, as the letter a shows.
TEST(ScalarPropertiesTest, NumericTypesAndValues) {
    const struct {
        char32_t scalar;
        std::optional<NumericType> type;
        std::optional<double> value;
    } cases[] = {
        {U'7', NumericType::decimal, 7.0},   {0x0663, NumericType::decimal, 3.0},
        {0x00B2, NumericType::digit, 2.0},   {0x2460, NumericType::digit, 1.0},
        {0x00BD, NumericType::numeric, 0.5}, {0x216B, NumericType::numeric, 12.0},
        {0x4E94, NumericType::numeric, 5.0}, {U'a', std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scalar::numericType(c.scalar), c.type) << std::hex << static_cast<uint32_t>(c.scalar);
        EXPECT_EQ(scalar::numericValue(c.scalar), c.value) << std::hex << static_cast<uint32_t>(c.scalar);
    }
}

// Scripts come back as four-letter ISO 15924 codes, including the special codes Zyyy for common,
// Zinh for inherited and Zzzz for unknown.
TEST(ScalarPropertiesTest, ScriptsAreIso15924Codes) {
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'a', "Latn"},   {0x03B1, "Grek"}, {0x042F, "Cyrl"}, {0x0627, "Arab"},
        {0x4E94, "Hani"}, {0x3042, "Hira"}, {0xD55C, "Hang"}, {0x0928, "Deva"},
        {U'1', "Zyyy"},   {0x0301, "Zinh"}, {0x0378, "Zzzz"},
    };
    for (auto [scalar, script] : cases) {
        EXPECT_EQ(scalar::script(scalar), script) << std::hex << static_cast<uint32_t>(scalar);
    }
}

// Full case mappings return strings, so one scalar can map to two, and the upper, lower and title
// mappings can differ, as they do for 0x00DF.
TEST(ScalarPropertiesTest, FullCaseMappingsAndNames) {
    EXPECT_EQ(scalar::uppercaseMapping(0x00DF), "SS");
    EXPECT_EQ(scalar::titlecaseMapping(0x00DF), "Ss");
    EXPECT_EQ(scalar::lowercaseMapping(0x0130), "i\u0307");
    EXPECT_EQ(scalar::lowercaseMapping(0x03A3), "\u03C3");
    EXPECT_EQ(scalar::titlecaseMapping(0x01C6), "\u01C5");
    // A scalar without a case mapping maps to itself.
    EXPECT_EQ(scalar::uppercaseMapping(U'1'), "1");
    EXPECT_EQ(scalar::name(0x00E9), "LATIN SMALL LETTER E WITH ACUTE");
    EXPECT_EQ(scalar::name(0xD55C), "HANGUL SYLLABLE HAN");
    // A scalar with no name, here a private-use one, gives an empty string.
    EXPECT_EQ(scalar::name(0xE000), "");
}

}  // namespace
}  // namespace platform::text
