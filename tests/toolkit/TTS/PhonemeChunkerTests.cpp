/*
 * Tests that PhonemeChunker::chunk splits text into pieces no longer than a limit. A cut goes
 * after whitespace or a boundary punctuation mark inside the window, and falls hard at the limit
 * when there is none. The last argument picks the unit: false counts characters (grapheme
 * clusters), true counts Unicode scalars. Whitespace at a cut or at either end is dropped, and no
 * piece is ever empty.
 */
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {
namespace {

using Pieces = std::vector<std::string>;

// Counts characters with the default boundary set, so a base letter and its combining mark are
// never split apart.
Pieces chunkCharacters(const std::string& text, int64_t maxLength) {
    return PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), false);
}

TEST(PhonemeChunkerTests, CutsAfterWhitespaceAndPunctuationElseHard) {
    struct Case {
        std::string text;
        int64_t maxLength;
        Pieces expected;
    };
    // "ab,cd,ef" at 4 sees the window "ab,c" and cuts after the comma; "abcdefgh" at 3 has no
    // boundary, so it cuts hard into "abc", "def", "gh". Input that is empty or only whitespace
    // yields no pieces at all.
    const std::vector<Case> cases = {
        {"abc def ghi", 5, {"abc", "def", "ghi"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}},
        {"ab,cd,ef", 4, {"ab,", "cd,", "ef"}},
        {"  hello world", 5, {"hello", "world"}},
        {"  hello world", 20, {"hello world"}},
        {"   ", 2, {}},
        {"", 5, {}},
        {",abcdef", 3, {",ab", "cde", "f"}},
        {"a\u2014b\u2026c", 2, {"a\u2014", "b\u2026", "c"}},
        {"a\tb\nc", 2, {"a", "b", "c"}},
        {"x\u00A0y", 2, {"x", "y"}},  // no-break space is whitespace too
    };
    for (const auto& c : cases) EXPECT_EQ(chunkCharacters(c.text, c.maxLength), c.expected) << c.text;
}

TEST(PhonemeChunkerTests, CustomBoundarySetReplacesTheDefault) {
    // The comma is no longer a boundary here, so the second window "cd,e" is taken whole as a hard
    // cut of 4.
    const std::set<std::string, std::less<>> slash = {"/"};
    EXPECT_EQ(PhonemeChunker::chunk("ab/cd,ef", 4, slash, false), (Pieces{"ab/", "cd,e", "f"}));
}

// A maxLength below 1 would make a cut equal to its start and never advance; it is taken as 1.
TEST(PhonemeChunkerTests, MaxLengthBelowOneGivesOneUnitPieces) {
    for (const int64_t maxLength : {0, -3}) {
        EXPECT_EQ(chunkCharacters("ab c", maxLength), (Pieces{"a", "b", "c"})) << maxLength;
        // With scalars as the unit, the combining acute becomes a piece of its own even though it
        // belongs to the cluster before it.
        EXPECT_EQ(PhonemeChunker::chunk("e\u0301x", maxLength, PhonemeChunker::defaultBoundaryPunctuation(), true),
                  (Pieces{"e", "\u0301", "x"}));
    }
}

TEST(PhonemeChunkerTests, ScalarsAgainstCharacters) {
    std::string text;
    // Each "a" plus U+0301 is one character but two scalars.
    for (int i = 0; i < 300; ++i) text += "a\u0301";  // 300 characters, 600 scalars
    // Counting scalars, the first piece holds exactly 510 and the second holds the remaining 90,
    // and joining them gives back the input.
    const auto byScalars = PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    ASSERT_EQ(byScalars.size(), 2u);
    EXPECT_EQ(platform::text::scalarCount(byScalars[0]), 510u);
    EXPECT_EQ(byScalars[0] + byScalars[1], text);
    // Counted as characters, the 300 clusters fit under 510, so the whole text stays one piece.
    EXPECT_EQ(chunkCharacters(text, 510), Pieces{text});

    // Units never split a character when counting characters: a cut lands between clusters.
    const auto byCharacters = chunkCharacters(text, 7);
    ASSERT_FALSE(byCharacters.empty());
    for (const auto& piece : byCharacters) EXPECT_LE(platform::text::characterCount(piece), 7);
    // The run has no boundary, so the first cut is hard and lands after exactly 7 clusters.
    EXPECT_EQ(platform::text::characterCount(byCharacters[0]), 7);
}

// Every piece fits, none is empty or padded, and only whitespace is lost between pieces.
TEST(PhonemeChunkerTests, PiecesKeepEverythingButWhitespace) {
    const std::string text = "hə lˈoʊ, wˈɜːld! ðɪs ɪz ɐ lˈɔŋɡɚ    sˈɛntəns… wɪð — mˈɛni pˈiːsᵻz; ænd mˈoːɹ.";
    for (int64_t maxLength = 1; maxLength <= 30; ++maxLength) {
        const auto pieces = chunkCharacters(text, maxLength);
        std::string kept;
        for (const auto& piece : pieces) {
            ASSERT_FALSE(piece.empty());
            EXPECT_LE(platform::text::characterCount(piece), maxLength);
            EXPECT_NE(piece.front(), ' ');
            EXPECT_NE(piece.back(), ' ');
            kept += piece;
        }
        std::string withoutSpaces;
        // Only ASCII spaces are stripped before comparing, because they are the only whitespace
        // this text contains.
        for (const char c : text) {
            if (c != ' ') withoutSpaces += c;
        }
        std::string keptWithoutSpaces;
        for (const char c : kept) {
            if (c != ' ') keptWithoutSpaces += c;
        }
        EXPECT_EQ(keptWithoutSpaces, withoutSpaces) << maxLength;
    }
}

}  // namespace
}  // namespace tessaphone
