/*
 * Tests the Supertonic3 text front end: the chunker that splits input into pieces within a
 * character limit, and the unicode processor that normalises text, wraps it in language tags and
 * encodes it as id and mask tensors. Chunker cases are table-driven and compare exact chunk lists,
 * each labelled by name so a failing entry can be found. Further tests check the limits on longer
 * text, whitespace runs of a million characters, id padding and masking, the errors encode throws,
 * and the static mask helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace tessaphone {
namespace {

using Chunks = std::vector<std::string>;

// Concatenates `piece` n times; n of zero or below gives an empty string. Used for long words and
// for runs of multibyte kana.
std::string repeat(const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
}

/// A sentence of exactly `length` characters ending in a full stop.
std::string sentence(char letter, int length) { return repeat(std::string(1, letter), length - 1) + "."; }

// Together the expected chunks show that blank-line paragraph breaks always split, even when the
// blank line holds spaces. A single newline stays inside a chunk. Sentences are joined greedily
// while the joined length, counting the separating space, stays within maxLen.
TEST(Supertonic3TextChunkerTests, Cases) {
    // Each sentence is 30 characters. Two joined are 30+1+30=61 and three would be 92, so both 70
    // and 61 expect two-plus-one; the 61 case shows a join landing exactly on the limit is
    // allowed.
    const std::string s30a = sentence('a', 30), s30b = sentence('b', 30), s30c = sentence('c', 30);
    // A 100-character word with no break point, which is expected back whole as its own chunk
    // although it exceeds 70.
    const std::string word100 = repeat("w", 100);
    // Over 70 characters, so it must split; the expected cut falls after "today." and never after
    // "Dr.".
    const std::string doctor = "Dr. Smith arrived at the clinic early today. He saw patients all morning and left.";
    const std::string example = "We packed many things, see e.g. this list of items here. It was long and tiring work.";
    // 80 characters: cut after "dr.", the rest packed word by word after "Dr.".
    const std::string rest = "came in the morning to help everyone carry the heavy boxes out.";
    // Expected output keeps "CDr. full" together and cuts only after "trip.".
    const std::string cdr = "They burned a CDr. full of songs for the long trip. It played the whole way down south.";
    // 90 characters in one sentence of comma-separated phrases.
    const std::string commas = "one two three four five, six seven eight nine ten, eleven twelve thirteen, fourteen fifteen";
    // maxLen is the character limit passed to chunk; name is streamed into failure messages.
    struct Case {
        const char* name;
        std::string text;
        int64_t maxLen;
        Chunks expected;
    };
    // Blank input yields no chunks at all, not one empty chunk. In the kana case each character is
    // three bytes, so 40+1+40=81 characters exceeds 57 and the text splits at the space, although
    // each half is 120 bytes.
    const std::vector<Case> cases = {
        {"blank", " \n \n\t ", 70, {}},
        {"fits", "Hello there. How are you?", 70, {"Hello there. How are you?"}},
        {"paragraphs", "First one.\n\nSecond one.", 70, {"First one.", "Second one."}},
        {"paragraph break holding spaces", "First one.\n   \nSecond one.", 70, {"First one.", "Second one."}},
        {"single line break stays inside", "Line one\nline two.", 70, {"Line one\nline two."}},
        {"30+30+30 at 70", s30a + " " + s30b + " " + s30c, 70, {s30a + " " + s30b, s30c}},
        {"join reaching exactly the limit", s30a + " " + s30b + " " + s30c, 61, {s30a + " " + s30b, s30c}},
        {"abbreviation Dr.", doctor, 70,
         {"Dr. Smith arrived at the clinic early today.", "He saw patients all morning and left."}},
        {"abbreviation e.g.", example, 70,
         {"We packed many things, see e.g. this list of items here.", "It was long and tiring work."}},
        {"lower-case dr. cuts", "The visiting dr. " + rest, 70, {"The visiting dr.", rest}},
        {"Dr. does not cut", "The visiting Dr. " + rest, 70,
         {"The visiting Dr. came in the morning to help everyone carry the heavy", "boxes out."}},
        {"suffix without word boundary", cdr, 70,
         {"They burned a CDr. full of songs for the long trip.", "It played the whole way down south."}},
        {"comma packing", commas, 70,
         {"one two three four five, six seven eight nine ten", "eleven twelve thirteen, fourteen fifteen"}},
        {"long word", word100, 70, {word100}},
        {"long word between words", "short " + word100 + " tail", 70, {"short", word100, "tail"}},
        {"57 without sentence ends", repeat("\xE3\x81\x82", 40) + " " + repeat("\xE3\x81\x84", 40), 57,
         {repeat("\xE3\x81\x82", 40), repeat("\xE3\x81\x84", 40)}},
        // 57 decomposed kana (two scalars each) are 57 characters: one chunk.
        {"graphemes counted", repeat("\xE3\x81\x8B\xE3\x82\x99", 57), 57, {repeat("\xE3\x81\x8B\xE3\x82\x99", 57)}},
    };
    for (const auto& c : cases) EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.expected) << c.name;
}

// Checks the general rules the chunker keeps rather than exact output: every chunk has at most 70
// characters as counted by characterCount, is non-empty and has no space at either end.
TEST(Supertonic3TextChunkerTests, LongTextChunksStayWithinTheLimit) {
    std::string text;
    // Each sentence is 49 or 50 characters, so two joined (about 99) never fit in 70; the text
    // ends with a trailing space that must not survive into the last chunk.
    for (int i = 0; i < 12; ++i) text += "This is sentence number " + std::to_string(i) + ", with a clause or two. ";
    const auto chunks = Supertonic3TextChunker::chunk(text, 70);
    // More than three chunks proves splitting happened, so the loop below checks real cut points.
    ASSERT_GT(chunks.size(), 3u);
    for (const auto& chunk : chunks) {
        EXPECT_LE(platform::text::characterCount(chunk), 70) << chunk;
        EXPECT_FALSE(chunk.empty());
        EXPECT_NE(chunk.front(), ' ');
        EXPECT_NE(chunk.back(), ' ');
    }
}

// Expected outputs show compatibility folding (fullwidth "!", ellipsis), whitespace collapsing,
// removal of a space before a comma, expansion of e.g., i.e. and @, and dropping of symbols and
// emoji. Brackets, pipes, slashes and hashes become spaces. A full stop is added to "Hello world"
// but not after "!", "...", a closing quote or bracket, or to empty content.
TEST(Supertonic3UnicodeProcessorTests, Preprocess) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "<en>Hello world.</en>"},
        {"Hi!", "<en>Hi!</en>"},
        {"Wow\xEF\xBC\x81", "<en>Wow!</en>"},           // U+FF01 becomes "!" by NFKD
        {"Wait\xE2\x80\xA6", "<en>Wait...</en>"},        // U+2026 becomes "..."
        {"Hello , world", "<en>Hello, world.</en>"},
        {"a\tb\n\n  c", "<en>a b c.</en>"},
        {"Use e.g., this", "<en>Use for example, this.</en>"},
        {"That is i.e., that", "<en>That is that is, that.</en>"},
        {"me@home", "<en>me at home.</en>"},
        {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x94 text_here", "<en>\"Quoted\" - text here.</en>"},
        {"say \"\"\"hi\"\"", "<en>say \"hi\"</en>"},
        {"it ''s", "<en>it's.</en>"},
        {"love \xE2\x99\xA5 you \xC2\xA9 a\\b", "<en>love you ab.</en>"},
        {"[a|b/c#d]", "<en>a b c d.</en>"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x9A\x80", "<en></en>"},  // emoji only
        {"(x)", "<en>(x)</en>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(text, "en"), expected) << text;
    // The tag takes whatever language code is passed, here "de".
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("Hallo", "de"), "<de>Hallo.</de>");
}

// Whitespace runs of any length are matched without exhausting the regular-expression engine.
TEST(Supertonic3TextTests, LongWhitespaceRuns) {
    const std::string spaces(1'000'000, ' ');
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a" + spaces + "b", "en"), "<en>a b.</en>");
    // A space run between two newlines counts as a paragraph break, giving two chunks.
    EXPECT_EQ(Supertonic3TextChunker::chunk("Hi.\n" + spaces + "\nThere.", 300), (Chunks{"Hi.", "There."}));
    // Without newlines the run joins the sentences with one space, and 10 characters fit easily in
    // 300.
    EXPECT_EQ(Supertonic3TextChunker::chunk("Hi." + spaces + "There.", 300), (Chunks{"Hi. There."}));
}

// Ids are always 128 long here: short text is padded with 0 and long text is cut. The mask has
// shape [texts][1][128] with 1 over used positions and 0 over padding.
TEST(Supertonic3UnicodeProcessorTests, EncodeLengthsMasksAndIds) {
    Supertonic3UnicodeProcessor processor;
    // The indexer is indexed by scalar value and maps v to v+1000 for the 128 ASCII values only,
    // so any scalar of 128 or above is outside it.
    for (int v = 0; v < 128; ++v) processor.indexer.push_back(v + 1000);

    // "<en>Hi!</en>" is 12 scalars.
    const auto shortText = processor.encode({"Hi!"}, {"en"});
    ASSERT_EQ(shortText.ids.size(), 1u);
    ASSERT_EQ(shortText.ids[0].size(), 128u);
    EXPECT_EQ(shortText.ids[0][0], 1000 + '<');
    EXPECT_EQ(shortText.ids[0][4], 1000 + 'H');
    EXPECT_EQ(shortText.ids[0][11], 1000 + '>');
    EXPECT_EQ(shortText.ids[0][12], 0);
    EXPECT_EQ(shortText.ids[0][127], 0);
    ASSERT_EQ(shortText.mask.size(), 1u);
    ASSERT_EQ(shortText.mask[0].size(), 1u);
    const auto& row = shortText.mask[0][0];
    ASSERT_EQ(row.size(), 128u);
    EXPECT_EQ(std::count(row.begin(), row.begin() + 12, 1.0f), 12);
    EXPECT_EQ(std::count(row.begin() + 12, row.end(), 0.0f), 116);

    // 200 scalars: 128 ids, all masked in.
    const auto longText = processor.encode({std::string(191, 'a') + "."}, {"en"});
    EXPECT_EQ(longText.ids[0][127], 1000 + 'a');
    EXPECT_EQ(std::count(longText.mask[0][0].begin(), longText.mask[0][0].end(), 1.0f), 128);

    // "é" decomposes into "e" and U+0301, beyond the table: -1.
    const auto accented = processor.encode({"\xC3\xA9"}, {"fr"});
    EXPECT_EQ(accented.ids[0][4], 1000 + 'e');
    EXPECT_EQ(accented.ids[0][5], -1);

    // Two texts.
    const auto both = processor.encode({"a", "bb"}, {"en", "na"});
    ASSERT_EQ(both.ids.size(), 2u);
    EXPECT_EQ(std::count(both.mask[1][0].begin(), both.mask[1][0].end(), 1.0f), 4 + 3 + 5);
}

// The three-entry indexer is enough because every case here is refused before lookup matters.
// kindOf returns the kind of the Supertonic3Error that encode throws; if nothing is thrown it
// records a failure and returns notInitialized, which none of the expectations use.
TEST(Supertonic3UnicodeProcessorTests, EncodeRefusals) {
    const Supertonic3UnicodeProcessor processor{{0, 1, 2}};
    auto kindOf = [&](const std::vector<std::string>& texts, const std::vector<std::string>& languages) {
        try {
            processor.encode(texts, languages);
        } catch (const Supertonic3Error& error) {
            return error.kind();
        }
        ADD_FAILURE();
        return Supertonic3Error::Kind::notInitialized;
    };
    // The language is checked before the text is normalised.
    EXPECT_EQ(kindOf({"\xF0\x9F\x98\x80"}, {"zh"}), Supertonic3Error::Kind::unsupportedLanguage);
    // With a valid language the emoji normalises to nothing, so the text is refused as empty.
    EXPECT_EQ(kindOf({"\xF0\x9F\x98\x80"}, {"en"}), Supertonic3Error::Kind::emptyText);
    // One empty text anywhere in the batch refuses the whole call.
    EXPECT_EQ(kindOf({"fine", " \n"}, {"en", "en"}), Supertonic3Error::Kind::emptyText);
    // Language codes are matched case-sensitively, so "EN" is refused.
    EXPECT_EQ(kindOf({"x"}, {"EN"}), Supertonic3Error::Kind::unsupportedLanguage);
    // A count mismatch between texts and languages throws std::invalid_argument, not
    // Supertonic3Error.
    EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
}

// Each length gives a row of 5 floats with 1 over its first min(length, 5) positions; length 9 is
// clamped to all ones and length 0 gives all zeros.
TEST(Supertonic3UnicodeProcessorTests, MaskRows) {
    const auto masks = Supertonic3UnicodeProcessor::mask({0, 3, 9}, 5);
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0][0], (std::vector<float>{0, 0, 0, 0, 0}));
    EXPECT_EQ(masks[1][0], (std::vector<float>{1, 1, 1, 0, 0}));
    EXPECT_EQ(masks[2][0], (std::vector<float>{1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace tessaphone
