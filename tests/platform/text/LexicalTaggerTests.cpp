/*
 * Checks LexicalTagger, which is built from a whole sentence and queried by byte offset. It gives
 * the lexical class of the word at that offset, or std::nullopt when no class is given or no word
 * starts there.
 */
#include <gtest/gtest.h>

#include "platform/text/LexicalTagger.hpp"

namespace {

using platform::text::LexicalClass;
using platform::text::LexicalTagger;

TEST(LexicalTagger, ClassesWordsByTheirNeighbours) {
    struct Case {
        const char* sentence;
        const char* word;  // its first occurrence is asked
        std::optional<LexicalClass> expected;
    };
    // The class depends on the surrounding words, not on the word alone. Letter case and a comma
    // between words do not change it, and a word with no telling neighbours gets no class.
    const std::vector<Case> cases = {
        {"the period ended", "period", LexicalClass::noun},
        {"Put a dash here", "dash", LexicalClass::noun},
        {"a period of calm", "period", LexicalClass::noun},
        {"period of calm", "period", LexicalClass::noun},
        {"my colon hurts", "colon", LexicalClass::noun},
        {"Sam's pipe", "pipe", LexicalClass::noun},
        {"walk with the dot", "dot", LexicalClass::noun},
        {"they want to dash off", "dash", LexicalClass::verb},
        {"we will slash prices", "slash", LexicalClass::verb},
        {"five percent", "percent", LexicalClass::number},
        {"12 percent more", "percent", LexicalClass::number},
        {"percent 3", "percent", LexicalClass::number},
        {"one plus one", "plus", LexicalClass::number},
        {"hello period", "period", std::nullopt},
        {"period", "period", std::nullopt},
        {"THE PERIOD", "PERIOD", LexicalClass::noun},
        {"the, period", "period", LexicalClass::noun},  // punctuation between neighbours
    };
    for (const Case& c : cases) {
        const LexicalTagger tagger(c.sentence);
        // Takes the byte offset of the word's first occurrence; every word here appears in its
        // sentence, so find never gives npos.
        const auto offset = std::string_view(c.sentence).find(c.word);
        EXPECT_EQ(tagger.lexicalClass(offset), c.expected) << c.sentence;
    }
    const LexicalTagger tagger("a, b");
    EXPECT_EQ(tagger.lexicalClass(1), std::nullopt);  // no word at the comma
    // Offset 99 lies past the end of the four-byte sentence and also gives no class.
    EXPECT_EQ(tagger.lexicalClass(99), std::nullopt);
}

}  // namespace
