/*
 * Checks the UTF-8 helpers: decoding to scalars and encoding back, repairing ill-formed input,
 * converting to and from UTF-16, and mapping offsets between UTF-16 units and UTF-8 bytes. The
 * offset checks run through both the free functions and a prebuilt Utf16OffsetMap. Every path
 * replaces ill-formed bytes with U+FFFD and must agree with repairUtf8.
 */
#include <gtest/gtest.h>

#include "platform/text/Unicode.hpp"
#include "platform/text/Utf16OffsetMap.hpp"

namespace platform::text {
namespace {

// The UTF-8 bytes of U+FFFD, expected once for each ill-formed subsequence.
const std::string fffd = "\xEF\xBF\xBD";

TEST(UnicodeTest, DecodesScalarsOfEveryEncodedLength) {
    const std::string text = "a\u00E9\u20AC\U0001F600";  // 1, 2, 3 and 4 bytes
    EXPECT_EQ(scalars(text), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(scalarCount(text), 4u);
    EXPECT_EQ(fromScalars(scalars(text)), text);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_FALSE(isAscii(text));
    EXPECT_TRUE(isAscii("plain text\r\n"));
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as Swift's String(decoding:as:) does.
TEST(UnicodeTest, RepairsEachMaximalIllFormedSubsequence) {
    // In the first row, a truncated four-byte sequence, a truncated three-byte sequence and a lone
    // lead byte each give one U+FFFD, while each stray continuation byte after b and c gives its
    // own.
    const struct {
        const char* name;
        std::string input;
        std::string repaired;
    } cases[] = {
        {"truncated sequences and stray continuations",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"overlong two-byte form", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\x80", fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead bytes", "\xF5\xFF", fffd + fffd},
        {"four-byte sequence cut at the end", "x\xF0\x9F\x98", "x" + fffd},
        {"real U+FFFD is kept", "a" + fffd, "a" + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUtf8(c.input), c.repaired);
        // Input counts as valid exactly when repairing leaves it unchanged.
        EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
        EXPECT_EQ(fromScalars(scalars(c.input)), c.repaired);
        // Round trips through scalars and through UTF-16 must both give the repaired text.
        EXPECT_EQ(fromUtf16(toUtf16(c.input)), c.repaired);
    }
}

TEST(UnicodeTest, EncodesNonScalarsAsReplacementCharacter) {
    EXPECT_EQ(fromScalar(0xD800), fffd);
    EXPECT_EQ(fromScalar(0x110000), fffd);
    // 0x10FFFF, the largest scalar, still encodes as four bytes.
    EXPECT_EQ(fromScalar(0x10FFFF), "\xF4\x8F\xBF\xBF");
}

TEST(UnicodeTest, ConvertsToAndFromUtf16WithSurrogatePairs) {
    const std::string text = "a\U0001F600\u00E9";
    EXPECT_EQ(toUtf16(text), (std::u16string{u'a', 0xD83D, 0xDE00, 0xE9}));
    EXPECT_EQ(utf16Length(text), 4u);
    EXPECT_EQ(fromUtf16(u"a\U0001F600\u00E9"), text);
    // Unpaired surrogates (a lone high one, a lone low one) become U+FFFD.
    EXPECT_EQ(fromUtf16(std::u16string{0xD83D, u'x', 0xDE00}), fffd + "x" + fffd);
}

// "a😀é" is 1 + 4 + 2 bytes and 1 + 2 + 1 UTF-16 units.
TEST(UnicodeTest, MapsOffsetsBetweenUtf16AndUtf8) {
    const std::string text = "a\U0001F600\u00E9";
    const Utf16OffsetMap map(text);
    EXPECT_EQ(map.utf16Length(), 4u);

    // A UTF-16 offset inside the surrogate pair maps back to the emoji's first byte, and an offset
    // past the end clamps to the byte length 7.
    const std::pair<std::size_t, std::size_t> utf16ToUtf8[] = {
        {0, 0}, {1, 1}, {2, 1} /* inside the pair */, {3, 5}, {4, 7}, {9, 7} /* past the end */,
    };
    for (auto [utf16, utf8] : utf16ToUtf8) {
        EXPECT_EQ(utf8OffsetFromUtf16(text, utf16), utf8) << "UTF-16 offset " << utf16;
        EXPECT_EQ(map.utf8Offset(utf16), utf8) << "UTF-16 offset " << utf16;
    }
    // A byte offset inside a multibyte scalar rounds down to that scalar's UTF-16 start, and an
    // offset past the end clamps to 4.
    const std::pair<std::size_t, std::size_t> utf8ToUtf16[] = {
        {0, 0}, {1, 1}, {3, 1} /* inside the emoji */, {5, 3}, {6, 3} /* inside é */, {7, 4}, {20, 4},
    };
    for (auto [utf8, utf16] : utf8ToUtf16) {
        EXPECT_EQ(utf16OffsetFromUtf8(text, utf8), utf16) << "byte offset " << utf8;
        EXPECT_EQ(map.utf16Offset(utf8), utf16) << "byte offset " << utf8;
    }
}

TEST(UnicodeTest, OffsetMappingCountsARepairedSubsequenceAsOneUnit) {
    const std::string text =
        "a\xF0\x9F"
        "b";  // a, U+FFFD for two bytes, b
    ASSERT_EQ(toUtf16(text), (std::u16string{u'a', 0xFFFD, u'b'}));
    const Utf16OffsetMap map(text);
    // The two repaired bytes count as one unit, so b is UTF-16 unit 2 and byte 3.
    EXPECT_EQ(map.utf8Offset(2), 3u);
    EXPECT_EQ(map.utf16Offset(3), 2u);
    EXPECT_EQ(utf8OffsetFromUtf16(text, 2), 3u);
}

TEST(UnicodeTest, EmptyTextMapsToZero) {
    const Utf16OffsetMap map("");
    EXPECT_EQ(map.utf16Length(), 0u);
    EXPECT_EQ(map.utf8Offset(0), 0u);
    EXPECT_EQ(map.utf16Offset(0), 0u);
    // Decoding at offset 0 of empty text gives a scalar of length 0.
    EXPECT_EQ(decodeScalar("", 0).length, 0u);
}

}  // namespace
}  // namespace platform::text
