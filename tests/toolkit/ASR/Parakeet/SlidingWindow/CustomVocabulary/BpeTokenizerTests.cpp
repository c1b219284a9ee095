/*
 * Tests a BPE tokenizer that is loaded from a tokenizer.json file in a folder, and the
 * CtcTokenizer that wraps it. A fixture writes each JSON text into a temporary folder and then
 * loads from that folder, so every case can reuse one file name. The tests cover four areas:
 * encodings worked out by hand from the merge ranks of kTokenizer, which error kind and message
 * each malformed file gives, the size limits checked before any tables are built, and how
 * CtcTokenizer turns these results into its own errors and encode variants.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace tessaphone {
namespace {

using Ids = std::vector<int64_t>;

// A small tokenizer whose merges build "▁new" and "▁york"; every encoding below is worked out by hand
// from these ranks.
constexpr const char* kTokenizer = R"({
  "version": "1.0",
  "normalizer": {"type": "Lowercase"},
  "model": {
    "type": "BPE",
    "unk_token": "<unk>",
    "vocab": {"n": 2, "e": 3, "w": 4, "y": 5, "o": 6, "r": 7, "k": 8, "▁": 1, "▁n": 9, "ew": 10,
              "▁new": 11, "or": 12, "▁y": 13, "▁york": 14, "▁yor": 15, "a": 16, "aa": 17, "<unk>": 20},
    "merges": ["▁ n", "e w", "▁n ew", "  o r", "▁ y", "▁y or", "▁yor k", "a a", "a-b", "a ", "a a"]
  },
  "added_tokens": [{"id": 99, "content": "k"}, {"id": "7", "content": "x"}, {"content": "y"}]
})";

class BpeTokenizerTests : public ::testing::Test {
protected:
    // The temporary ofstream replaces the file and is closed at the end of the statement, so the
    // whole text is on disk before any following load reads it.
    void write(std::string_view content) { std::ofstream(folder_ / "tokenizer.json") << content; }
    // Writes the text first and then loads it; the tokenizer comes back as a shared pointer to
    // const.
    std::shared_ptr<const BpeTokenizer> load(std::string_view content) {
        write(content);
        return BpeTokenizer::load(folder_.path());
    }
    testing::TemporaryDirectory folder_;
};

TEST_F(BpeTokenizerTests, EncodesByMergeRankAcrossWordBoundaries) {
    const auto tokenizer = load(kTokenizer);
    const struct {
        const char* text;
        bool boundary;
        Ids expected;
    } cases[] = {
        {"New York", true, {11, 14}},  // ▁ n e w ▁ y o r k, merged down to ▁new ▁york
        {"New York", false, {2, 10, 14}},
        {"ＮＥＷ", false, {2, 10}},  // lower-cased, then NFKC folds the full-width letters
        {"aaa", false, {17, 16}},    // merges do not overlap: aa, a
        {"aaaa", false, {17, 17}},
        {"", false, {}},
        {"", true, {1}},
        {"york", false, {5, 12, 99}},  // y or k: "k" is an added token and wins over the vocabulary
        {"n\te", false, {2, 20, 3}},   // a tab is not a word boundary; it has no piece
        {"n😀", false, {2, 20}},
    };
    // The streamed text and flag make the failing case identifiable, because all cases share one
    // expectation line.
    for (const auto& c : cases)
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.expected)
            << c.text << " boundary " << c.boundary;
}

// The added_tokens value is a string rather than an array and the file still loads; with no
// unknown piece anywhere, "b" encodes to id 0.
TEST_F(BpeTokenizerTests, UnknownSymbolFallsBackToZeroWithoutAnUnknownPiece) {
    const auto tokenizer =
        load(R"({"model": {"type": "BPE", "vocab": {"a": 5}, "merges": []}, "added_tokens": "none"})");
    EXPECT_EQ(tokenizer->encode("ab", false, false), (Ids{5, 0}));
}

// Both tables hold an "<unk>" piece, and the added token's id 0 is used rather than the
// vocabulary's 3.
TEST_F(BpeTokenizerTests, AddedUnknownPieceComesBeforeTheVocabularyOne) {
    const auto tokenizer = load(
        R"({"model": {"type": "BPE", "vocab": {"<unk>": 3}, "merges": []}, "added_tokens": [{"content": "<unk>", "id": 0}]})");
    EXPECT_EQ(tokenizer->encode("q", false, false), (Ids{0}));
}

// Each case overwrites the one file; ADD_FAILURE lets the loop go on after a file that wrongly
// loads. The type check is case-sensitive, a non-integer vocab id is reported as a missing vocab,
// and a merges list of pairs counts as missing merges.
TEST_F(BpeTokenizerTests, RefusesFilesOutsideTheReadPartOfTheFormat) {
    const struct {
        const char* content;
        BpeTokenizer::Error::Kind kind;
        const char* message;
    } cases[] = {
        {R"([1, 2])", BpeTokenizer::Error::Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {R"({"version": 1})", BpeTokenizer::Error::Kind::missingField, "Missing required field: model"},
        {R"({"model": []})", BpeTokenizer::Error::Kind::missingField, "Missing required field: model"},
        {R"({"model": {"type": 1}})", BpeTokenizer::Error::Kind::missingField,
         "Missing required field: model.type"},
        {R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})",
         BpeTokenizer::Error::Kind::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})",
         BpeTokenizer::Error::Kind::missingField, "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
         BpeTokenizer::Error::Kind::missingField, "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", BpeTokenizer::Error::Kind::missingField,
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        write(c.content);
        try {
            BpeTokenizer::load(folder_.path());
            ADD_FAILURE() << c.content;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.content;
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// No file has been written yet in this test's fresh folder, so the message carries the full path
// of tokenizer.json. After that, truncated JSON surfaces as the JSON library's own parse_error and
// is not converted to a BpeTokenizer::Error.
TEST_F(BpeTokenizerTests, MissingFileNamesTheFileAndSyntaxErrorsPassThrough) {
    try {
        BpeTokenizer::load(folder_.path());
        FAIL();
    } catch (const BpeTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
        EXPECT_EQ(error.what(), "tokenizer.json not found at " + (folder_ / "tokenizer.json").string());
    }
    write(R"({"model": )");
    EXPECT_THROW(BpeTokenizer::load(folder_.path()), nlohmann::json::parse_error);
}

// The loop runs from 0 through maxEntries, which gives maxEntries + 1 merge entries. Those entries
// are numbers, yet the kind is limitExceeded, so the count is checked before the entry types. The
// file of spaces would not parse, so the file size is checked before parsing.
TEST_F(BpeTokenizerTests, AbsurdTablesAreRefusedBeforeTheyAreBuilt) {
    const std::string longPiece(BpeTokenizer::maxPieceBytes + 1, 'a');
    std::string manyMerges = R"({"model": {"type": "BPE", "vocab": {}, "merges": [)";
    for (size_t i = 0; i <= BpeTokenizer::maxEntries; ++i)
        manyMerges += i == 0 ? "1" : ",1";
    manyMerges += "]}}";
    const std::string cases[] = {
        R"({"model": {"type": "BPE", "vocab": {")" + longPiece + R"(": 1}, "merges": []}})",
        manyMerges,
        std::string(BpeTokenizer::maxFileBytes + 1, ' '),
    };
    for (const std::string& content : cases) {
        write(content);
        try {
            BpeTokenizer::load(folder_.path());
            // Only the first 60 characters are printed, so the oversized inputs do not flood the
            // failure message.
            ADD_FAILURE() << content.substr(0, 60);
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::limitExceeded) << error.what();
        }
    }
}

// CtcTokenizer names the folder, not the file, when the file is missing. It prefixes the
// BpeTokenizer message when loading fails.
TEST_F(BpeTokenizerTests, CtcTokenizerWrapsTheTablesAndTheirErrors) {
    try {
        CtcTokenizer::load(folder_.path());
        FAIL();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(error.what(), "tokenizer.json not found at " + folder_.path().string());
    }
    write(R"({"model": {"type": "Unigram"}})");
    try {
        CtcTokenizer::load(folder_.path());
        FAIL();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed);
        EXPECT_STREQ(
            error.what(),
            "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' "
            "is supported.");
    }

    write(kTokenizer);
    const auto tokenizer = CtcTokenizer::load(folder_.path());
    EXPECT_EQ(tokenizer->encode("New York"), (Ids{11, 14}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("New York"), (Ids{2, 10, 14}));
    // Variants list the encoding with a word boundary first and the one without a boundary second,
    // matching encode and encodeWithoutBoundary.
    EXPECT_EQ(tokenizer->encodeVariants("new"), (std::vector<Ids>{{11}, {2, 10}}));
    EXPECT_EQ(tokenizer->encodeVariants("york"), (std::vector<Ids>{{14}, {5, 12, 99}}));
    // With a boundary, even empty text yields the single "▁" piece (id 1).
    EXPECT_EQ(tokenizer->encode(""), (Ids{1}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary(""), Ids{});
}

// These factory cases have no file to drive them, so their messages are checked directly.
TEST(CtcTokenizerErrorTests, MessagesOfTheOtherCases) {
    EXPECT_STREQ(CtcTokenizer::Error::missingFile("vocab.json", "/m/f").what(),
                 "Missing required file 'vocab.json' in /m/f");
    EXPECT_STREQ(CtcTokenizer::Error::applicationSupportNotFound().what(),
                 "Application Support directory not found");
}

}  // namespace
}  // namespace tessaphone
