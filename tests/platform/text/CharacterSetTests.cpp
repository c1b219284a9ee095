/*
 * Tests CharacterSet, a set of Unicode scalars, together with the free functions that use a set to
 * cut UTF-8 text. The tests cover the predefined sets, sets built from a string or a range, and
 * union, intersection, subtraction and inversion. Membership is asked one scalar at a time through
 * contains, so a set never sees whole grapheme clusters. trimmingCharacters and components also
 * work scalar by scalar, which the combining-mark trimming case shows.
 */
#include <gtest/gtest.h>

#include "platform/text/CharacterSet.hpp"

namespace platform::text {
namespace {

// Every scalar in members must be in set and every scalar in nonMembers must not be.
struct Membership {
    const char* name;
    const CharacterSet& set;
    std::u32string members;
    std::u32string nonMembers;
};

TEST(CharacterSetTest, PredefinedSetsFollowFoundation) {
    // The cases draw the line between neighbouring sets. Whitespaces excludes line breaks such as
    // line feed and line separator, which newlines holds, and counts zero width space as
    // whitespace. Control characters include the zero width joiner and the soft hyphen.
    const Membership cases[] = {
        {"whitespaces", CharacterSet::whitespaces(), U" \t\u00A0\u1680\u2000\u200A\u200B\u202F\u3000",
         U"\n\r\u0085\u2028a\u200C"},
        {"newlines", CharacterSet::newlines(), U"\n\u000B\u000C\r\u0085\u2028\u2029", U" \t"},
        {"whitespacesAndNewlines", CharacterSet::whitespacesAndNewlines(), U" \t\n\r\u0085\u2028\u2029\u3000",
         U"a_\u200D"},
        {"letters", CharacterSet::letters(), U"aZ\u00E9\u0301\u093F\u4E94\u02B0", U"1\u216B_ "},
        {"lowercaseLetters", CharacterSet::lowercaseLetters(), U"a\u00DF\u03C2", U"A\u01C5\u00AA"},
        {"uppercaseLetters", CharacterSet::uppercaseLetters(), U"A\u01C5\u0130", U"a\u216B"},
        {"nonBaseCharacters", CharacterSet::nonBaseCharacters(), U"\u0301\u093F\u20E3", U"a"},
        {"decimalDigits", CharacterSet::decimalDigits(), U"07\u0663\uFF19", U"\u00B2\u00BDa"},
        {"alphanumerics", CharacterSet::alphanumerics(), U"a7\u00B2\u00BD\u216B\u0301", U"_ !+"},
        {"punctuationCharacters", CharacterSet::punctuationCharacters(), U"!_-()\u00AB\u00BF\u2014",
         U"+$^ a"},
        {"symbols", CharacterSet::symbols(), U"+$^\u20AC\U0001F600", U"!_a "},
        {"controlCharacters", CharacterSet::controlCharacters(), U"\n\u0001\u007F\u200D\u00AD", U" a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (char32_t s : c.members)
            EXPECT_TRUE(c.set.contains(s)) << std::hex << static_cast<uint32_t>(s);
        for (char32_t s : c.nonMembers)
            EXPECT_FALSE(c.set.contains(s)) << std::hex << static_cast<uint32_t>(s);
    }
}

TEST(CharacterSetTest, BuildsAndCombinesSets) {
    const auto vowels = CharacterSet::charactersIn("aeiou\u00E9");
    EXPECT_TRUE(vowels.contains(U'e'));
    // charactersIn reads its argument as UTF-8, so the two-byte é becomes the single scalar 0xE9.
    EXPECT_TRUE(vowels.contains(0xE9));
    EXPECT_FALSE(vowels.contains(U'b'));

    const auto lowerLatin = CharacterSet::range(U'a', U'z');
    // Subtracting the vowels from a–z leaves the consonants, and é never joins because it is
    // outside the range.
    const auto consonants = lowerLatin.subtracting(vowels);
    EXPECT_TRUE(consonants.contains(U'b'));
    EXPECT_FALSE(consonants.contains(U'a'));
    EXPECT_FALSE(consonants.contains(0xE9));

    const auto both = lowerLatin.intersection(vowels);
    // Equality compares members only: the intersection keeps a, e, i, o, u, and charactersIn
    // builds the same set whatever the order of its input.
    EXPECT_EQ(both, CharacterSet::charactersIn("uoiea"));

    const auto either = consonants.unionWith(vowels);
    EXPECT_TRUE(either.contains(U'z'));
    EXPECT_TRUE(either.contains(0xE9));

    const auto notDigits = CharacterSet::decimalDigits().inverted();
    EXPECT_FALSE(notDigits.contains(U'5'));
    EXPECT_TRUE(notDigits.contains(U'x'));
    // Inversion reaches the top scalar 0x10FFFF, and inverting twice gives back a set equal to the
    // original.
    EXPECT_TRUE(notDigits.contains(0x10FFFF));
    EXPECT_EQ(notDigits.inverted(), CharacterSet::decimalDigits());
    // A default-constructed set is empty.
    EXPECT_FALSE(CharacterSet().contains(U'a'));
}

TEST(CharacterSetTest, TrimsScalarsAtBothEnds) {
    const auto& spaces = CharacterSet::whitespacesAndNewlines();
    const struct {
        std::string text;
        const CharacterSet& set;
        std::string expected;
    } cases[] = {
        {"  \t hello world \n", spaces, "hello world"},
        {"\u3000\u00A0text\u2028", spaces, "text"},
        {" \r\n ", spaces, ""},
        {"", spaces, ""},
        {"inner  spaces stay", spaces, "inner  spaces stay"},
        {"...\u00BFqu\u00E9?!", CharacterSet::punctuationCharacters(), "qu\u00E9"},
        // Trimming works on scalars, so a combining mark after a space keeps the space.
        {" \u0301x ", CharacterSet::whitespaces(), "\u0301x"},
    };
    // Only the ends are trimmed; inner runs of set members stay, and text made only of members
    // trims to the empty string.
    for (const auto& c : cases)
        EXPECT_EQ(trimmingCharacters(c.text, c.set), c.expected) << c.text;
}

TEST(CharacterSetTest, SplitsIntoComponents) {
    using Pieces = std::vector<std::string>;
    // Every separator scalar ends a piece, so two adjacent spaces produce an empty piece and n
    // separators give n + 1 pieces.
    EXPECT_EQ(components("a b  c", CharacterSet::whitespaces()), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(components("\u00E9t\u00E9,\u00A0hiver", CharacterSet::charactersIn(",\u00A0")),
              (Pieces{"\u00E9t\u00E9", "", "hiver"}));
    // Empty input gives one empty piece, not none, and a lone separator gives two empty pieces.
    EXPECT_EQ(components("", CharacterSet::whitespaces()), (Pieces{""}));
    EXPECT_EQ(components(" ", CharacterSet::whitespaces()), (Pieces{"", ""}));
}

}  // namespace
}  // namespace platform::text
