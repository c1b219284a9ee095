/*
 * Checks the four Unicode normalization forms, the isNfc test, the replacement of ill-formed UTF-8
 * with U+FFFD before normalizing, and the canonical equality and ordering built on NFC. Each table
 * row gives one input with its expected NFC, NFD, NFKC and NFKD, so one row shows which forms
 * change a character.
 */
#include <gtest/gtest.h>

#include "platform/text/Normalization.hpp"

namespace platform::text {
namespace {

TEST(NormalizationTest, ProducesTheFourForms) {
    const struct {
        const char* name;
        std::string text, nfc, nfd, nfkc, nfkd;
    } cases[] = {
        {"ASCII is unchanged", "fine", "fine", "fine", "fine", "fine"},
        {"precomposed e acute", "\u00E9", "\u00E9", "e\u0301", "\u00E9", "e\u0301"},
        {"decomposed e acute", "e\u0301", "\u00E9", "e\u0301", "\u00E9", "e\u0301"},
        {"fi ligature is only compatibility-equivalent", "\uFB01", "\uFB01", "\uFB01", "fi", "fi"},
        {"angstrom sign", "\u212B", "\u00C5", "A\u030A", "\u00C5", "A\u030A"},
        {"long s with dots", "\u1E9B\u0323", "\u1E9B\u0323", "\u017F\u0323\u0307", "\u1E69", "s\u0323\u0307"},
        {"combining marks are reordered", "a\u0301\u0323", "\u1EA1\u0301", "a\u0323\u0301", "\u1EA1\u0301",
         "a\u0323\u0301"},
        {"Hangul syllable", "\uD55C", "\uD55C", "\u1112\u1161\u11AB", "\uD55C", "\u1112\u1161\u11AB"},
        {"Hangul jamo compose", "\u1112\u1161\u11AB", "\uD55C", "\u1112\u1161\u11AB", "\uD55C",
         "\u1112\u1161\u11AB"},
        {"superscript two", "x\u00B2", "x\u00B2", "x\u00B2", "x2", "x2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nfc(c.text), c.nfc);
        EXPECT_EQ(nfd(c.text), c.nfd);
        EXPECT_EQ(nfkc(c.text), c.nfkc);
        EXPECT_EQ(nfkd(c.text), c.nfkd);
        // isNfc is expected true exactly when the input already equals its NFC form, so a
        // decomposed or reordered input must report false.
        EXPECT_EQ(isNfc(c.text), c.text == c.nfc);
    }
}

TEST(NormalizationTest, RepairsIllFormedInputFirst) {
    // The stray 0xFF becomes U+FFFD, while the e and the combining acute before it still compose.
    EXPECT_EQ(nfc("e\u0301\xFF"), "\u00E9\uFFFD");
    EXPECT_EQ(nfd("\xC3"), "\uFFFD");
    // A lone 0xC3 is a cut-off two-byte sequence; since repairing it changes the text, it is not
    // reported as NFC.
    EXPECT_FALSE(isNfc("\xC3"));
}

TEST(NormalizationTest, CanonicalEqualityIsSwiftStringEquality) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"caf\u00E9", "cafe\u0301", true},
        {"\u212B", "A\u030A", true},
        {"\u00C5", "\u212B", true},
        {"a\u0301\u0323", "a\u0323\u0301", true},
        {"\uD55C", "\u1112\u1161\u11AB", true},
        {"\uFB01", "fi", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"e", "e\u0301", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // Each pair is checked in both argument orders, and canonicalCompare must agree with
        // canonicallyEqual.
        EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
        EXPECT_EQ(canonicalCompare(c.a, c.b) == std::strong_ordering::equal, c.equal);
    }
}

TEST(NormalizationTest, CanonicalOrderComparesNfcScalars) {
    EXPECT_EQ(canonicalCompare("a", "b"), std::strong_ordering::less);
    // Only the first scalars decide here, b after a, so the shorter string still sorts greater.
    EXPECT_EQ(canonicalCompare("b", "ab"), std::strong_ordering::greater);
    // NFC of "e" + U+0301 is U+00E9, which sorts after "f" by scalar value.
    EXPECT_EQ(canonicalCompare("e\u0301", "f"), std::strong_ordering::greater);
    // U+00E9 against "e" + U+0302, whose NFC is U+00EA.
    EXPECT_EQ(canonicalCompare("\u00E9", "e\u0302"), std::strong_ordering::less);
}

}  // namespace
}  // namespace platform::text
