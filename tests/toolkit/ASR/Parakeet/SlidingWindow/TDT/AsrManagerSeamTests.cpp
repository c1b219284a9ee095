/*
 * Checks how reconcileFinalWindowSeam settles the overlap between the last two transcription
 * windows, and checks the word helpers it relies on. Each seam case gives both windows as text
 * pieces with frame numbers. idsOf maps the pieces to ids so that equal text means equal id. The
 * case then compares how many pieces are dropped from the end of the earlier window and from the
 * start of the later one. The helper test pins down how marked and unmarked pieces group into
 * words.
 */
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {
namespace {

// In these tests a piece that starts with W begins a new word, and a piece without it continues
// the word before.
const std::string W = "\xE2\x96\x81";

using Pieces = std::vector<std::string>;
using Frames = std::vector<int64_t>;

/// Distinct ids per distinct piece, shared by both sides of a case.
std::vector<int64_t> idsOf(const Pieces& pieces) {
    // The map is static, so ids persist across calls and across cases. A piece seen before keeps
    // its id, and a new piece gets the map's size before insertion: W+"the" and W+"cat" first map
    // to 0 and 1, and W+"cat" in the current window maps to 1 again.
    static std::map<std::string, int64_t> ids;
    std::vector<int64_t> result;
    for (const auto& piece : pieces)
        result.push_back(ids.try_emplace(piece, static_cast<int64_t>(ids.size())).first->second);
    return result;
}

TEST(AsrManagerSeamTest, ReconcilesTheFinalWindowSeam) {
    const struct {
        const char* name;
        Pieces previous;
        Frames previousFrames;
        int64_t t;
        Pieces current;
        Frames currentFrames;
        Pieces suppressed;
        Frames suppressedFrames;
        // Expected drops are written as {droppedPrevious, droppedCurrent}. The two "brown fox"
        // cases differ only in the second current frame, 116 against 112, and that alone flips the
        // earlier "bro" from dropped to kept.
        AsrManager::SeamDrops expected;
    } cases[] = {
        {"no trailing word", {W + "the", W + "cat"}, {100, 104}, 0, {W + "cat"}, {110}, {}, {}, {0, 0}},
        {"trailing start past the end",
         {W + "the", W + "cat"},
         {100, 104},
         2,
         {W + "cat"},
         {110},
         {},
         {},
         {0, 0}},
        {"mismatched counts", {W + "the", W + "cat"}, {100}, 1, {W + "cat"}, {110}, {}, {}, {0, 0}},
        {"better version of the cut word",
         {W + "the", W + "quick", W + "bro"},
         {100, 104, 108},
         2,
         {W + "brown", W + "fox"},
         {108, 116},
         {},
         {},
         {1, 0}},
        {"not beyond the earlier end",
         {W + "the", W + "quick", W + "bro"},
         {100, 104, 108},
         2,
         {W + "brown", W + "fox"},
         {108, 112},
         {},
         {},
         {0, 0}},
        {"duplicate last word",
         {W + "the", W + "quick", W + "brown"},
         {100, 104, 108},
         2,
         {W + "brown", W + "fox"},
         {109, 116},
         {},
         {},
         {0, 1}},
        {"confirmed by suppressed tokens",
         {W + "the", W + "cat"},
         {100, 104},
         1,
         {W + "sat"},
         {112},
         {W + "cat"},
         {105},
         {0, 0}},
        {"leading fragment dropped",
         {W + "say", W + "hel"},
         {100, 104},
         1,
         {"lo", W + "world"},
         {106, 110},
         {W + "hel"},
         {104},
         {0, 1}},
        {"last two words again",
         {W + "the", W + "quick", W + "brown"},
         {100, 104, 108},
         2,
         {W + "quick", W + "brown", W + "fox"},
         {104, 108, 116},
         {},
         {},
         {0, 2}},
        {"repeated word with its period",
         {W + "the", W + "end", "."},
         {100, 104, 106},
         1,
         {W + "end", ".", W + "next"},
         {104, 106, 120},
         {},
         {},
         {0, 2}},
    };
    for (const auto& c : cases) {
        // Each window is passed both as ids and as text, and every case uses the same trailing
        // arguments 5 and 10.
        const auto drops = AsrManager::reconcileFinalWindowSeam(
            idsOf(c.previous), c.previousFrames, c.t, idsOf(c.current), c.currentFrames, c.current,
            c.previous, c.suppressed, c.suppressedFrames, 5, 10);
        EXPECT_EQ(drops.droppedPrevious, c.expected.droppedPrevious) << c.name;
        EXPECT_EQ(drops.droppedCurrent, c.expected.droppedCurrent) << c.name;
    }
}

TEST(AsrManagerSeamTest, WordHelpers) {
    EXPECT_EQ(AsrManager::wordCore(Pieces{W + "Don", "\xE2\x80\x99", "t"}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{W + ","}), "");
    EXPECT_EQ(AsrManager::wordCore(Pieces{W + "\xC3\x89t\xC3\xA9!"}), "\xC3\xA9t\xC3\xA9");

    // Returns the index of the piece where the last word begins, or nullopt when that word begins
    // at piece 0 or there are no pieces.
    EXPECT_EQ(AsrManager::trailingWordStartIndex({W + "hello", W + "wor", "ld"}), 1);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({W + "hello", "wor", "ld"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({}), std::nullopt);

    // A marked piece followed by an unmarked "s" counts as a word start. A marked next piece, a
    // following ".", or an unmarked piece at the index does not.
    EXPECT_TRUE(AsrManager::startsWordPiece({W + "'", "s"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({W + "'", W + "s"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({W + "'", "."}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({"s"}, 0));

    // Returns the index one past the word, and the apostrophe joins the word only when an unmarked
    // piece follows it.
    EXPECT_EQ(AsrManager::wordExtent({W + "don", "'", "t", W + "go"}, 0), 3);
    EXPECT_EQ(AsrManager::wordExtent({W + "don", "'", W + "t"}, 0), 1);

    const auto words = AsrManager::words({W + "a", W + "b", W + "c"}, {1, 2, 3}, 2);
    EXPECT_EQ(words, (std::vector<AsrManager::TimedWord>{{"a", 1}, {"b", 2}}));
    // The third argument counts pieces, not words, so only W+"ab" is read here and "cd" is not
    // joined to it.
    const auto cut = AsrManager::words({W + "ab", "cd", W + "e"}, {1, 2, 3}, 1);
    EXPECT_EQ(cut, (std::vector<AsrManager::TimedWord>{{"ab", 1}}));

    // Leading punctuation is skipped, and a first piece without W yields no word.
    EXPECT_EQ(AsrManager::firstWordPieces({".", W + "go", "ne", W + "x"}), (Pieces{W + "go", "ne"}));
    EXPECT_TRUE(AsrManager::firstWordPieces({"ne", "."}).empty());
    EXPECT_TRUE(AsrManager::isPunctuationPiece(W + "."));
    EXPECT_FALSE(AsrManager::isPunctuationPiece(W));
}

}  // namespace
}  // namespace tessaphone
